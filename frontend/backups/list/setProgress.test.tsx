import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { SWRConfig } from "swr";
import { countFolderCompleted, countFolderUploads, getUserSyncsByInfoId } from "../db";
import { progressPercent, useSetProgress } from "./setProgress";

// The counts themselves run against the host in BackupsCard.test.tsx; here only the polling.
vi.mock("../db", () => ({
  getUserSyncsByInfoId: vi.fn(),
  countFolderUploads: vi.fn(),
  countFolderCompleted: vi.fn(),
}));

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(getUserSyncsByInfoId).mockResolvedValue([{ id: 31 }, { id: 32 }] as never);
  vi.mocked(countFolderUploads).mockResolvedValue([{ total: 4 }]);
  vi.mocked(countFolderCompleted).mockResolvedValue([{ total: 1 }]);
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

it("sums the backup's folders and reads them again every 10 s", async () => {
  const cache = new Map();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <SWRConfig value={{ provider: () => cache }}>{children}</SWRConfig>
  );
  const { result } = renderHook(() => useSetProgress(7).getProgress.data, { wrapper });
  await settle();
  expect(result.current).toEqual({ progress: 25 });
  expect(getUserSyncsByInfoId).toHaveBeenCalledWith(7);
  expect(vi.mocked(countFolderUploads).mock.calls).toEqual([[31], [32]]);
  expect(cache.has("currentProgress_7")).toBe(true);

  // 5 of 8 counted rows uploaded: 62.5 rounds up.
  vi.mocked(countFolderCompleted).mockResolvedValueOnce([{ total: 2 }]).mockResolvedValueOnce([{ total: 3 }]);
  await settle(9999);
  expect(result.current).toEqual({ progress: 25 });
  await settle(1);
  expect(result.current).toEqual({ progress: 63 });
});

it.each([
  // Halves up, also where the floating-point quotient falls just short of the half.
  [23, 40, 58],
  [29, 200, 15],
  [57, 200, 29],
  [5, 8, 63],
  [1, 4, 25],
  [2, 3, 67],
  [1, 3, 33],
  [1, 200, 1],
  [199, 200, 100],
  [7, 7, 100],
])("%i of %i counted rows uploaded is %i", (completed, counted, percent) => {
  expect(progressPercent(completed, counted)).toBe(percent);
});
