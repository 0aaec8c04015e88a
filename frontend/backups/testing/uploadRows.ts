// Upload rows for tests, stored through the host's database.
import { addSync, addSyncInfo } from "../db/backupSetQueries";
import { addItem } from "../db/uploadRows";
import type { UploadStatus } from "../db/types";

// A backup of `/home/<user>` stored for the user; gives the folder's sync id.
export async function addTestFolder(user: string): Promise<number> {
  const { lastInsertId: infoId } = await addSyncInfo(user, "backup", "");
  const { lastInsertId } = await addSync(`/home/${user}`, 7, `/${user}`, infoId, user);
  return lastInsertId;
}

let n = 0;
// A file row of the folder with the given status, at `local_path` or a fresh path of its own;
// gives the row's id. Names and checksums differ from row to row.
export async function addTestRow(syncId: number, user: string, status: UploadStatus, local_path?: string): Promise<number> {
  const filename = `f${++n}`;
  const { lastInsertId } = await addItem({
    sync_id: syncId,
    user,
    filename,
    local_path: local_path ?? `/home/${user}/${filename}`,
    remote_base: `/${user}/${filename}`,
    folder_id: 7,
    remote_folder: `/${user}`,
    type: "file",
    action: "create",
    checksum: `c${n}`,
    status,
  });
  return lastInsertId;
}

