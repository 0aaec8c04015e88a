import * as workerTimers from "worker-timers";
import type { Timers } from "./tickSchedule";

const pageTimers: Timers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
};

// Timers that keep their rate while the window is hidden: they run in a worker. A page
// without workers (a test's DOM) gets the window's own.
export const keptTimers: Timers =
  typeof Worker === "function"
    ? {
        setTimeout: workerTimers.setTimeout,
        clearTimeout: workerTimers.clearTimeout,
        setInterval: workerTimers.setInterval,
        clearInterval: workerTimers.clearInterval,
      }
    : pageTimers;
