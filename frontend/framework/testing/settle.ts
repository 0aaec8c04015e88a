import { act } from "@testing-library/react";
import type { Transport } from "../transport";
import { eventually } from "./waits";

// A transport that counts the calls it started and the answers it delivered.
export interface CountingTransport extends Transport {
  started(): number;
  answered(): number;
}

export function countingTransport(inner: Transport): CountingTransport {
  let started = 0;
  let answered = 0;
  return {
    call(message) {
      started++;
      return inner.call(message).finally(() => void answered++);
    },
    subscribe: (handler) => inner.subscribe(handler),
    started: () => started,
    answered: () => answered,
  };
}

// Lets the calls in flight and the redraws their answers cause run to the end. Each round waits
// for every answer, then past the next animation frame (the cache schedules its reads there) with
// React's work flushed; the page has settled when a round starts no new call. Rounds follow causes,
// not the clock, so a slow machine only makes them slower.
export async function settle(transport: CountingTransport): Promise<void> {
  for (let seen = -1; seen !== transport.started(); ) {
    seen = transport.started();
    await eventually(() => {
      if (transport.answered() < seen) throw new Error(`${seen - transport.answered()} calls unanswered`);
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  }
}
