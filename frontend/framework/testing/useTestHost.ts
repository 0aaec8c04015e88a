// One headless host for a test file: started before its tests, with the page modules
// talking to it, and stopped after them (it must end cleanly).
import { afterAll, beforeAll, expect } from "vitest";
import { setTransport } from "../transport";
import { startHost, type HostOptions, type RunningHost } from "./host";

export function useTestHost(options?: HostOptions): () => RunningHost {
  let host: RunningHost | undefined;
  beforeAll(() => {
    host = startHost(options);
    setTransport(host.transport);
  });
  afterAll(async () => {
    setTransport(null);
    expect(await host?.stop()).toBe(0);
  });
  return () => {
    if (!host) throw new Error("the test host has not started yet");
    return host;
  };
}
