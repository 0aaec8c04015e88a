// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startTickSchedule, type TickSchedule, type Timers } from "./tickSchedule";

const globalTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms) as unknown as number,
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms) as unknown as number,
  clearInterval: (id) => clearInterval(id),
};

// A tick that lasts `tickMs`, recording when each one started.
function clock(tickMs: number) {
  const starts: number[] = [];
  const beats: number[] = [];
  const tick = () => {
    starts.push(Date.now());
    return new Promise<void>((resolve) => setTimeout(resolve, tickMs));
  };
  return { starts, beats, tick, onBeat: () => void beats.push(Date.now()) };
}

describe("tick schedule", () => {
  let schedule: TickSchedule | undefined;
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
  });
  afterEach(() => {
    schedule?.stop();
    vi.useRealTimers();
  });

  it("ticks at once, then 800 ms after each tick ended, and forces a tick on every 10 s beat", async () => {
    const c = clock(300);
    schedule = startTickSchedule({ tick: c.tick, onBeat: c.onBeat, timers: globalTimers });
    await vi.advanceTimersByTimeAsync(10_050);
    // 0, 1100, 2200, … 9900: each tick lasts 300 ms and the next starts 800 ms after.
    expect(c.starts.slice(0, 10)).toEqual([0, 1100, 2200, 3300, 4400, 5500, 6600, 7700, 8800, 9900]);
    // The beat at 10 000 starts a tick although the one from 9900 still runs.
    expect(c.starts.slice(10)).toEqual([10_000]);
    expect(c.beats).toEqual([10_000]);
  });

  it("joins a request made while a tick runs or within 100 ms after it ended", async () => {
    const c = clock(300);
    schedule = startTickSchedule({ tick: c.tick, onBeat: c.onBeat, timers: globalTimers });
    await vi.advanceTimersByTimeAsync(100);
    schedule.request(); // tick from 0 still runs
    await vi.advanceTimersByTimeAsync(250); // ended at 300
    schedule.request(); // 50 ms after the end
    expect(c.starts).toEqual([0]);
    await vi.advanceTimersByTimeAsync(100);
    schedule.request(); // 150 ms after the end
    expect(c.starts).toEqual([0, 450]);
  });

  it("keeps ticking after a tick rejects, and stops with its runner", async () => {
    let calls = 0;
    const tick = () => (++calls === 1 ? Promise.reject(new Error("boom")) : Promise.resolve());
    schedule = startTickSchedule({ tick, onBeat: () => undefined, timers: globalTimers });
    await vi.advanceTimersByTimeAsync(1700);
    expect(calls).toBe(3);
    schedule.stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toBe(3);
  });
});
