// Soak of the whole backup path in the real app window: the folder watcher, the queue,
// the item runs and the local cloud. A driver makes random changes in the watched folder
// (creates, edits, renames, moves between folders, new and removed folders, deletes, big
// files that take a while) and arms failures of the service (5xx answers, cut uploads,
// expired tokens). At the end the failures are disarmed and, once the queue is quiet, the
// service must hold exactly the folder's files (paths and contents), no row may be left
// "ongoing", queued or failed with attempts left, and nothing may be tried again afterwards.
// Run through bench/run-soak.sh. usage: node bench/soak/soak.mjs [minutes] [seed]
import { createHash } from "node:crypto";
import { appendFileSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import { waitFor } from "../../tests/e2e/lib/app.js";
import { BackupProfile, sql } from "../../tests/e2e/lib/backup.js";
import { cloudRequest, reachCloud } from "../../tests/e2e/lib/cloud.js";

const minutes = Number(process.argv[2] ?? 30);
const seed = Number(process.argv[3] ?? Math.floor(Math.random() * 2 ** 31));
const maxAttempts = 3; // the queue's retry limit
const quietMs = 60_000; // how long nothing may happen once the queue is done
const settleTimeoutMs = 20 * 60_000;

// A small seeded generator (mulberry32), so a run that finds something can be repeated.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
}
const pick = (items) => items[Math.floor(random() * items.length)];
const between = (low, high) => low + Math.floor(random() * (high - low + 1));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`);

const cloud = reachCloud();
const profile = await BackupProfile.create(cloud, "soak");
const root = profile.local;
// Every change and failure as it was made, kept with the folder when the run finds a problem.
const changeLog = path.join(profile.home, "changes.log");
const control = (method, target, json) => cloudRequest(cloud.caFile, method, `/__control${target}`, { json });

// ---- the local tree ----------------------------------------------------------------

function walk(dir = root, below = "") {
  const files = {};
  const folders = [below];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const relative = below ? `${below}/${entry.name}` : entry.name;
    if (entry.isDirectory()) {
      const inner = walk(path.join(dir, entry.name), relative);
      Object.assign(files, inner.files);
      folders.push(...inner.folders);
    } else {
      files[relative] = entry.name;
    }
  }
  return { files, folders };
}

function localContents() {
  const contents = {};
  for (const relative of Object.keys(walk().files)) {
    contents[relative] = createHash("sha256").update(readFileSync(path.join(root, relative))).digest("hex");
  }
  return contents;
}

let named = 0;
const newName = (stem, extension = "") => `${stem}${++named}${extension}`;
const depth = (relative) => (relative ? relative.split("/").length : 0);

function content() {
  // Mostly small files; now and then one big enough that its upload takes a while.
  const size = random() < 0.03 ? between(5, 30) * 1024 * 1024 : between(0, 64 * 1024);
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = Math.floor(random() * 256);
  return Buffer.concat([Buffer.from(`${seed}-${named}-${size}\n`), bytes]);
}

const at = (relative) => path.join(root, relative);
const inFolder = (folder, name) => (folder ? `${folder}/${name}` : name);

// Each change answers what it did, or undefined when the tree offers nothing for it.
const changes = {
  create({ folders }) {
    const file = inFolder(pick(folders), newName("file", ".txt"));
    writeFileSync(at(file), content());
    return file;
  },
  edit({ files }) {
    const file = pick(Object.keys(files));
    if (!file) return undefined;
    writeFileSync(at(file), content());
    return file;
  },
  renameFile({ files }) {
    const file = pick(Object.keys(files));
    if (!file) return undefined;
    const to = inFolder(path.posix.dirname(file) === "." ? "" : path.posix.dirname(file), newName("renamed", ".txt"));
    renameSync(at(file), at(to));
    return `${file} -> ${to}`;
  },
  moveFile({ files, folders }) {
    const file = pick(Object.keys(files));
    if (!file) return undefined;
    const to = inFolder(pick(folders), path.posix.basename(file));
    if (to === file || walk().files[to] !== undefined) return undefined;
    renameSync(at(file), at(to));
    return `${file} -> ${to}`;
  },
  // Written and renamed at once: only the rename may reach the queue.
  draftThenRename({ folders }) {
    const folder = pick(folders);
    const draft = inFolder(folder, newName("draft", ".txt"));
    writeFileSync(at(draft), content());
    const final = inFolder(folder, newName("final", ".txt"));
    renameSync(at(draft), at(final));
    return final;
  },
  makeFolder({ folders }) {
    const parent = pick(folders.filter((folder) => depth(folder) < 3));
    const folder = inFolder(parent, newName("dir"));
    mkdirSync(at(folder));
    for (let i = between(0, 3); i > 0; i--) writeFileSync(at(`${folder}/${newName("inner", ".txt")}`), content());
    return folder;
  },
  moveFolder({ folders }) {
    const folder = pick(folders.filter(Boolean));
    if (!folder) return undefined;
    const targets = folders.filter((to) => to !== folder && !to.startsWith(`${folder}/`) && depth(to) < 3);
    const to = inFolder(pick(targets), random() < 0.5 ? path.posix.basename(folder) : newName("moved"));
    if (to === folder || walk().folders.includes(to)) return undefined;
    renameSync(at(folder), at(to));
    return `${folder} -> ${to}`;
  },
  removeFolder({ folders }) {
    const folder = pick(folders.filter(Boolean));
    if (!folder) return undefined;
    rmSync(at(folder), { recursive: true });
    return folder;
  },
  deleteFile({ files }) {
    const file = pick(Object.keys(files));
    if (!file) return undefined;
    rmSync(at(file));
    return file;
  },
};

const weights = [
  ["create", 30],
  ["edit", 12],
  ["renameFile", 10],
  ["moveFile", 12],
  ["draftThenRename", 5],
  ["makeFolder", 6],
  ["moveFolder", 5],
  ["removeFolder", 3],
  ["deleteFile", 12],
];
const totalWeight = weights.reduce((sum, [, weight]) => sum + weight, 0);
function pickChange() {
  let left = random() * totalWeight;
  for (const [name, weight] of weights) if ((left -= weight) < 0) return name;
  return weights[0][0];
}

// ---- failures of the service ------------------------------------------------------------

const faults = [
  ["upload 500", { method: "POST", path: "/api/v1/uploads-json", status: 500 }],
  ["upload 503", { method: "POST", path: "/api/v1/uploads-json", status: 503 }],
  ["upload cut off", { method: "POST", path: "/api/v1/uploads-json", drop: true, afterBytes: 300 }],
  ["delete 500", { method: "DELETE", path: "/api/v1/file-entries/*", status: 500 }],
  ["move 500", { method: "MOVE", path: "/remote.php/dav/files/*", status: 500 }],
  ["move 503", { method: "MOVE", path: "/remote.php/dav/files/*", status: 503 }],
  ["listing 500", { method: "GET", path: "/api/v1/drive/file-entries", status: 500 }],
  ["folder create 500", { method: "POST", path: "/api/v1/folders", status: 500 }],
  ["tokens expired", undefined],
];

async function injectFault() {
  const [name, spec] = pick(faults);
  const answer = spec
    ? await control("POST", "/faults", spec)
    : await control("POST", `/users/${encodeURIComponent(profile.user)}/expire-tokens`);
  if (answer.status >= 300) throw new Error(`cannot arm ${name}: ${answer.status} ${answer.text}`);
  return name;
}

// ---- the app's rows and the service's log -------------------------------------------------

const rowsOf = (app) =>
  sql(app, "select", "SELECT id, local_path, action, type, status, retry_count, fail_reason FROM uploads WHERE user = $1 ORDER BY id", [
    profile.user,
  ]);
const settledRow = (row) => row.status === "completed" || (row.status === "failed" && row.retry_count >= maxAttempts);

const cloudLog = path.join(cloud.state, "local-cloud.log");
const requestLines = () =>
  readFileSync(cloudLog, "utf8")
    .split("\n")
    .filter((line) => /^\S+ [A-Z]+ \//.test(line) && !line.includes(" /__control"));

function tally(lines) {
  const counts = {};
  for (const line of lines) {
    const [, method, target, status] = line.split(" ");
    const key = `${method} ${target.split("?")[0].replace(/\/\d+$/, "/{id}").replace(/\/remote\.php\/dav\/files\/.*/, "/remote.php/dav/files/…")} ${status}`;
    counts[key] = (counts[key] ?? 0) + 1;
  }
  return counts;
}

// ---- the run ------------------------------------------------------------------------------

log(`soak: ${minutes} min, seed ${seed}, user ${profile.user}, folder ${root}`);
for (let i = 0; i < 5; i++) changes.create(walk());
await profile.storeBackup();
const app = await profile.start();
let failed = false;
try {
  // The token renewal signs in again with the password kept for the account.
  const stored = await app.invoke("plugin:credentials|set", { login: profile.user, password: "pw" });
  if (stored.err) throw new Error(stored.err);

  const done = {};
  const injected = {};
  let maxRetry = 0;
  let lastFaultAt = 0;
  const end = Date.now() + minutes * 60_000;
  let lastReport = Date.now();
  while (Date.now() < end) {
    const name = pickChange();
    const what = changes[name](walk());
    if (what !== undefined) {
      done[name] = (done[name] ?? 0) + 1;
      appendFileSync(changeLog, `${new Date().toISOString()} ${name} ${what}\n`);
    }
    if (Date.now() - lastFaultAt > between(10_000, 30_000)) {
      const fault = await injectFault();
      appendFileSync(changeLog, `${new Date().toISOString()} fault ${fault}\n`);
      injected[fault] = (injected[fault] ?? 0) + 1;
      lastFaultAt = Date.now();
    }
    if (Date.now() - lastReport > 60_000) {
      const rows = await rowsOf(app);
      maxRetry = Math.max(maxRetry, ...rows.map((row) => row.retry_count ?? 0));
      const byStatus = {};
      for (const row of rows) byStatus[row.status] = (byStatus[row.status] ?? 0) + 1;
      log(`changes ${JSON.stringify(done)} faults ${JSON.stringify(injected)} rows ${JSON.stringify(byStatus)} max retry ${maxRetry}`);
      lastReport = Date.now();
    }
    await sleep(between(200, 2500));
  }
  await control("DELETE", "/faults");
  const operations = Object.values(done).reduce((sum, n) => sum + n, 0);
  const faultCount = Object.values(injected).reduce((sum, n) => sum + n, 0);
  log(`changes made: ${operations} ${JSON.stringify(done)}`);
  log(`faults injected: ${faultCount} ${JSON.stringify(injected)}`);

  // Quiet: every row ended and the service has had no request for a while.
  const started = Date.now();
  let lastCount = -1;
  let stillSince = Date.now();
  await waitFor(
    async () => {
      const rows = await rowsOf(app);
      const count = requestLines().length;
      if (count !== lastCount) [lastCount, stillSince] = [count, Date.now()];
      return rows.every(settledRow) && Date.now() - stillSince > 10_000;
    },
    { timeout: settleTimeoutMs, interval: 2000, what: "every row to end" },
  ).catch(async (error) => {
    const open = (await rowsOf(app)).filter((row) => !settledRow(row));
    throw new Error(`${error.message}: ${open.length} rows open, e.g. ${JSON.stringify(open.slice(0, 10))}`);
  });
  log(`queue quiet ${((Date.now() - started) / 1000).toFixed(0)} s after the last change`);

  // Nothing may run again: neither a request nor a change of a row.
  const rowsAtQuiet = await rowsOf(app);
  const requestsAtQuiet = requestLines().length;
  await sleep(quietMs);
  const rowsLater = await rowsOf(app);
  const laterRequests = requestLines().slice(requestsAtQuiet);

  const local = localContents();
  const remote = await profile.remoteFiles("sha256");
  const missing = Object.keys(local).filter((file) => remote[file] === undefined);
  const extra = Object.keys(remote).filter((file) => local[file] === undefined);
  const stale = Object.keys(local).filter((file) => remote[file] !== undefined && remote[file] !== local[file]);
  const exhausted = rowsLater.filter((row) => row.status === "failed");
  maxRetry = Math.max(maxRetry, ...rowsLater.map((row) => row.retry_count ?? 0));

  log(`requests to the service: ${JSON.stringify(tally(requestLines()))}`);
  log(`rows: ${rowsLater.length}, max retry count ${maxRetry}, failed for good ${exhausted.length}`);
  for (const row of exhausted) log(`  failed for good: ${row.action} ${row.local_path}: ${row.fail_reason}`);
  log(`local files ${Object.keys(local).length}, on the service ${Object.keys(remote).length}`);
  const problems = [];
  if (missing.length) problems.push(`missing on the service: ${missing.join(", ")}`);
  if (extra.length) problems.push(`on the service but not in the folder: ${extra.join(", ")}`);
  if (stale.length) problems.push(`an older content on the service: ${stale.join(", ")}`);
  if (maxRetry > maxAttempts) problems.push(`a row tried ${maxRetry} times`);
  if (laterRequests.length) problems.push(`requests after the queue was quiet: ${laterRequests.slice(0, 10).join(" | ")}`);
  if (!isDeepStrictEqual(rowsAtQuiet, rowsLater)) problems.push("rows changed after the queue was quiet");
  for (const problem of problems) log(`FAULT ${problem}`);
  log(problems.length ? `soak: ${problems.length} problems` : "soak: the service holds exactly the folder's files; every row ended");
  failed = problems.length > 0;
} catch (error) {
  log(`soak: ${error.stack ?? error}`);
  failed = true;
} finally {
  await app.stop();
  if (failed) log(`kept for a look: ${profile.home} (changes.log: what was done), cloud state ${cloud.state}`);
  else profile.remove();
  cloud.stop();
}
process.exitCode = failed ? 1 : 0;
