import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import useSWR, { SWRConfig } from "swr";
import { errorRetryDelay, swrDefaults } from "./swrConfig";

describe("errorRetryDelay", () => {
  it.each([
    // retry, base, random, delay
    [1, 5000, 0, 5000],
    [1, 5000, 0.99, 10000],
    [3, 5000, 0.25, 30000],
    [8, 5000, 0, 640000],
    [12, 5000, 0.5, 1280000], // the exponent stops at 8
    [2, 10000, 0, 20000], // slow connection
  ])("retry %i on a %i ms base with r = %f waits %i ms", (retry, base, random, delay) => {
    expect(errorRetryDelay(retry, base, random)).toBe(delay);
  });
});

describe("swrDefaults", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });

  function wrapper({ children }: { children: ReactNode }) {
    return createElement(SWRConfig, { value: { ...swrDefaults, dedupingInterval: 0, provider: () => new Map() } }, children);
  }
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it("retries a failed read after growing pauses, without limit", async () => {
    vi.spyOn(Math, "random").mockReturnValue(0);
    const fetcher = vi.fn(() => Promise.reject(new Error("host gone")));
    renderHook(() => useSWR("failing", fetcher), { wrapper });
    await advance(0);
    const calls: number[] = [];
    for (const pause of [5000, 10000, 20000, 40000, 80000, 160000, 320000, 640000, 640000]) {
      await advance(pause - 1);
      calls.push(fetcher.mock.calls.length);
      await advance(1);
    }
    expect(calls).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(fetcher).toHaveBeenCalledTimes(10);
  });

  it("polls only while the window is visible", async () => {
    const fetcher = vi.fn(() => Promise.resolve(1));
    renderHook(() => useSWR("polled", fetcher, { refreshInterval: 1000 }), { wrapper });
    await advance(0);
    await advance(2000);
    expect(fetcher).toHaveBeenCalledTimes(3);

    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    await advance(5000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });
});
