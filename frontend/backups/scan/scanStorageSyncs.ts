import type { JoinedBackupFolder } from "../db/types";
import { hasFolderChanged } from "./hasFolderChanged";
import { directScanOps, scanFolder, scanTargetOf, type FolderScan, type FolderScanOps } from "./scanFolder";

// Scans every backup folder that changed since its newest row, one after the other,
// whatever the backup's status. A folder whose change test or listing fails ends the
// run there; the folders after it wait for the next one.
export async function scanStorageSyncs(
  user: string,
  folders: readonly JoinedBackupFolder[],
  ops: FolderScanOps = directScanOps,
): Promise<FolderScan> {
  const scans: Promise<void>[] = [];
  for (const folder of folders) {
    if (!(await hasFolderChanged(folder.local_path ?? "", folder.id))) continue;
    const scan = await scanFolder(user, scanTargetOf(folder), ops);
    scans.push(scan.settled);
  }
  return { settled: Promise.all(scans).then(() => undefined) };
}
