import type { SWRConfiguration } from "swr";

// The keyed cache's defaults for the whole page; keys that need something else say
// so where they are read. Wrap the app in <SWRConfig value={swrDefaults}>.

interface NetworkInformation {
  effectiveType?: string;
  saveData?: boolean;
}

function onSlowConnection(): boolean {
  const connection = (globalThis.navigator as (Navigator & { connection?: NetworkInformation }) | undefined)?.connection;
  return !!connection && (connection.effectiveType === "slow-2g" || connection.effectiveType === "2g" || !!connection.saveData);
}

// Pause before the n-th retry of a failed read (n from 1): the whole part of
// (r + 0.5) × 2^n, n capped at 8, times the base interval; r random in [0, 1).
export function errorRetryDelay(retryCount: number, baseInterval: number, random: number = Math.random()): number {
  return Math.floor((random + 0.5) * 2 ** Math.min(retryCount, 8)) * baseInterval;
}

export const swrDefaults: SWRConfiguration = {
  dedupingInterval: 2000,
  focusThrottleInterval: 5000,
  revalidateOnFocus: true,
  revalidateOnReconnect: true,
  revalidateIfStale: true,
  // Polling pauses while the window is hidden or the page offline, and after a failed
  // read (the retries below take over), unless a key asks otherwise.
  refreshWhenHidden: false,
  refreshWhenOffline: false,
  shouldRetryOnError: true,
  errorRetryInterval: onSlowConnection() ? 10000 : 5000,
  // Retried without limit; a key may still set errorRetryCount.
  onErrorRetry: (_error, _key, config, revalidate, options) => {
    if (config.errorRetryCount !== undefined && options.retryCount > config.errorRetryCount) return;
    setTimeout(() => void revalidate(options), errorRetryDelay(options.retryCount, config.errorRetryInterval));
  },
};
