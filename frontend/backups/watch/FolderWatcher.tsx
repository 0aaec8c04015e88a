import { useEffect, useRef, useState } from "react";
import useSWR, { useSWRConfig } from "swr";
import type { StopWatching } from "../../framework/fsWatch";
import { keptTimers } from "../queue/keptTimers";
import { startFolderWatch } from "./startFolderWatch";
import type { WatchedFolder } from "./watchedFolder";

// How often a watcher that has no watch yet tries to start one.
export const startCheckMs = 100;

// Holds the watch of one backup folder; draws nothing. Until the watch runs, the
// cache entry ["watcher", id] tries to start it every 100 ms, also while the window
// is hidden; a failed start waits for the cache's error retry instead.
export function FolderWatcher(props: WatchedFolder) {
  const { mutate: mutateCache, isOnline } = useSWRConfig();
  const stop = useRef<StopWatching | null>(null);
  const starting = useRef<Promise<true> | null>(null);
  // Bumped when the watcher lets go of its watch, so that a start still under way
  // then stops the watch it gets instead of holding it for nobody.
  const generation = useRef(0);
  // A start failed: the watch that runs in the end catches up with what it missed.
  const failedBefore = useRef(false);
  const [heldFor, setHeldFor] = useState<number | null>(null);

  const startWatching = (): Promise<true> => {
    if (stop.current) return Promise.resolve(true);
    if (starting.current) return starting.current;
    const folder = { ...props };
    const startedIn = generation.current;
    starting.current = startFolderWatch(folder, { reloadCounts: () => void mutateCache("currentlyUpload"), catchUp: failedBefore.current })
      .then((stopWatch): true => {
        if (startedIn !== generation.current) stopWatch();
        else {
          stop.current = stopWatch;
          setHeldFor(folder.id);
        }
        return true;
      })
      .catch((error: unknown) => {
        failedBefore.current = true;
        throw error;
      })
      .finally(() => {
        starting.current = null;
      });
    return starting.current;
  };

  const checking = heldFor !== props.id;
  const { mutate: check, error } = useSWR(checking ? ["watcher", props.id] : null, startWatching, {
    dedupingInterval: startCheckMs,
    refreshInterval: 0,
  });
  const failing = error !== undefined;

  useEffect(() => {
    if (!checking || failing) return;
    const timer = keptTimers.setInterval(() => {
      if (isOnline()) void check();
    }, startCheckMs);
    return () => keptTimers.clearInterval(timer);
  }, [checking, failing, check, isOnline]);

  useEffect(
    () => () => {
      generation.current++;
      stop.current?.();
      stop.current = null;
    },
    [props.id],
  );

  return null;
}
