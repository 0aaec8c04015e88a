import useSWRInfinite from "swr/infinite";
import type { UploadStatus } from "../db/types";
import { fetchHistoryPage, type HistoryPage } from "./fetchHistoryPage";

// Names one history page in the cache.
export interface HistoryPageKey {
  user: string;
  pageIndex: number;
  pageSize: number;
  status: UploadStatus;
  search: string;
}

// The history read page by page through the cache's paged form. A page after an
// empty one has no key, so reading stops there. swr sets the page count back to 1
// whenever the first page's key changes (another user, status or search).
export function useHistoryPages(user: string, pageSize: number, status: UploadStatus, search = "") {
  const { data: pages, size, setSize } = useSWRInfinite<HistoryPage, Error, (i: number, previous: HistoryPage | null) => HistoryPageKey | null>(
    (pageIndex, previous) =>
      previous !== null && previous.items.length === 0 ? null : { user, pageIndex, pageSize, status, search },
    (key) => fetchHistoryPage(key.user, key.pageSize, key.pageIndex, key.status, key.search),
  );
  return {
    data: pages?.flatMap((page) => page.items) ?? [],
    size,
    setSize,
    totalCount: pages?.[0]?.totalCount ?? 0,
  };
}
