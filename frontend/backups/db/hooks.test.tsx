import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { SWRConfig, useSWRConfig } from "swr";
import { useUploadCounts } from "./useUploadCounts";
import { useBackupSets } from "./useBackupSets";
import { countUploads } from "./uploadCounts";
import { getActiveUserSyncs, getSyncInfo, getUserSyncs, getUserSyncsByInfoId } from "./backupSetQueries";
import { useUploadStore } from "./useUploadStore";
import { addItem, addItemUsingCon, deleteItem } from "./uploadRows";

// The statements themselves run against the real host in statements.test.ts; here
// only the cache behaviour of the hooks is under test.
vi.mock("./uploadCounts", () => ({ countUploads: vi.fn() }));
vi.mock(import("./uploadRows"), async (importOriginal) => ({
  ...(await importOriginal()),
  addItem: vi.fn(),
  addItemUsingCon: vi.fn(),
  deleteItem: vi.fn(),
}));
vi.mock("./backupSetQueries", () => ({
  getSyncInfo: vi.fn(),
  getActiveUserSyncs: vi.fn(),
  getUserSyncs: vi.fn(),
  getUserSyncsByInfoId: vi.fn(),
}));

// A cache of its own per test (shared by the components of that test); no dedupe
// or focus throttle, so every fetch the options allow is visible.
function cacheWrapper() {
  const cache = new Map();
  return ({ children }: { children: ReactNode }) => (
    <SWRConfig value={{ provider: () => cache, dedupingInterval: 0, focusThrottleInterval: 0 }}>{children}</SWRConfig>
  );
}

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
// Lets swr drop its record of the last fetch first, so that the event is not deduped.
async function windowEvent(type: "focus" | "online") {
  await settle(1);
  await act(() => void window.dispatchEvent(new Event(type)));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(countUploads).mockImplementation(async (user) => ({ totalCount: user.length, totalUploaded: 1 }));
  vi.mocked(getSyncInfo).mockResolvedValue([]);
  vi.mocked(getActiveUserSyncs).mockResolvedValue([]);
  vi.mocked(getUserSyncs).mockResolvedValue([]);
  vi.mocked(getUserSyncsByInfoId).mockImplementation(async (id) => [{ id: 100 + id } as never]);
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe("useUploadCounts", () => {
  it("reads the counts at once, then every 5000 ms, for the user of the latest render", async () => {
    // Read the data while rendering, as a component does: swr redraws only for what was read.
    const { result, rerender } = renderHook(({ user }) => useUploadCounts(user).getItems.data, {
      wrapper: cacheWrapper(),
      initialProps: { user: "ann" },
    });
    await settle();
    expect(result.current).toEqual({ totalCount: 3, totalUploaded: 1 });
    expect(countUploads).toHaveBeenCalledTimes(1);

    await settle(4999);
    expect(countUploads).toHaveBeenCalledTimes(1);
    await settle(1);
    expect(countUploads).toHaveBeenCalledTimes(2);

    rerender({ user: "bobby" });
    await settle(5000);
    expect(vi.mocked(countUploads).mock.lastCall).toEqual(["bobby"]);
    expect(result.current).toEqual({ totalCount: 5, totalUploaded: 1 });

    // Focus uses the cache's default and reads again.
    const calls = vi.mocked(countUploads).mock.calls.length;
    await windowEvent("focus");
    expect(countUploads).toHaveBeenCalledTimes(calls + 1);
  });
});

describe("useBackupSets", () => {
  const fetchers = [getSyncInfo, getActiveUserSyncs, getUserSyncs];
  const callCounts = () => fetchers.map((f) => vi.mocked(f).mock.calls.length);

  it("reads each list once per user and only again when asked to", async () => {
    const wrapper = cacheWrapper();
    const { result, rerender } = renderHook(
      ({ user }) => ({ syncInfo: useBackupSets(user).syncInfo.data, mutate: useSWRConfig().mutate }),
      { wrapper, initialProps: { user: "" } },
    );
    await settle();
    expect(callCounts()).toEqual([0, 0, 0]);

    rerender({ user: "ann" });
    await settle();
    expect(callCounts()).toEqual([1, 1, 1]);
    expect(fetchers.map((f) => vi.mocked(f).mock.lastCall)).toEqual([["ann"], ["ann"], ["ann"]]);
    expect(result.current.syncInfo).toEqual([]);

    await windowEvent("focus");
    await windowEvent("online");
    await settle(60_000);
    // A second reader of the same lists finds them cached.
    renderHook(() => useBackupSets("ann"), { wrapper });
    await settle(100); // swr would revalidate cached data on the next animation frame
    expect(callCounts()).toEqual([1, 1, 1]);

    await act(() => result.current.mutate(["syncs", "ann"]));
    expect(callCounts()).toEqual([2, 1, 1]);
  });

  it("runs the by-backup lookup as a mutation with the id of its argument", async () => {
    const { result } = renderHook(() => useBackupSets("ann"), { wrapper: cacheWrapper() });
    let rows: unknown;
    await act(async () => {
      rows = await result.current.getUsersSyncsByInfoId.trigger({ id: 5 });
    });
    expect(getUserSyncsByInfoId).toHaveBeenCalledWith(5);
    expect(rows).toEqual([{ id: 105 }]);
  });
});

describe("useUploadStore", () => {
  // A statement whose answer the test gives, in any order.
  function pending() {
    let answer!: { resolve(value: unknown): void; reject(error: Error): void };
    const promise = new Promise((resolve, reject) => (answer = { resolve, reject }));
    return { promise, ...answer };
  }
  const statements = { addItem, addItemUsingCon, deleteItem };

  it.each(["addItem", "addItemUsingCon", "deleteItem"] as const)(
    "%s: every trigger answers its own call, whichever ends first and whichever fails",
    async (name) => {
      const { result } = renderHook(() => useUploadStore("ann"), { wrapper: cacheWrapper() });
      const calls = [pending(), pending(), pending(), pending()];
      for (const call of calls) vi.mocked(statements[name]).mockReturnValueOnce(call.promise as never);
      const trigger = result.current[name].trigger as (arg: unknown) => Promise<unknown>;
      const answers = calls.map((_, i) => trigger({ id: i }));
      expect(vi.mocked(statements[name]).mock.calls.map(([arg]) => arg)).toEqual([{ id: 0 }, { id: 1 }, { id: 2 }, { id: 3 }]);

      // The first two end after later calls started; a failure of an earlier call is not lost.
      calls[3].resolve({ rowsAffected: 1, lastInsertId: 13 });
      calls[0].reject(new Error("FOREIGN KEY constraint failed"));
      calls[2].reject(new Error("database is locked"));
      calls[1].resolve({ rowsAffected: 1, lastInsertId: 11 });
      const outcomes = await act(() => Promise.allSettled(answers));
      expect(outcomes).toEqual([
        { status: "rejected", reason: new Error("FOREIGN KEY constraint failed") },
        { status: "fulfilled", value: { rowsAffected: 1, lastInsertId: 11 } },
        { status: "rejected", reason: new Error("database is locked") },
        { status: "fulfilled", value: { rowsAffected: 1, lastInsertId: 13 } },
      ]);
    },
  );

  it("rejects a call whose statement throws before it answers", async () => {
    const { result } = renderHook(() => useUploadStore("ann"), { wrapper: cacheWrapper() });
    vi.mocked(deleteItem).mockImplementationOnce(() => {
      throw new Error("no database handle");
    });
    await expect(act(() => result.current.deleteItem.trigger({ id: 1, action: "create", type: "file", remote_base: "/a", checksum: "c" }))).rejects.toThrow("no database handle");
  });
});
