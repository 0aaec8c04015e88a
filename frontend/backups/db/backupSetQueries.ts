import { execute, select } from "./database";
import type { BackupFolder, BackupSet, BackupStatus, ExecuteResult, JoinedBackupFolder, UploadStatus } from "./types";

const joined = "SELECT * from sync_info INNER JOIN sync ON sync_info.id = sync.info_id WHERE";

export const addSyncInfo = (user: string, title: string, description: string): Promise<ExecuteResult> =>
  execute("INSERT INTO sync_info (title, description, user) VALUES ($1, $2, $3)", [title, description, user]);

// The cascade takes the backup's folder rows and their upload rows with it.
export const deleteSyncInfo = (id: number): Promise<ExecuteResult> =>
  execute("DELETE FROM sync_info WHERE id = $1", [id]);

export const updateSyncInfo = (
  id: number,
  title: string | null,
  description: string | null,
  status: BackupStatus,
): Promise<ExecuteResult> =>
  execute("UPDATE sync_info SET title = $1, description = $2, status = $3 WHERE id = $4", [
    title,
    description,
    status,
    id,
  ]);

// Newest backup first.
export const getSyncInfo = (user: string): Promise<BackupSet[]> =>
  select<BackupSet>("SELECT * from sync_info WHERE user = $1 ORDER BY id DESC", [user]);

export const addSync = (
  localPath: string,
  folder_id: number | null,
  remotePath: string,
  info_id: number,
  user: string,
): Promise<ExecuteResult> =>
  execute("INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, $2, $3, $4, $5)", [
    localPath,
    folder_id,
    remotePath,
    info_id,
    user,
  ]);

// The user's backups of this local folder. Its remote path is not compared: a second
// backup of the folder gets a dated remote folder, and is a duplicate all the same.
export const getDuplicateSync = (localPath: string, user: string): Promise<BackupFolder[]> =>
  select<BackupFolder>("SELECT * from sync WHERE local_path = $1 AND user = $2", [localPath, user]);

export const getUserSyncs = (user: string): Promise<JoinedBackupFolder[]> =>
  select<JoinedBackupFolder>(`${joined} sync_info.user = $1 ORDER BY sync_info.id ASC`, [user]);

export const getActiveUserSyncs = (user: string): Promise<JoinedBackupFolder[]> =>
  select<JoinedBackupFolder>(
    `${joined} sync_info.user = $1 AND sync_info.status = 'active' ORDER BY sync_info.id ASC`,
    [user],
  );

// `id` is the backup's id.
export const getUserSyncsByInfoId = (id: number): Promise<JoinedBackupFolder[]> =>
  select<JoinedBackupFolder>(`${joined} sync_info.id = $1 ORDER BY sync_info.id ASC`, [id]);

// Every row of the folder except completed ones takes the status. True when a row changed.
export async function updateUploadsStatus(sync_id: number, status: UploadStatus): Promise<boolean> {
  const { rowsAffected } = await execute(
    "UPDATE uploads SET status = $2 WHERE sync_id = $1 AND status != 'completed'",
    [sync_id, status],
  );
  return rowsAffected > 0;
}

const queries = {
  addSyncInfo,
  deleteSyncInfo,
  updateSyncInfo,
  getSyncInfo,
  addSync,
  getDuplicateSync,
  getUserSyncs,
  getActiveUserSyncs,
  getUserSyncsByInfoId,
  updateUploadsStatus,
};

export type BackupSetQueries = typeof queries;

export const backupSetQueries = (): BackupSetQueries => queries;
