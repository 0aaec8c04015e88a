import { placeholders, select } from "./database";
import type { UploadRow, UploadStatus } from "./types";

// The newest insert time of a backup folder's rows (SQLite's CURRENT_TIMESTAMP text).
export const getLatestUpdatedAt = (sync_id: number) =>
  select<Pick<UploadRow, "updated_at">>(
    "SELECT updated_at FROM uploads WHERE sync_id = $1 ORDER BY updated_at DESC LIMIT 1",
    [sync_id],
  );

export const getUserUploadsByStatus = (user: string, status: UploadStatus) =>
  select<UploadRow>("SELECT * from uploads WHERE user = $1 AND status = $2", [user, status]);

// The uploads and deletions of a backup folder that failed.
export const getFailedChanges = (sync_id: number) =>
  select<UploadRow>("SELECT * FROM uploads WHERE sync_id = $1 AND action IN ('create', 'delete') AND status = 'failed' ORDER BY id", [sync_id]);

export const getFailedUploads = (user: string) =>
  select<UploadRow>("SELECT * FROM uploads WHERE status = 'failed' and user = $1", [user]);

// The oldest queued row of the user that is not in flight and may go now. A move or a
// delete changes the remote tree that the rows after it name, so it keeps its place in
// its backup folder's order: it goes only once every row before it has ended, and no row
// after it goes while it is open. Open: queued, under way, or failed with attempts left
// (fewer than `attempts`).
export function pickQueuedUpload(user: string, inFlightIds: readonly number[], attempts: number): Promise<UploadRow[]> {
  const notInFlight = inFlightIds.length ? ` AND u.id NOT IN (${placeholders(inFlightIds, 3)})` : "";
  // The plain status list repeats what `open` implies so that the indexes serve it: the
  // open moves and deletes have a small index of their own (found with no user term, as
  // a backup folder belongs to one user), and the open rows before one are looked up by
  // user and status. The runner asks on every tick, whatever the size of the table.
  const unended = (row: string) => `${row}.status IN ('in_queue', 'ongoing', 'failed')`;
  const open = (row: string) => `(${row}.status IN ('in_queue', 'ongoing') OR (${row}.status = 'failed' AND ${row}.retry_count < $2))`;
  // The first open move or delete of each backup folder: rows after it wait. It goes
  // itself when no open row is before it.
  return select<UploadRow>(
    `WITH changes AS MATERIALIZED (
       SELECT sync_id, MIN(id) AS first_change FROM uploads c
       WHERE c.action IN ('move', 'delete') AND ${unended("c")} AND ${open("c")}
       GROUP BY sync_id
     )
     SELECT u.* FROM uploads u LEFT JOIN changes c ON c.sync_id IS u.sync_id
     WHERE u.status = 'in_queue' AND u.user = $1${notInFlight}
       AND (c.first_change IS NULL OR u.id < c.first_change
            OR (u.id = c.first_change
                AND NOT EXISTS (SELECT 1 FROM uploads e
                                WHERE e.user = $1 AND ${unended("e")} AND e.sync_id IS u.sync_id AND e.id < u.id AND ${open("e")})))
     ORDER BY u.id LIMIT 1`,
    [user, attempts, ...inFlightIds],
  );
}

// Folder gate: has a row of this backup folder and remote folder been uploaded?
// Only whether the answer is empty matters.
export const hasCompletedInFolder = (sync_id: number, remote_folder: string | null) =>
  select<{ found: 1 }>(
    "SELECT 1 AS found FROM uploads WHERE sync_id = $1 AND remote_folder = $2 AND status = 'completed' LIMIT 1",
    [sync_id, remote_folder],
  );
