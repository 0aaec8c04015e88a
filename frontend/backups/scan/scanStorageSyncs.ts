import type { JoinedBackupFolder } from "../db/types";
import { hasFolderChanged, type ChangeTest } from "./hasFolderChanged";
import { scanFolder, scanTargetOf, type FolderScan } from "./scanFolder";

// Scans every backup folder whose tree changed since its newest row, one after the
// other, whatever the backup's status. A folder whose change test or listing fails ends
// the run there; the folders after it wait for the next one.
export async function scanStorageSyncs(
  user: string,
  folders: readonly JoinedBackupFolder[],
  changed: ChangeTest = hasFolderChanged,
): Promise<FolderScan> {
  const scans: Promise<void>[] = [];
  for (const folder of folders) {
    if (!(await changed(folder.local_path ?? "", folder.id))) continue;
    const scan = await scanFolder(user, scanTargetOf(folder));
    scans.push(scan.settled);
  }
  return { settled: Promise.all(scans).then(() => undefined) };
}
