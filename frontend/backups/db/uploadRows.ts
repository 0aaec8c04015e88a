import { execute, placeholders, select, type Database } from "./database";
import { likeToGlob } from "./pathPattern";
import { pathSeparator } from "./pathSeparator";
import type { ExecuteResult, NewUploadRow, UploadRow, UploadStatus } from "./types";

const upsertConflict = "ON CONFLICT (filename, checksum, action, type, remote_base) DO UPDATE SET status = $11";

// Before an insert the first "/" of the local path becomes the platform separator and
// the first platform separator of the remote base becomes "/"; with "/" as the
// separator both are no-ops.
export function normaliseUploadPaths<T extends Pick<NewUploadRow, "local_path" | "remote_base">>(
  row: T,
  separator: string = pathSeparator,
): T {
  return {
    ...row,
    local_path: row.local_path?.replace("/", separator) ?? row.local_path,
    remote_base: row.remote_base?.replace(separator, "/") ?? row.remote_base,
  };
}

const insertValues = (row: NewUploadRow) => [
  row.sync_id,
  row.user,
  row.filename,
  row.local_path,
  row.remote_base,
  row.folder_id,
  row.remote_folder,
  row.type,
  row.action,
  row.checksum,
  row.status,
];

// Queues a row. A row with the same file name, change stamp, action, type and remote
// base is not inserted again: only its status is rewritten. A missing
// `remote_file_id` is stored as NULL.
export function addItem(item: NewUploadRow): Promise<ExecuteResult> {
  const row = normaliseUploadPaths(item);
  return execute(
    "INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, checksum, status, remote_file_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) " +
      upsertConflict,
    [...insertValues(row), row.remote_file_id ?? null],
  );
}

const insertColumns =
  "INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, checksum, status)";

// As `addItem` on a handle the caller already holds; a new row gets the column
// default 0 for `remote_file_id`.
export function addItemUsingCon({ data, conn }: { data: NewUploadRow; conn: Database }): Promise<ExecuteResult> {
  const row = normaliseUploadPaths(data);
  return conn.execute(
    `${insertColumns} VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ${upsertConflict}`,
    insertValues(row),
  );
}

// `addItemUsingCon` for many rows in one statement, so one commit: each row is inserted,
// or sets the status of the row it meets under the unique key, as if added one by one.
export function addItemsUsingCon({ rows, conn }: { rows: readonly NewUploadRow[]; conn: Database }): Promise<ExecuteResult> {
  const values = rows.flatMap((row) => insertValues(normaliseUploadPaths(row)));
  const tuples = rows.map((_, r) => `(${Array.from({ length: 11 }, (_, c) => `$${r * 11 + c + 1}`).join(", ")})`);
  return conn.execute(
    `${insertColumns} VALUES ${tuples.join(", ")} ON CONFLICT (filename, checksum, action, type, remote_base) DO UPDATE SET status = excluded.status`,
    values,
  );
}

// What tells a row from a later one under the same id: SQLite gives a new row the id of
// the newest row again once that one is deleted. Every write to a row read earlier
// (a run's outcome, the watcher's and the scans' replacements, the user's delete)
// names the row so: once another writer removed it and a new row took its id, the
// write changes nothing instead of hitting the new row.
export type RowIdentity = Pick<UploadRow, "id" | "action" | "type" | "remote_base" | "checksum">;
const sameRow = (at: number) =>
  `id = $${at} AND action IS $${at + 1} AND type IS $${at + 2} AND remote_base IS $${at + 3} AND checksum IS $${at + 4}`;
const identityOf = (row: RowIdentity) => [row.id, row.action, row.type, row.remote_base, row.checksum];

// Deletes a row as read, if it is still that row.
export const deleteItem = (row: RowIdentity): Promise<ExecuteResult> =>
  execute(`DELETE FROM uploads WHERE ${sameRow(1)}`, identityOf(row));

// Deletes a row as read only while its work has not started (queued, paused, or failed
// and waiting to go again): a row the runner picked meanwhile goes on. rowsAffected is 0
// then.
export const deleteWaitingItem = (row: RowIdentity): Promise<ExecuteResult> =>
  execute(`DELETE FROM uploads WHERE ${sameRow(1)} AND status IN ('in_queue', 'paused', 'failed')`, identityOf(row));

// The row as it is now, if it is still the row that was read.
export const currentRow = async (row: RowIdentity): Promise<UploadRow | undefined> =>
  (await select<UploadRow>(`SELECT * FROM uploads WHERE ${sameRow(1)}`, identityOf(row)))[0];

// Writes all nine columns of the row as read with the changes applied, if it is still
// that row.
export function updateItem(row: UploadRow, changes: Partial<UploadRow>): Promise<ExecuteResult> {
  const next = { ...row, ...changes };
  return execute(
    `UPDATE uploads SET local_path = $1, remote_base = $2, type = $3, action = $4, checksum = $5, status = $6, retry_count = $7, fail_reason = $8, remote_file_id = $9 WHERE ${sameRow(10)}`,
    [
      next.local_path,
      next.remote_base,
      next.type,
      next.action,
      next.checksum,
      next.status,
      next.retry_count,
      next.fail_reason,
      next.remote_file_id,
      ...identityOf(row),
    ],
  );
}

// Writes only what a run found out: status, attempts, failure text and remote id. A
// rename queued while the run went on (local path) stays as written.
export const updateOutcome = (row: RowIdentity & Pick<UploadRow, "status" | "retry_count" | "fail_reason" | "remote_file_id">) =>
  execute(`UPDATE uploads SET status = $1, retry_count = $2, fail_reason = $3, remote_file_id = $4 WHERE ${sameRow(5)}`, [
    row.status,
    row.retry_count,
    row.fail_reason,
    row.remote_file_id,
    ...identityOf(row),
  ]);

// Moves a row on from the status it was read with, only while it still holds that status,
// and changes nothing else of it: a run's outcome or a rename written since stays.
// rowsAffected is 0 when the row had moved on (or is gone).
export const moveStatus = (row: Pick<UploadRow, "id" | "status">, to: UploadStatus) =>
  execute("UPDATE uploads SET status = $1 WHERE id = $2 AND status = $3", [to, row.id, row.status]);

// Points a row as read at a new local path, if it is still that row, and changes
// nothing else of it.
export const setLocalPath = (row: RowIdentity & Pick<UploadRow, "local_path">) =>
  execute(`UPDATE uploads SET local_path = $1 WHERE ${sameRow(2)}`, [row.local_path, ...identityOf(row)]);

// The three lookups by path take a pattern built with `escapeLike` (see
// pathPattern.ts): the path matches only itself, letter case included, and a "%"
// the caller appends matches everything below it. They see the rows of one backup
// folder only: where one backup's folder lies inside another's, the same local path
// has rows in both, each naming its own backup's remote folder. The path indexes find
// the rows; the order stays that of the rows' ids, as written.

export const getRemoteBasesLike = (remote_base: string, sync_id: number | null): Promise<UploadRow[]> =>
  select<UploadRow>("SELECT * from uploads WHERE remote_base GLOB $1 AND sync_id IS $2 ORDER BY id", [likeToGlob(remote_base), sync_id]);

export const getLocalPathsLike = (local_path: string, sync_id: number | null): Promise<UploadRow[]> =>
  select<UploadRow>("SELECT * from uploads WHERE local_path GLOB $1 AND sync_id IS $2 ORDER BY id", [likeToGlob(local_path), sync_id]);

// The rows of a pattern as `getLocalPathsLike` finds them, a page at a time: at most
// `limit` rows with ids above `afterId`, by id. The path index is not used, so the ids
// lead: a walk through every page reads the table once.
export const getLocalPathsLikePage = (local_path: string, sync_id: number | null, afterId: number, limit: number): Promise<UploadRow[]> =>
  select<UploadRow>("SELECT * from uploads WHERE +local_path GLOB $1 AND sync_id IS $2 AND id > $3 ORDER BY id LIMIT $4", [
    likeToGlob(local_path),
    sync_id,
    afterId,
    limit,
  ]);

// A backup folder's rows of each of the local paths, deletions left out: the change
// stamps under which those files are queued or uploaded, and how far each row got.
export const getStampsOfPaths = (sync_id: number, paths: readonly string[]) =>
  select<Pick<UploadRow, "id" | "local_path" | "remote_base" | "action" | "type" | "checksum" | "status">>(
    `SELECT id, local_path, remote_base, action, type, checksum, status FROM uploads WHERE local_path IN (${placeholders(paths, 2)}) AND sync_id = $1 AND action != 'delete'`,
    [sync_id, ...paths],
  );

// `deleteItem` for many rows in one statement.
export const deleteItemsUsingCon = ({ rows, conn }: { rows: readonly RowIdentity[]; conn: Database }): Promise<ExecuteResult> =>
  conn.execute(`DELETE FROM uploads WHERE ${rows.map((_, i) => `(${sameRow(i * 5 + 1)})`).join(" OR ")}`, rows.flatMap(identityOf));

export const getCreatedLocalPathsLike = (local_path: string, sync_id: number | null): Promise<UploadRow[]> =>
  select<UploadRow>("SELECT * from uploads WHERE local_path GLOB $1 AND sync_id IS $2 AND action = 'create' ORDER BY id", [
    likeToGlob(local_path),
    sync_id,
  ]);
