import { select } from "./database";
import type { UploadRow, UploadStatus } from "./types";

// The newest insert time of a backup folder's rows (SQLite's CURRENT_TIMESTAMP text).
export const getLatestUpdatedAt = (sync_id: number) =>
  select<Pick<UploadRow, "updated_at">>(
    "SELECT updated_at FROM uploads WHERE sync_id = $1 ORDER BY updated_at DESC LIMIT 1",
    [sync_id],
  );

export const getUserUploadsByStatus = (user: string, status: UploadStatus) =>
  select<UploadRow>("SELECT * from uploads WHERE user = $1 AND status = $2", [user, status]);

// The deletions of a backup folder that failed.
export const getFailedDeletions = (sync_id: number) =>
  select<UploadRow>("SELECT * FROM uploads WHERE sync_id = $1 AND action = 'delete' AND status = 'failed'", [sync_id]);

export const getFailedUploads = (user: string) =>
  select<UploadRow>("SELECT * FROM uploads WHERE status = 'failed' and user = $1", [user]);

// "$2, $3, …" for the ids that follow the statement's own parameters.
const placeholders = (ids: readonly number[], after: number) => ids.map((_, i) => `$${after + i + 1}`).join(", ");

// At most one queued row of the user that is not in flight, in no particular order.
export function pickQueuedUpload(user: string, inFlightIds: readonly number[]): Promise<UploadRow[]> {
  const notInFlight = inFlightIds.length ? ` AND id NOT IN (${placeholders(inFlightIds, 1)})` : "";
  return select<UploadRow>(`SELECT * FROM uploads WHERE status = 'in_queue' AND user = $1${notInFlight} LIMIT 1`, [
    user,
    ...inFlightIds,
  ]);
}

// Folder gate: has a row of this backup folder and remote folder been uploaded?
// Only whether the answer is empty matters.
export const hasCompletedInFolder = (sync_id: number, remote_folder: string | null) =>
  select<{ found: 1 }>(
    "SELECT 1 AS found FROM uploads WHERE sync_id = $1 AND remote_folder = $2 AND status = 'completed' LIMIT 1",
    [sync_id, remote_folder],
  );
