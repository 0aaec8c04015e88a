import { useEffect, useState, useSyncExternalStore } from "react";
import { UploadItemProcessor } from "../process/UploadItemProcessor";
import { keptTimers } from "./keptTimers";
import { startTickSchedule } from "./tickSchedule";
import { UploadQueue } from "./uploadQueue";
import { useFailedRequeue } from "./useFailedRequeue";

const focusThrottleMs = 5000;

export interface UploadQueueRunnerProps {
  user: string;
  access_token: string;
}

// Turns the account's queued rows into work on the service. Draws nothing but the
// processors of the rows in flight whose backup folder it knows.
export function UploadQueueRunner({ user, access_token }: UploadQueueRunnerProps) {
  const [queue] = useState(() => new UploadQueue(user));
  const { checkFailed } = useFailedRequeue({ user });
  useSyncExternalStore(queue.subscribe, queue.getSnapshot);

  // An account switch keeps the rows in flight and the map; the next steps act for the new account.
  useEffect(() => {
    queue.user = user;
    queue.hooks = { checkFailed: () => checkFailed() };
  }, [queue, user, checkFailed]);

  useEffect(() => {
    queue.start();
    const schedule = startTickSchedule({
      tick: () => queue.tick(),
      onBeat: () => queue.beat(),
      timers: keptTimers,
    });
    let lastFocusTick = -Infinity;
    const visible = () => document.visibilityState === "visible";
    const onFocus = () => {
      if (!visible() || !navigator.onLine || Date.now() - lastFocusTick < focusThrottleMs) return;
      lastFocusTick = Date.now();
      schedule.request();
    };
    const onOnline = () => {
      if (visible()) schedule.request();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("online", onOnline);
    return () => {
      queue.stop();
      schedule.stop();
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("online", onOnline);
    };
  }, [queue]);

  return queue.runnable().map(({ item, local_folder, remote_path }) => (
    <UploadItemProcessor
      key={item.id}
      user={user}
      access_token={access_token}
      item={item}
      setItems={queue.setItems}
      local_folder={local_folder}
      remote_path={remote_path}
    />
  ));
}
