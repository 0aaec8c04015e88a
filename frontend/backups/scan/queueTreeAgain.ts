import { openDatabase } from "../db/database";
import type { UploadRow } from "../db/types";
import { getItemMeta } from "../paths/itemMeta";
import { listFileStamps, type ListedFile } from "../paths/listFiles";
import { queueBatch, scanBatchSize, type FolderScanTarget } from "./scanFolder";

// Queues what a path below the backup folder holds now as uploads, whatever rows its
// files have: the file, or every file below the folder, with its present state. Used
// where the service's copy of that place can no longer be trusted (a move that could
// not be carried out, a folder taken from the service while a new one of its name is
// in the folder). Nothing when the path is gone.
export async function queueTreeAgain(user: string, target: FolderScanTarget, path: string): Promise<void> {
  const meta = await getItemMeta({ path });
  if (!meta) return;
  const files: ListedFile[] = meta.isDir
    ? await listFileStamps(path)
    : meta.isFile
      ? [{ path, modifiedAt: meta.modifiedAt, size: meta.size }]
      : [];
  const conn = await openDatabase();
  for (let i = 0; i < files.length; i += scanBatchSize) await queueBatch(user, target, files.slice(i, i + scanBatchSize), conn, true);
}

// `queueTreeAgain` for the backup folder of a row.
export const queueRowTreeAgain = (
  row: UploadRow,
  path: string,
  { local_folder, remote_path }: { local_folder: string; remote_path: string },
) => queueTreeAgain(row.user ?? "", { local_path: local_folder, remote_path, sync_id: row.sync_id ?? 0, folder_id: row.folder_id }, path);
