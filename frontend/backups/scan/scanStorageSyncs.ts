import type { JoinedBackupFolder } from "../db/types";
import { forEachFolder } from "./eachFolder";
import { hasFolderChanged, type ChangeTest } from "./hasFolderChanged";
import { scanFolder, scanTargetOf, type FolderScan } from "./scanFolder";

// Scans every backup folder whose tree changed since its newest row, one after the
// other, whatever the backup's status. A folder whose change test or listing fails is
// logged and left for the next run.
export async function scanStorageSyncs(
  user: string,
  folders: readonly JoinedBackupFolder[],
  changed: ChangeTest = hasFolderChanged,
): Promise<FolderScan> {
  const scans: Promise<void>[] = [];
  await forEachFolder("Folder scan", folders, async (folder) => {
    if (!(await changed(folder.local_path ?? "", folder.id))) return;
    const scan = await scanFolder(user, scanTargetOf(folder));
    scans.push(scan.settled);
  });
  return { settled: Promise.all(scans).then(() => undefined) };
}
