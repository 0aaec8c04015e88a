import { countHistory, getHistoryPage, searchHistoryCount, searchHistoryPage } from "../db/uploadCounts";
import type { UploadRow, UploadStatus } from "../db/types";

// One page of the upload history, and how many rows match over all pages.
export interface HistoryPage {
  items: UploadRow[];
  totalCount: number;
}

// The search text goes into the LIKE pattern as typed: "%" and "_" stay wildcards
// and ASCII case is ignored, which is what users of the search box rely on.
export async function fetchHistoryPage(
  user: string,
  pageSize: number,
  pageIndex: number,
  status: UploadStatus,
  search = "",
): Promise<HistoryPage> {
  const offset = pageIndex * pageSize;
  if (search !== "") {
    const pattern = `%${search}%`;
    const items = await searchHistoryPage(user, status, pageSize, offset, pattern);
    const count = await searchHistoryCount(user, status, pattern);
    return { items, totalCount: count[0]?.total ?? 0 };
  }
  const items = await getHistoryPage(user, status, pageSize, offset);
  const count = await countHistory(user, status);
  return { items, totalCount: count[0]?.total ?? 0 };
}
