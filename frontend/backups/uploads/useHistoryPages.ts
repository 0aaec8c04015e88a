import { useEffect, useMemo } from "react";
import { unstable_serialize, useSWRConfig } from "swr";
import useSWRInfinite, { unstable_serialize as serializeInfinite } from "swr/infinite";
import type { UploadStatus } from "../db/types";
import { fetchHistoryPage, type HistoryPage } from "./fetchHistoryPage";

// Names one history page in the cache. `showing` tells the showings of the view (and its
// keys) apart: each starts with nothing of an earlier one.
export interface HistoryPageKey {
  user: string;
  pageIndex: number;
  pageSize: number;
  status: UploadStatus;
  search: string;
  showing: number;
}

let showings = 0;

// The history read page by page through the cache's paged form. A page after an
// empty one has no key, so reading stops there.
export function useHistoryPages(user: string, pageSize: number, status: UploadStatus, search = "") {
  const { cache } = useSWRConfig();
  // Shown anew or under another key, the history starts again with one page, read afresh:
  // nothing of an earlier visit is shown meanwhile (rows may have gone since, and the
  // cache would share a read made a moment ago), and the page count starts at one.
  const showing = useMemo(() => ++showings, [user, pageSize, status, search]);
  const getKey = (pageIndex: number, previous: HistoryPage | null): HistoryPageKey | null =>
    previous !== null && previous.items.length === 0 ? null : { user, pageIndex, pageSize, status, search, showing };
  const { data: pages, size, setSize } = useSWRInfinite<HistoryPage, Error, typeof getKey>(
    getKey,
    (key) => fetchHistoryPage(key.user, key.pageSize, key.pageIndex, key.status, key.search),
    // Rows come and go between reads (the queue moves them from status to status, a deleted
    // backup takes its rows along), which shifts every later page: each read reads all the
    // pages shown again, so none shows rows that are gone or ends the list early.
    { revalidateAll: true },
  );

  // A showing's pages are of no use to any later one.
  useEffect(
    () => () => {
      cache.delete(serializeInfinite(getKey));
      for (let i = 0; cache.get(unstable_serialize(getKey(i, null))) !== undefined; i++) cache.delete(unstable_serialize(getKey(i, null)));
    },
    [cache, showing],
  );

  return {
    data: pages?.flatMap((page) => page.items) ?? [],
    size,
    setSize,
    totalCount: pages?.[0]?.totalCount ?? 0,
  };
}
