import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import useSWR, { SWRConfig, useSWRConfig } from "swr";
import { getActiveUserSyncs, type JoinedBackupFolder } from "../db";
import { ActiveSetWatchers } from "./ActiveSetWatchers";
import { FolderWatcher } from "./FolderWatcher";
import { startFolderWatch } from "./startFolderWatch";
import type { WatchedFolder } from "./watchedFolder";

// The watch itself runs against the host in watch.host.test.ts; here the start
// checks, the stop and the set of watchers.
vi.mock("./startFolderWatch", () => ({ startFolderWatch: vi.fn() }));
vi.mock("../db/backupSetQueries", async (original) => ({
  ...(await original<object>()),
  getSyncInfo: vi.fn(async () => []),
  getUserSyncs: vi.fn(async () => []),
  getActiveUserSyncs: vi.fn(),
}));

const start = vi.mocked(startFolderWatch);
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function Cache({ children }: { children: ReactNode }) {
  return <SWRConfig value={{ provider: () => new Map() }}>{children}</SWRConfig>;
}

const folder: WatchedFolder = {
  status: "active",
  id: 4,
  localPath: "/home/ann/Docs",
  folder_id: 9,
  remoteBaseDir: "/ann/Docs",
  user: "ann",
};

beforeEach(() => void vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe("FolderWatcher", () => {
  it("retries a failed start by the error retry, then holds the watch until unmounted", async () => {
    const stop = vi.fn();
    start.mockRejectedValueOnce("No such file or directory (os error 2)").mockResolvedValue(stop);
    const view = render(<FolderWatcher {...folder} />, { wrapper: Cache });
    await settle();
    expect(start).toHaveBeenCalledTimes(1);
    expect(start.mock.calls[0][0]).toEqual(folder);

    // A failure pauses the 100 ms checks; the first retry comes 5 to 15 s later.
    await settle(4_900);
    expect(start).toHaveBeenCalledTimes(1);
    await settle(10_100);
    expect(start).toHaveBeenCalledTimes(2);

    // Held: no more checks.
    await settle(10_000);
    expect(start).toHaveBeenCalledTimes(2);
    expect(stop).not.toHaveBeenCalled();
    view.unmount();
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("checks every 100 ms without starting twice, and stops a watch that comes after unmount", async () => {
    const stop = vi.fn();
    let resolveStart: (s: () => void) => void = () => undefined;
    start.mockImplementation(() => new Promise((resolve) => (resolveStart = resolve)));
    const view = render(<FolderWatcher {...folder} />, { wrapper: Cache });
    await settle(1_000);
    expect(start).toHaveBeenCalledTimes(1);
    view.unmount();
    await act(async () => resolveStart(stop));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it("a start that answers without holding is tried again at the next check", async () => {
    // The watch of a first mount is let go by its cleanup (a remount in development).
    const stops = [vi.fn(), vi.fn()];
    let resolveFirst: (s: () => void) => void = () => undefined;
    start
      .mockImplementationOnce(() => new Promise((resolve) => (resolveFirst = resolve)))
      .mockResolvedValueOnce(stops[1]);
    const view = render(<FolderWatcher {...folder} />, { wrapper: Cache });
    await settle();
    view.rerender(<FolderWatcher {...folder} id={5} />);
    await act(async () => resolveFirst(stops[0]));
    expect(stops[0]).toHaveBeenCalledTimes(1);
    await settle(100);
    expect(start).toHaveBeenCalledTimes(2);
    expect(start.mock.calls[1][0].id).toBe(5);
    view.unmount();
    expect(stops[1]).toHaveBeenCalledTimes(1);
  });
});

describe("ActiveSetWatchers", () => {
  const row = (id: number, local_path: string) =>
    ({ id, local_path, remote_path: `/ann${local_path}`, folder_id: id * 10, status: "active", user: "ann" }) as JoinedBackupFolder;

  it("watches each active folder and lets go of one that leaves the list", async () => {
    const stops = new Map<string, () => void>();
    start.mockImplementation(async (f) => {
      const stop = vi.fn();
      stops.set(f.localPath, stop);
      return stop;
    });
    vi.mocked(getActiveUserSyncs).mockResolvedValueOnce([row(1, "/a"), row(2, "/b")]).mockResolvedValue([row(2, "/b")]);
    const counts = vi.fn(async () => 0);
    let reload: () => Promise<unknown> = async () => undefined;
    function Screen() {
      useSWR("currentlyUpload", counts);
      const { mutate } = useSWRConfig();
      reload = () => mutate(["active_syncs", "ann"]);
      return <ActiveSetWatchers user="ann" />;
    }
    render(<Screen />, { wrapper: Cache });
    await settle();
    expect(start.mock.calls.map(([f]) => f)).toEqual([
      { status: "active", id: 1, localPath: "/a", folder_id: 10, remoteBaseDir: "/ann/a", user: "ann" },
      { status: "active", id: 2, localPath: "/b", folder_id: 20, remoteBaseDir: "/ann/b", user: "ann" },
    ]);
    expect(getActiveUserSyncs).toHaveBeenCalledWith("ann");

    // The handler's count reload refreshes the shared counts entry.
    const before = counts.mock.calls.length;
    await act(async () => start.mock.calls[0][1].reloadCounts());
    await settle();
    expect(counts).toHaveBeenCalledTimes(before + 1);

    await act(() => reload());
    await settle();
    expect(stops.get("/a")).toHaveBeenCalledTimes(1);
    expect(stops.get("/b")).not.toHaveBeenCalled();
    expect(start).toHaveBeenCalledTimes(2);
  });
});
