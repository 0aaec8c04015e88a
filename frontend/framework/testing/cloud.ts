// The local cloud for Node tests: the one the test command started (QS_CLOUD_URL,
// QS_CLOUD_STATE, its CA in SSL_CERT_FILE) or, when there is none, one started in
// this process on a free port with a state folder of its own.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export interface CloudAnswer {
  status: number;
  text: string;
  json: unknown;
}

export interface CloudUser {
  username: string;
  password: string;
  token: string;
}

export interface TestCloud {
  // https://localhost:<port>
  url: string;
  apiBaseUrl: string;
  caFile: string;
  // The server's certificate and key, for extra test servers the same CA vouches for.
  tls: { cert: Buffer; key: Buffer };
  // Environment for startHost(): the host then trusts the cloud.
  hostEnv: Record<string, string>;
  call(method: string, path: string, options?: { json?: unknown; token?: string }): Promise<CloudAnswer>;
  control(method: string, path: string, json?: unknown): Promise<CloudAnswer>;
  // A user of its own for each test (tests may share one cloud), already signed in.
  newUser(prefix: string): Promise<CloudUser>;
  stop(): Promise<void>;
}

// What a test needs of tools/local-cloud/src/server.ts.
interface CloudServerModule {
  startServer(options: { stateDir: string; port: number }): Promise<{ url: string; caFile: string; close(): Promise<void> }>;
}

let userCount = 0;

export async function startTestCloud(): Promise<TestCloud> {
  let url: string;
  let stateDir: string;
  let caFile: string;
  let stop = async () => {};
  if (process.env.QS_CLOUD_URL && process.env.QS_CLOUD_STATE) {
    url = process.env.QS_CLOUD_URL.replace(/\/$/, "");
    stateDir = process.env.QS_CLOUD_STATE;
    caFile = process.env.SSL_CERT_FILE ?? path.join(stateDir, "tls", "ca.pem");
  } else {
    const sandbox = mkdtempSync(path.join(tmpdir(), "qs-test-cloud-"));
    stateDir = path.join(sandbox, "state");
    // Loads under the node test environment (not jsdom).
    const serverModule = path.resolve(here, "../../../tools/local-cloud/src/server.ts");
    const { startServer } = (await import(/* @vite-ignore */ serverModule)) as CloudServerModule;
    const server = await startServer({ stateDir, port: 0 });
    url = server.url;
    caFile = server.caFile;
    stop = async () => {
      await server.close();
      rmSync(sandbox, { recursive: true, force: true });
    };
  }
  const ca = readFileSync(caFile);
  const port = Number(new URL(url).port || 443);

  const call: TestCloud["call"] = (method, target, options = {}) =>
    new Promise((resolve, reject) => {
      const body = options.json === undefined ? undefined : JSON.stringify(options.json);
      const headers: Record<string, string> = { Accept: "application/json" };
      if (body !== undefined) headers["Content-Type"] = "application/json";
      if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
      const req = httpsRequest(
        { host: "127.0.0.1", servername: "localhost", port, ca, method, path: target, headers: { Host: `localhost:${port}`, ...headers }, agent: false },
        (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (chunk: Buffer) => chunks.push(chunk));
          res.on("end", () => {
            const text = Buffer.concat(chunks).toString("utf8");
            let json: unknown;
            try {
              json = JSON.parse(text);
            } catch {
              json = undefined;
            }
            resolve({ status: res.statusCode ?? 0, text, json });
          });
          res.on("error", reject);
        },
      );
      req.on("error", reject);
      req.end(body);
    });

  const cloud: TestCloud = {
    url,
    apiBaseUrl: `${url}/api/v1`,
    caFile,
    tls: {
      cert: readFileSync(path.join(stateDir, "tls", "server.pem")),
      key: readFileSync(path.join(stateDir, "tls", "server.key")),
    },
    hostEnv: { SSL_CERT_FILE: caFile },
    call,
    control: (method, target, json) => call(method, `/__control${target}`, { json }),
    async newUser(prefix) {
      const username = `${prefix}-${process.pid}-${Date.now().toString(36)}-${++userCount}`;
      const password = `${username}-password`;
      const made = await cloud.control("POST", "/users", { username, password });
      if (made.status !== 201) throw new Error(`creating ${username}: ${made.status} ${made.text}`);
      const login = await call("POST", "/api/v1/auth/login", { json: { username, password, token_name: `linux${prefix}` } });
      const token = (login.json as { user?: { access_token?: string } } | undefined)?.user?.access_token;
      if (login.status !== 200 || !token) throw new Error(`signing ${username} in: ${login.status} ${login.text}`);
      return { username, password, token };
    },
    stop: () => stop(),
  };
  return cloud;
}
