import { useLayoutEffect } from "react";
import { unstable_serialize, useSWRConfig } from "swr";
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
// empty one has no key, so reading stops there.
export function useHistoryPages(user: string, pageSize: number, status: UploadStatus, search = "") {
  const { cache } = useSWRConfig();
  const keyOf = (pageIndex: number): HistoryPageKey => ({ user, pageIndex, pageSize, status, search });
  const { data: pages, size, setSize } = useSWRInfinite<HistoryPage, Error, (i: number, previous: HistoryPage | null) => HistoryPageKey | null>(
    (pageIndex, previous) => (previous !== null && previous.items.length === 0 ? null : keyOf(pageIndex)),
    (key) => fetchHistoryPage(key.user, key.pageSize, key.pageIndex, key.status, key.search),
    // Rows come and go between reads (the queue moves them from status to status, a deleted
    // backup takes its rows along), which shifts every later page: each read reads all the
    // pages shown again, so none shows rows that are gone or ends the list early.
    { revalidateAll: true },
  );

  // The cache keeps each key's page count and pages. Shown anew or under another key, the
  // history starts again with one page, and later pages are read afresh, not shown from
  // an earlier visit while they are read.
  useLayoutEffect(() => {
    for (let i = 1; cache.get(unstable_serialize(keyOf(i))) !== undefined; i++) cache.delete(unstable_serialize(keyOf(i)));
    if (size !== 1) void setSize(1);
    // Runs on mount and when the first page's key changes; `size` is that render's.
  }, [cache, user, pageSize, status, search]);

  return {
    data: pages?.flatMap((page) => page.items) ?? [],
    size,
    setSize,
    totalCount: pages?.[0]?.totalCount ?? 0,
  };
}
