import { select } from "./database";
import type { CountRow, UploadCounts, UploadRow, UploadStatus } from "./types";

// A count answers one row; a missing row counts as 0.
export const countOf = (rows: CountRow[]): number => rows[0]?.total ?? 0;

// The user's rows that are neither failed nor paused.
export const countTotalUploads = (user: string): Promise<CountRow[]> =>
  select<CountRow>("SELECT COUNT(*) as total FROM uploads WHERE status not in ('failed', 'paused') and user = $1", [
    user,
  ]);

export const countCompletedUploads = (user: string): Promise<CountRow[]> =>
  select<CountRow>("SELECT COUNT(*) as total FROM uploads WHERE user = $1 and status = 'completed'", [user]);

// The folder's rows, except failed ones that have used up their retries.
export const countFolderUploads = (sync_id: number): Promise<CountRow[]> =>
  select<CountRow>(
    "SELECT COUNT(*) as total FROM uploads WHERE (status != 'failed' or retry_count < 3)  and sync_id = $1",
    [sync_id],
  );

export const countFolderCompleted = (sync_id: number): Promise<CountRow[]> =>
  select<CountRow>("SELECT COUNT(*) as total FROM uploads WHERE sync_id = $1 and status = 'completed'", [sync_id]);

export async function countUploads(user: string): Promise<UploadCounts> {
  const totalCount = countOf(await countTotalUploads(user));
  const totalUploaded = countOf(await countCompletedUploads(user));
  return { totalCount, totalUploaded };
}

// History pages in ascending id order. The search pattern is the user's text inside
// "%…%" and keeps LIKE's meaning: "%" and "_" in it are wildcards, ASCII case is ignored.

export const getHistoryPage = (user: string, status: UploadStatus, limit: number, offset: number) =>
  select<UploadRow>("SELECT * from uploads WHERE user = $1 and status = $2 ORDER BY id ASC LIMIT $3 OFFSET $4", [
    user,
    status,
    limit,
    offset,
  ]);

export const searchHistoryPage = (user: string, status: UploadStatus, limit: number, offset: number, pattern: string) =>
  select<UploadRow>(
    "SELECT * from uploads WHERE user = $1 and status = $2 and local_path like $5 ORDER BY id ASC LIMIT $3 OFFSET $4",
    [user, status, limit, offset, pattern],
  );

export const countHistory = (user: string, status: UploadStatus) =>
  select<CountRow>("SELECT COUNT(*) as total FROM uploads WHERE user = $1 and status = $2", [user, status]);

export const searchHistoryCount = (user: string, status: UploadStatus, pattern: string) =>
  select<CountRow>("SELECT COUNT(*) as total FROM uploads WHERE user = $1 and status = $2 and local_path like $3", [
    user,
    status,
    pattern,
  ]);
