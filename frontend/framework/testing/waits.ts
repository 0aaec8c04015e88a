import { vi } from "vitest";

// How long a test waits for a condition before it gives up. Generous on purpose: on a loaded
// machine conditions arrive late, and a condition that arrives on time ends the wait at once,
// so only a test that is failing anyway waits this long.
export const CONDITION_TIMEOUT_MS = 30_000;

// Retries `check` until it stops throwing (or its promise stops rejecting).
export function eventually<T>(check: () => T | Promise<T>, interval = 20): Promise<T> {
  return vi.waitFor(check, { timeout: CONDITION_TIMEOUT_MS, interval });
}
