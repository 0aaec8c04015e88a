import { existsEach, metadata } from "../../framework/fsExtra";
import { escapeLike } from "../db/pathPattern";
import { pathSeparator } from "../db/pathSeparator";
import type { ExecuteResult, JoinedBackupFolder, NewUploadRow, UploadRow } from "../db/types";
import { getFailedChanges } from "../db/queueStatements";
import { addItem, deleteItem, getLocalPathsLikePage, updateItem, type RowIdentity } from "../db/uploadRows";
import { lastComponent, remoteForm, remoteParent } from "../paths/remoteForm";
import { mayDropRow } from "./createRow";
import { forEachFolder } from "./eachFolder";
import { hasFolderChanged, type ChangeTest } from "./hasFolderChanged";
import { scanTargetOf } from "./scanFolder";

export interface MissingFileOps {
  addItem(row: NewUploadRow): Promise<ExecuteResult | undefined>;
  // Both change the row as read only while it is still that row.
  deleteItem(row: RowIdentity): Promise<ExecuteResult | undefined>;
  updateItem(row: UploadRow, changes: Partial<UploadRow>): Promise<ExecuteResult | undefined>;
}

export const directMissingFileOps: MissingFileOps = { addItem, deleteItem, updateItem };

export interface MissingFileTarget {
  local_path: string | null;
  remote_path: string | null;
  sync_id: number;
  folder_id: number | null;
}

// Rows read, and paths asked after, at a time.
export const missingFilePageSize = 1000;

// Turns the rows of files below the folder that are gone into queued "delete" rows, one
// row at a time. Only the backup folder's own rows count: where another backup's folder
// lies inside this one, its rows name its own remote folder. A row that already is a
// "delete" row is left as it is: its copy would meet it under the unique key and the
// removal of the old row would then take the only delete with it. A row under way, or a
// move not carried out yet, stays beside its deletion, which goes after it. The rows are
// read a page at a time, and the host is asked about a whole page's paths at once. Only
// a file the host finds gone counts: one below a folder that can't be read is kept, and
// nothing at all when the folder itself isn't there (a drive not mounted says nothing of
// its files). The first failure ends the run.
export async function queueMissingFiles(
  { local_path, remote_path, sync_id, folder_id }: MissingFileTarget,
  ops: MissingFileOps = directMissingFileOps,
  // Only the rows of files in this folder below the backup folder (the whole folder when not given).
  below: string = local_path ?? "",
): Promise<void> {
  const root = local_path ?? "";
  if (!(await metadata(below)).isDir) throw new Error(`${below} is not a folder`);
  const pattern = escapeLike(below) + "%";
  let untold = 0;
  let firstUntold = "";
  for (let afterId = 0; ; ) {
    const page = await getLocalPathsLikePage(pattern, sync_id, afterId, missingFilePageSize);
    if (!page.length) break;
    afterId = page[page.length - 1].id;
    const rows = page.filter(
      ({ local_path: path, action }) =>
        path !== null && (path === below || path.startsWith(below + pathSeparator)) && action !== "delete",
    );
    const present = rows.length ? await existsEach(rows.map((row) => row.local_path!)) : [];
    for (const [i, row] of rows.entries()) {
      const path = row.local_path!;
      if (present[i] === null && !untold++) firstUntold = path;
      if (present[i] !== false) continue;
      const form = remoteForm(path, root, remote_path ?? "");
      await ops.addItem({
        sync_id,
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
      if (mayDropRow(row)) await ops.deleteItem(row);
    }
  }
  if (untold) console.warn(`Kept ${untold} rows below ${below}: can't tell whether their files are there (${firstUntold}, …)`);
}

// Work that used up its tries stays owed, however long the service refused it: a
// deletion while its file stays gone, an upload while its file is there. Each is queued
// again at the start, with fresh tries. One whose file came back (or went) is left as it
// is: the file's own rows carry it.
export async function requeueFailedChanges(sync_id: number, ops: MissingFileOps = directMissingFileOps): Promise<void> {
  const failed = (await getFailedChanges(sync_id)).filter((row) => row.local_path !== null);
  const present = failed.length ? await existsEach(failed.map((row) => row.local_path!)) : [];
  for (const [i, row] of failed.entries()) {
    if (present[i] === (row.action === "create")) await ops.updateItem(row, { status: "in_queue", retry_count: 0 });
  }
}

// The missing-file scan over the user's backup folders, in order; it visits only
// folders that changed (failed uploads and deletions are queued again in every folder). A folder
// that fails is logged and left for the next start.
export async function scanDbSyncItems(
  folders: readonly JoinedBackupFolder[],
  ops: MissingFileOps = directMissingFileOps,
  changed: ChangeTest = hasFolderChanged,
): Promise<void> {
  await forEachFolder("Missing-file scan", folders, async (folder) => {
    await requeueFailedChanges(folder.id, ops);
    if (await changed(folder.local_path ?? "", folder.id)) await queueMissingFiles(scanTargetOf(folder), ops);
  });
}
