import useSWR from "swr";
import { countFolderCompleted, countFolderUploads, getUserSyncsByInfoId } from "../db";
import { countOf } from "../db/uploadCounts";

export interface SetProgress {
  // 0 to 100.
  progress: number;
}

// completed / counted × 100 to the nearest whole number, halves up. Worked in whole numbers:
// the quotient in floating point lands just below a half for shares like 23 of 40 (57.4999…).
export function progressPercent(completed: number, counted: number): number {
  return Math.floor((completed * 200 + counted) / (counted * 2));
}

// Share of a backup's rows that are uploaded. Failed rows that used up their retries are
// left out; a backup with nothing uploaded yet (or no rows at all) stands at 0.
export async function countSetProgress(id: number): Promise<SetProgress> {
  let counted = 0;
  let completed = 0;
  for (const folder of await getUserSyncsByInfoId(id)) {
    counted += countOf(await countFolderUploads(folder.id));
    completed += countOf(await countFolderCompleted(folder.id));
  }
  return { progress: completed > 0 && counted > 0 ? progressPercent(completed, counted) : 0 };
}

export const setProgressKey = (id: number) => `currentProgress_${id}`;

export function useSetProgress(id: number) {
  const getProgress = useSWR(setProgressKey(id), () => countSetProgress(id), { refreshInterval: 10000 });
  return { getProgress };
}
