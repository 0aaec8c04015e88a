import { exists } from "../../framework/fs";
import { escapeLike } from "../db/pathPattern";
import { pathSeparator } from "../db/pathSeparator";
import type { ExecuteResult, JoinedBackupFolder, NewUploadRow } from "../db/types";
import { addItem, deleteItem, getLocalPathsLike } from "../db/uploadRows";
import { lastComponent, remoteForm, remoteParent } from "../paths/remoteForm";
import { hasFolderChanged } from "./hasFolderChanged";

export interface MissingFileOps {
  addItem(row: NewUploadRow): Promise<ExecuteResult | undefined>;
  deleteItem(arg: { id: number }): Promise<ExecuteResult | undefined>;
}

export const directMissingFileOps: MissingFileOps = { addItem, deleteItem };

export interface MissingFileTarget {
  local_path: string | null;
  remote_path: string | null;
  folder_id: number | null;
}

// Turns the rows of files below the folder that are gone into queued "delete" rows, one
// row at a time. Rows of every user count. A row that already is a "delete" row is
// left as it is: its copy would meet it under the unique key and the removal of the
// old row would then take the only delete with it. The first failure ends the run.
export async function queueMissingFiles(
  { local_path, remote_path, folder_id }: MissingFileTarget,
  ops: MissingFileOps = directMissingFileOps,
): Promise<void> {
  const root = local_path ?? "";
  const rows = await getLocalPathsLike(escapeLike(root) + "%");
  for (const row of rows) {
    const path = row.local_path;
    if (path === null || !(path === root || path.startsWith(root + pathSeparator))) continue;
    if (row.action === "delete") continue;
    if (await exists(path)) continue;
    const form = remoteForm(path, root, remote_path ?? "");
    await ops.addItem({
      sync_id: row.sync_id,
      user: row.user,
      type: row.type,
      checksum: row.checksum,
      remote_file_id: row.remote_file_id,
      filename: lastComponent(path, pathSeparator),
      local_path: path,
      remote_base: form,
      folder_id,
      remote_folder: remoteParent(form),
      status: "in_queue",
      action: "delete",
    });
    await ops.deleteItem({ id: row.id });
  }
}

// The missing-file scan over the user's backup folders, in order; it visits only
// folders that changed and stops at the first folder that fails.
export async function scanDbSyncItems(
  folders: readonly JoinedBackupFolder[],
  ops: MissingFileOps = directMissingFileOps,
): Promise<void> {
  for (const folder of folders) {
    if (await hasFolderChanged(folder.local_path ?? "", folder.id)) await queueMissingFiles(folder, ops);
  }
}
