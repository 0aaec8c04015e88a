// Row shapes of the local database, as the SQL service answers them: one object per
// row, keyed by column name, integers as numbers, timestamps as SQLite's
// CURRENT_TIMESTAMP text ("YYYY-MM-DD HH:MM:SS", UTC).

export type BackupStatus = "active" | "inactive";
export type UploadStatus = "in_queue" | "ongoing" | "completed" | "failed" | "paused";
export type UploadType = "file" | "folder";
export type UploadAction = "create" | "update" | "delete" | "move";

// One `sync_info` row: a backup.
export interface BackupSet {
  id: number;
  user: string | null;
  title: string | null;
  description: string | null;
  status: BackupStatus;
  created_at: string;
}

// One `sync` row: a local folder of a backup.
export interface BackupFolder {
  id: number;
  user: string | null;
  local_path: string | null;
  remote_path: string | null;
  folder_id: number | null;
  info_id: number | null;
  created_at: string;
}

// `sync_info` joined with `sync`. The folder's columns come last and win on equal
// names, so `id`, `user` and `created_at` are the folder row's: `id` is what
// `uploads.sync_id` holds, `info_id` the backup's id.
export type JoinedBackupFolder = BackupFolder & Pick<BackupSet, "title" | "description" | "status">;

// One `uploads` row.
export interface UploadRow {
  id: number;
  sync_id: number | null;
  user: string | null;
  filename: string | null;
  local_path: string | null;
  remote_base: string | null;
  folder_id: number | null;
  remote_folder: string | null;
  type: UploadType;
  action: UploadAction;
  checksum: string | null;
  status: UploadStatus;
  created_at: string;
  updated_at: string;
  retry_count: number | null;
  fail_reason: string | null;
  remote_file_id: number | null;
}

// The fields an insert of the queue writes. `remote_file_id` left out is stored as
// NULL by `addItem` (it is bound, not defaulted).
export type NewUploadRow = Omit<
  UploadRow,
  "id" | "created_at" | "updated_at" | "retry_count" | "fail_reason" | "remote_file_id"
> & { remote_file_id?: number | null };

export interface CountRow {
  total: number;
}

export interface UploadCounts {
  totalCount: number;
  totalUploaded: number;
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}
