import path from "node:path";
import { toast } from "sonner";
import { afterAll, afterEach, beforeAll, expect, vi } from "vitest";
import type { TestCloud } from "../../framework/testing/cloud";
import { appFolder } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import type { RenderedPage } from "../../shell/testing/renderApp";
import { removeAccount } from "../accountStore";
import { reachCloud, startTestHost, type TestHost } from "./cloudHost";

export interface PageOnCloud {
  readonly cloud: TestCloud;
  // The test's host and page; reading one before it was started throws.
  readonly test: TestHost;
  readonly page: RenderedPage;
  // Login names the test stored; removed after it, since the keyring is shared by the whole run.
  readonly stored: string[];
  // A host that trusts the cloud (unless `env` says otherwise), without a page.
  startHost(env?: Record<string, string>): TestHost;
  // The host and the whole page on it.
  openApp(env?: Record<string, string>): TestHost;
  // The host's settings file.
  settingsFile(): string;
}

// The local cloud for a test file, and per test a host and page on it, cleaned up after
// each test (the host must end cleanly). Call it before the file's own hooks: page modules
// the file imports in its beforeAll then read the cloud's addresses.
export function usePageOnCloud(): PageOnCloud {
  let cloud: TestCloud | undefined;
  let stopCloud: (() => Promise<void>) | undefined;
  let renderPage: typeof import("../../shell/testing/renderApp").renderPage;
  let test: TestHost | undefined;
  let page: RenderedPage | undefined;
  const stored: string[] = [];

  beforeAll(async () => {
    ({ cloud, stop: stopCloud } = await reachCloud());
    ({ renderPage } = await import("../../shell/testing/renderApp"));
  }, 120_000);
  afterAll(async () => {
    vi.unstubAllEnvs();
    await stopCloud?.();
  });
  afterEach(async () => {
    toast.dismiss();
    page?.unmount();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
    if (test) {
      setTransport(test.transport); // unmounting the page took it away
      for (const name of stored.splice(0)) await removeAccount(name);
      expect(await test.stop()).toBe(0);
    }
    page = test = undefined;
  });

  const started = <T>(value: T | undefined, what: string): T => {
    if (value === undefined) throw new Error(`the ${what} has not started yet`);
    return value;
  };
  const startHost = (env: Record<string, string> = {}) => (test = startTestHost(started(cloud, "cloud"), env));

  return {
    get cloud() {
      return started(cloud, "cloud");
    },
    get test() {
      return started(test, "host");
    },
    get page() {
      return started(page, "page");
    },
    stored,
    startHost,
    openApp(env = {}) {
      const host = startHost(env);
      page = renderPage(host.transport);
      return host;
    },
    settingsFile: () => path.join(appFolder(started(test, "host").host.dataHome), ".settings.dat"),
  };
}
