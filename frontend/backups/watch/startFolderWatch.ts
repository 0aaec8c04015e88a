import { watch, type StopWatching } from "../../framework/fsWatch";
import {
  addItem,
  deleteItem,
  deleteWaitingItem,
  getCreatedLocalPathsLike,
  getLocalPathsLike,
  getRemoteBasesLike,
  setLocalPath,
} from "../db";
import { hostPlatform } from "../paths/hostPlatform";
import { keptTimers } from "../queue/keptTimers";
import { folderPaths } from "./folderPaths";
import { handleWatchEvent, inTurn, type WatchContext } from "./handleWatchEvent";
import { coalesced, gatheredRescans, rescanBelow, rescanFolder } from "./rescan";
import { unsettledMark } from "./unsettled";
import type { WatchedFolder } from "./watchedFolder";
import { createWatchSteps, type FolderPaths, type RowStore } from "./watchSteps";

export const uploadRows: RowStore = {
  addItem,
  deleteItem,
  deleteWaitingItem,
  setLocalPath,
  getRemoteBasesLike,
  getLocalPathsLike,
  getCreatedLocalPathsLike,
};

// The rename decisions must come on time while the window is hidden, too.
const keptSleep = (ms: number) => new Promise<void>((resolve) => void keptTimers.setTimeout(resolve, ms));

export interface WatchEnvironment {
  reloadCounts(): void;
  sleep?: (ms: number) => Promise<void>;
  paths?: FolderPaths;
  store?: RowStore;
  platform?: () => Promise<string>;
  rescan?: () => Promise<void>;
  rescanBelow?: (path: string) => Promise<void>;
  // The folder could not be watched at first: what changed in it meanwhile went unseen,
  // so it is scanned once the watch runs.
  catchUp?: boolean;
}

// Watches the folder and its whole tree; resolves with the stop function once the
// watch runs, rejects when the folder cannot be watched. The events are handled with
// the folder's values as they are now.
export function startFolderWatch(folder: WatchedFolder, env: WatchEnvironment): Promise<StopWatching> {
  const paths = env.paths ?? folderPaths(folder);
  const ctx: WatchContext = {
    paths,
    steps: createWatchSteps(folder, paths, env.store ?? uploadRows),
    pendingRenames: [],
    platform: env.platform ?? hostPlatform,
    reloadCounts: env.reloadCounts,
    sleep: env.sleep ?? keptSleep,
    rescan: coalesced(env.rescan ?? (() => rescanFolder(folder))),
    inTurn: inTurn(),
    rescanBelow: () => undefined,
    unsettled: unsettledMark(folder.id),
  };
  const scanBelow = env.rescanBelow ?? ((path: string) => rescanBelow(folder, path));
  // Held from the moment a change is asked for until it is queued.
  const held = <T,>(work: () => Promise<T>) => {
    ctx.unsettled.begin();
    return work().finally(() => ctx.unsettled.end());
  };
  ctx.rescanBelow = gatheredRescans(
    (tops) =>
      void Promise.all(
        tops.map((top) => ctx.inTurn(() => scanBelow(top)).catch((error: unknown) => console.warn(`Cannot scan ${top} again: ${String(error)}`))),
      ).finally(() => ctx.unsettled.end()),
    (run, ms) => void ctx.sleep(ms).then(run),
    undefined,
    () => ctx.unsettled.begin(),
  );
  const started = watch([folder.localPath], { recursive: true, delayMs: null }, (event) => void held(() => ctx.inTurn(() => handleWatchEvent(event, ctx))));
  if (env.catchUp)
    void started.then(() =>
      held(() => ctx.inTurn(() => ctx.rescan().catch((error: unknown) => console.warn(`Cannot scan ${folder.localPath}: ${String(error)}`)))),
    );
  return started;
}
