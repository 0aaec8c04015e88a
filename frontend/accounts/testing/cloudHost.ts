import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { vi } from "vitest";
import { startTestCloud, type TestCloud } from "../../framework/testing/cloud";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport, type CallMessage, type Transport } from "../../framework/transport";

const startScript = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../tools/local-cloud/start.sh");

export interface SentRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: { type: string; payload: Record<string, unknown> };
}

// The local cloud for component tests, with the page's compiled-in addresses pointed at it.
// The addresses are read when the page modules load: import those after this. The test
// command runs a cloud for all tests; without one (a test file run by hand) a cloud of this
// file's own runs as a process, since jsdom test files cannot load the server in-process.
export async function reachCloud(): Promise<{ cloud: TestCloud; stop(): Promise<void> }> {
  let ownState: string | null = null;
  if (!process.env.QS_CLOUD_URL || !process.env.QS_CLOUD_STATE) {
    ownState = mkdtempSync(path.join(tmpdir(), "qs-accounts-cloud-"));
    execFileSync(startScript, ["--state", ownState, "--port", "0", "--background"], { stdio: ["ignore", "ignore", "inherit"] });
    const { url, caFile } = JSON.parse(readFileSync(path.join(ownState, "local-cloud.json"), "utf8")) as { url: string; caFile: string };
    vi.stubEnv("QS_CLOUD_URL", url);
    vi.stubEnv("QS_CLOUD_STATE", ownState);
    vi.stubEnv("SSL_CERT_FILE", caFile);
  }
  const cloud = await startTestCloud();
  vi.stubEnv("VITE_API_BASE_URL", cloud.apiBaseUrl);
  vi.stubEnv("VITE_SIGN_IN_PAGE_URL", `${cloud.url}/login`);
  return {
    cloud,
    async stop() {
      await cloud.stop();
      if (ownState) {
        execFileSync(startScript, ["--state", ownState, "--stop"], { stdio: "ignore" });
        rmSync(ownState, { recursive: true, force: true });
      }
    },
  };
}

export interface TestHost {
  host: RunningHost;
  // The host's channel, recording the HTTP requests; already installed as the page's.
  transport: Transport;
  // The options of every HTTP request the page handed to the host.
  sent: SentRequest[];
  stop(): Promise<number | null>;
}

// A host that trusts the cloud (unless `env` says otherwise), installed as the page's channel.
export function startTestHost(cloud: TestCloud, env: Record<string, string> = {}): TestHost {
  const host = startHost({ env: { ...cloud.hostEnv, ...env } });
  const sent: SentRequest[] = [];
  const transport: Transport = {
    call: (message: CallMessage) => {
      if (message.cmd === "plugin:http|httpRequest") sent.push(message.args.options as SentRequest);
      return host.transport.call(message);
    },
    subscribe: (handler) => host.transport.subscribe(handler),
  };
  setTransport(transport);
  return {
    host,
    transport,
    sent,
    stop() {
      setTransport(null);
      return host.stop();
    },
  };
}

// A cloud user of the test's own, so files can share the cloud and the keyring.
let count = 0;
export async function newCloudUser(cloud: TestCloud, prefix: string, extra: { email?: string; display_name?: string } = {}) {
  const username = `${prefix}_${process.pid}_${Date.now().toString(36)}_${++count}`;
  const password = `${username}-pw`;
  const made = await cloud.control("POST", "/users", { username, password, ...extra });
  if (made.status !== 201) throw new Error(`creating ${username}: ${made.status} ${made.text}`);
  return { username, password, ...extra };
}
