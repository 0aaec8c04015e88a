// The local cloud for end-to-end tests: the app is built against https://localhost:8443,
// so tests use the cloud the test command runs there, or start one of their own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { repoRoot } from "./app.js";

export const CLOUD_URL = "https://localhost:8443";

// Resolves the cloud's CA file and its state folder (where the stored files lie on disk);
// `stop()` ends a cloud this started.
export function reachCloud() {
  if (process.env.QS_CLOUD_URL) {
    assert.equal(process.env.QS_CLOUD_URL.replace(/\/$/, ""), CLOUD_URL, "the app talks to the cloud at its built-in address");
    return { caFile: process.env.SSL_CERT_FILE, state: process.env.QS_CLOUD_STATE, stop() {} };
  }
  const state = mkdtempSync(path.join(tmpdir(), "qs-e2e-cloud-"));
  const start = path.join(repoRoot, "tools/local-cloud/start.sh");
  const caFile = execFileSync(start, ["--state", state, "--port", "8443", "--background"], { encoding: "utf8" }).trim();
  return {
    caFile,
    state,
    stop() {
      execFileSync(start, ["--state", state, "--stop"], { stdio: "ignore" });
      rmSync(state, { recursive: true, force: true });
    },
  };
}

// One JSON request to the cloud; resolves with the status and the answer's text.
export function cloudRequest(caFile, method, target, { json, token } = {}) {
  return new Promise((resolve, reject) => {
    const body = json === undefined ? "" : JSON.stringify(json);
    const headers = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) };
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = request(
      { host: "127.0.0.1", servername: "localhost", port: 8443, ca: readFileSync(caFile), method, path: target, headers },
      (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}
