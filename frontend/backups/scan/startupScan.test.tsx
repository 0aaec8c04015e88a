import { act, renderHook } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import type { ReactNode } from "react";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isScanning } from "../../shell/atoms";
import { getUserSyncs } from "../db/backupSetQueries";
import { resetOngoingUploads } from "../db/resetOngoingUploads";
import type { JoinedBackupFolder } from "../db/types";
import { scanDbSyncItems } from "./queueMissingFiles";
import { scanFolder } from "./scanFolder";
import { scanStorageSyncs } from "./scanStorageSyncs";
import { useFolderScan } from "./useFolderScan";
import { useStartupScan } from "./useStartupScan";

// The scans themselves run against the host in scans.test.ts; here only the hooks'
// wiring: when they start, in which order, and the scanning flag.
vi.mock("../db/backupSetQueries", () => ({
  getSyncInfo: vi.fn(async () => []),
  getActiveUserSyncs: vi.fn(async () => []),
  getUserSyncs: vi.fn(),
  getUserSyncsByInfoId: vi.fn(async () => []),
}));
vi.mock("../db/resetOngoingUploads", () => ({ resetOngoingUploads: vi.fn() }));
vi.mock("./queueMissingFiles", () => ({ scanDbSyncItems: vi.fn() }));
vi.mock("./scanStorageSyncs", () => ({ scanStorageSyncs: vi.fn() }));
vi.mock("./scanFolder", () => ({ scanFolder: vi.fn() }));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let store: ReturnType<typeof createStore>;
function wrapper({ children }: { children: ReactNode }) {
  return (
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>{children}</SWRConfig>
    </Provider>
  );
}

const settle = () => act(async () => {});
const started: string[] = [];
const folders = [{ id: 3, local_path: "/home/ann/Docs" }] as JoinedBackupFolder[];

beforeEach(() => {
  store = createStore();
  started.length = 0;
  // Reset and missing-file scan never end: the folder scan must not wait for them.
  vi.mocked(resetOngoingUploads).mockImplementation(() => (started.push("reset"), new Promise(() => {})));
  vi.mocked(scanDbSyncItems).mockImplementation(() => (started.push("missing"), new Promise(() => {})));
});
afterEach(() => vi.clearAllMocks());

describe("useStartupScan", () => {
  it("waits for the backup folders, then starts the reset and both scans once, in order", async () => {
    const syncs = deferred<JoinedBackupFolder[]>();
    vi.mocked(getUserSyncs).mockReturnValueOnce(syncs.promise).mockResolvedValue([]);
    const folderScan = deferred<{ settled: Promise<void> }>();
    vi.mocked(scanStorageSyncs).mockImplementation(() => (started.push("folders"), folderScan.promise));

    const { rerender } = renderHook(({ user }) => useStartupScan(user), { wrapper, initialProps: { user: "ann" } });
    await settle();
    expect(started).toEqual([]);

    await act(async () => syncs.resolve(folders));
    expect(started).toEqual(["reset", "missing", "folders"]);
    expect(vi.mocked(resetOngoingUploads).mock.calls[0][0]).toBe("ann");
    expect(vi.mocked(scanDbSyncItems).mock.calls[0][0]).toEqual(folders);
    expect(vi.mocked(scanStorageSyncs).mock.calls[0].slice(0, 2)).toEqual(["ann", folders]);
    // Both scans ask one shared change test, so neither's rows change the other's answer.
    const changeTest = vi.mocked(scanStorageSyncs).mock.calls[0][2];
    expect(changeTest).toEqual(expect.any(Function));
    expect(vi.mocked(scanDbSyncItems).mock.calls[0][2]).toBe(changeTest);
    expect(store.get(isScanning)).toBe(true);

    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => folderScan.reject("No such file or directory (os error 2)"));
    expect(store.get(isScanning)).toBe(false);
    expect(logged).toHaveBeenCalledWith("No such file or directory (os error 2)");
    logged.mockRestore();

    // Another account while mounted starts nothing.
    rerender({ user: "bob" });
    await settle();
    expect(getUserSyncs).toHaveBeenCalledWith("bob");
    expect(started).toEqual(["reset", "missing", "folders"]);
  });

  it("counts an empty list as loaded, but no user as nothing to wait for yet", async () => {
    vi.mocked(getUserSyncs).mockResolvedValue([]);
    vi.mocked(scanStorageSyncs).mockImplementation(async () => (started.push("folders"), { settled: Promise.resolve() }));
    const { rerender } = renderHook(({ user }) => useStartupScan(user), { wrapper, initialProps: { user: "" } });
    await settle();
    expect(started).toEqual([]);

    rerender({ user: "ann" });
    await settle();
    expect(started).toEqual(["reset", "missing", "folders"]);
    expect(vi.mocked(scanStorageSyncs).mock.calls[0].slice(0, 2)).toEqual(["ann", []]);
  });
});

describe("useFolderScan", () => {
  it("holds the scanning flag while one folder is listed and passes a failure on", async () => {
    vi.mocked(getUserSyncs).mockResolvedValue([]);
    const listing = deferred<{ settled: Promise<void> }>();
    vi.mocked(scanFolder).mockReturnValue(listing.promise);
    const { result } = renderHook(() => useFolderScan({ user: "ann" }), { wrapper });
    const target = { local_path: "/home/ann/Docs", remote_path: "/ann/Docs", sync_id: 3, folder_id: 9 };

    let outcome!: Promise<unknown>;
    act(() => void (outcome = result.current.scanPath.trigger(target).catch((error: unknown) => error)));
    expect(store.get(isScanning)).toBe(true);
    expect(vi.mocked(scanFolder).mock.calls[0].slice(0, 2)).toEqual(["ann", target]);

    await act(async () => listing.reject("listing failed"));
    expect(await outcome).toBe("listing failed");
    expect(store.get(isScanning)).toBe(false);
  });
});
