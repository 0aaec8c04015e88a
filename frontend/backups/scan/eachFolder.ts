import type { JoinedBackupFolder } from "../db/types";

// Runs a start-up scan's step on each backup folder in order. A folder that fails (gone,
// unreadable) is logged and left for the next start; the folders after it are visited
// all the same.
export async function forEachFolder(
  scan: string,
  folders: readonly JoinedBackupFolder[],
  visit: (folder: JoinedBackupFolder) => Promise<void>,
): Promise<void> {
  for (const folder of folders) {
    try {
      await visit(folder);
    } catch (error) {
      console.error(`${scan} of ${folder.local_path} failed:`, error);
    }
  }
}
