import { countHistory, countOf, getHistoryPage, searchHistoryCount, searchHistoryPage } from "../db/uploadCounts";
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
    return { items, totalCount: countOf(await searchHistoryCount(user, status, pattern)) };
  }
  const items = await getHistoryPage(user, status, pageSize, offset);
  return { items, totalCount: countOf(await countHistory(user, status)) };
}
