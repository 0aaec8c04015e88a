// Many uploads queued at once: `count` calls of dav_put_file sent to the stdio host
// without waiting, each a small file of its own, to the local cloud over HTTPS, with
// the host held to a descriptor limit of `limit` (ulimit -n). Reports how many
// succeeded, the failure texts, the wall time, and the host's peak threads and open
// descriptors while they ran.
// Usage: node many_uploads.mjs <quillsafe-host> <cloud url> <ca file> [count, default 1000] [limit, default 1024]
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import path from "node:path";
import { holdings, samplePeaks, startHost } from "./stdio_host.mjs";

const [binary, cloudUrl, caFile] = process.argv.slice(2, 5);
const count = Number(process.argv[5] ?? 1000);
const limit = Number(process.argv[6] ?? 1024);
const ca = readFileSync(caFile);

function cloud(method, target, json, token) {
  return new Promise((resolve, reject) => {
    const body = json === undefined ? "" : JSON.stringify(json);
    const headers = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) };
    if (token) headers.Authorization = `Bearer ${token}`;
    const req = request(new URL(target, cloudUrl), { method, headers, ca }, (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, json: text ? JSON.parse(text) : undefined }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

const user = `bench${Date.now().toString(36)}`;
await cloud("POST", "/__control/users", { username: user, password: "pw" });
const token = (await cloud("POST", "/api/v1/auth/login", { username: user, password: "pw", token_name: "bench" })).json.user.access_token;
const folderId = (await cloud("POST", "/api/v1/folders", { name: "many", parentId: null }, token)).json.folder.id;

const host = startHost(binary, { env: { SSL_CERT_FILE: caFile }, limitFiles: limit });
try {
  const files = path.join(host.home, "files");
  mkdirSync(files);
  const paths = [];
  for (let i = 0; i < count; i++) {
    const file = path.join(files, `f${i}.txt`);
    writeFileSync(file, `file ${i} `.repeat(1000));
    paths.push(file);
  }
  await host.call("page:app|name"); // started and answering
  const idle = holdings(host.pid);
  const peaks = samplePeaks(host.pid);
  const start = Date.now();
  const answers = await Promise.all(
    paths.map((file, i) =>
      host.call("dav_put_file", {
        accessToken: token,
        url: new URL("/api/v1/uploads-json", cloudUrl).href,
        filePath: file,
        parentId: String(folderId),
        relativePath: `/f${i}.txt`,
        filename: `f${i}.txt`,
      }),
    ),
  );
  const seconds = (Date.now() - start) / 1000;
  const peak = peaks.stop();
  const failures = new Map();
  let succeeded = 0;
  for (const answer of answers) {
    if (answer.err === undefined && JSON.parse(answer.ok).fileEntry?.id) succeeded++;
    else {
      const text = (answer.err ?? answer.ok).replace(/127\.0\.0\.1:\d+|localhost:\d+/g, "<cloud>");
      failures.set(text, (failures.get(text) ?? 0) + 1);
    }
  }
  console.log(`${count} uploads at once, host limited to ${limit} descriptors: ${succeeded} succeeded in ${seconds.toFixed(1)} s`);
  for (const [text, n] of failures) console.log(`  ${n} failed: ${text}`);
  console.log(`host threads: ${idle.threads} idle, ${peak.threads} at peak; open descriptors: ${idle.descriptors} idle, ${peak.descriptors} at peak`);
} finally {
  await host.stop();
}
