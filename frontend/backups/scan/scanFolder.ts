import { openDatabase, type Database } from "../db/database";
import { escapeLike } from "../db/pathPattern";
import type { BackupFolder, ExecuteResult, NewUploadRow } from "../db/types";
import { getRemoteBasesLike, addItemUsingCon } from "../db/uploadRows";
import { changeStamp } from "../paths/changeStamp";
import { hasBlockedExtention, passesFilters } from "../paths/filters";
import { getItemMeta } from "../paths/itemMeta";
import { listFilesRecursive } from "../paths/listFiles";
import { lastComponent, remoteForm, remoteParent } from "../paths/remoteForm";

// One backup folder as the scans need it (from a joined backup-folder row).
export interface FolderScanTarget {
  local_path: string | null;
  remote_path: string | null;
  sync_id: number;
  folder_id: number | null;
}

// The scan target of a stored backup folder row.
export const scanTargetOf = ({ id, local_path, remote_path, folder_id }: BackupFolder): FolderScanTarget => ({
  local_path,
  remote_path,
  sync_id: id,
  folder_id,
});

export interface FolderScanOps {
  addItemUsingCon(arg: { data: NewUploadRow; conn: Database }): Promise<ExecuteResult | undefined>;
}

export const directScanOps: FolderScanOps = { addItemUsingCon };

export interface FolderScan {
  // Ends when every file's steps have ended; nothing in the app waits for it.
  settled: Promise<void>;
}

// Queues a "create" row for a file of the folder that passes the filters and has no row yet.
async function queueIfNew(user: string, target: FolderScanTarget, path: string, conn: Database, ops: FolderScanOps) {
  const meta = await getItemMeta({ path });
  if (!meta || !meta.isFile) return;
  const form = remoteForm(path, target.local_path ?? "", target.remote_path ?? "");
  if (!passesFilters(form)) return;
  if (hasBlockedExtention({ path: form })) {
    console.log("blocked ext");
    return;
  }
  const checksum = changeStamp(meta);
  // Any row of the same remote path, whatever its user, action or status, means the file is known.
  if ((await getRemoteBasesLike(escapeLike(form))).length) return;
  await ops.addItemUsingCon({
    conn,
    data: {
      user,
      sync_id: target.sync_id,
      filename: lastComponent(form),
      type: "file",
      local_path: path,
      remote_base: form,
      folder_id: target.folder_id,
      remote_folder: remoteParent(form),
      status: "in_queue",
      action: "create",
      checksum,
    },
  });
}

// Lists the folder and starts the steps of every file without waiting for them: the
// answer comes once the listing is done, and the rows appear after it. A failed
// listing rejects and writes nothing; a file whose steps fail is only logged.
export async function scanFolder(
  user: string,
  target: FolderScanTarget,
  ops: FolderScanOps = directScanOps,
): Promise<FolderScan> {
  const paths = await listFilesRecursive({ path: target.local_path ?? "" });
  const conn = await openDatabase();
  const chains = paths.map((path) =>
    queueIfNew(user, target, path, conn, ops).catch((error: unknown) => console.error(error)),
  );
  return { settled: Promise.all(chains).then(() => undefined) };
}
