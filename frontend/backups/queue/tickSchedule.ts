export interface Timers {
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number): void;
  setInterval(fn: () => void, ms: number): number;
  clearInterval(id: number): void;
}

export interface TickScheduleOptions {
  tick(): Promise<void>;
  // Runs on every beat, after the beat's forced tick has started.
  onBeat(): void;
  timers: Timers;
  now?: () => number;
  periodMs?: number;
  beatMs?: number;
  mergeMs?: number;
}

export interface TickSchedule {
  // A tick unless one runs or ended less than the merge window ago.
  request(): void;
  stop(): void;
}

// The runner's clock: one tick at once, the next one a period after the previous one
// ended, and a beat that forces a tick even while another one runs.
export function startTickSchedule({
  tick,
  onBeat,
  timers,
  now = Date.now,
  periodMs = 800,
  beatMs = 10_000,
  mergeMs = 100,
}: TickScheduleOptions): TickSchedule {
  let running = 0;
  let lastEnded = -Infinity;
  let poll: number | undefined;
  let stopped = false;

  const run = () => {
    running += 1;
    void tick()
      .catch(() => undefined)
      .finally(() => {
        running -= 1;
        lastEnded = now();
        if (stopped) return;
        if (poll !== undefined) timers.clearTimeout(poll);
        poll = timers.setTimeout(() => {
          poll = undefined;
          request();
        }, periodMs);
      });
  };

  const request = () => {
    if (stopped || running > 0 || now() - lastEnded < mergeMs) return;
    run();
  };

  const beat = timers.setInterval(() => {
    run();
    onBeat();
  }, beatMs);
  run();

  return {
    request,
    stop() {
      stopped = true;
      timers.clearInterval(beat);
      if (poll !== undefined) timers.clearTimeout(poll);
    },
  };
}
