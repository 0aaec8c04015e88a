import type { BackupStatus, JoinedBackupFolder, UploadStatus } from "../db";

// One backup folder as its watcher sees it, taken from a row of ["active_syncs", user].
export interface WatchedFolder {
  // The backup's status: rows are queued only for an active backup.
  status: BackupStatus;
  // The backup folder's id: `sync_id` of every row the watcher writes.
  id: number;
  localPath: string;
  folder_id: number | null;
  remoteBaseDir: string;
  user: string;
}

export const watchedFolderOf = (row: JoinedBackupFolder, user: string): WatchedFolder => ({
  status: row.status,
  id: row.id,
  localPath: row.local_path ?? "",
  folder_id: row.folder_id,
  remoteBaseDir: row.remote_path ?? "",
  user,
});

export const rowStatus = (folder: WatchedFolder): UploadStatus => (folder.status === "active" ? "in_queue" : "paused");
