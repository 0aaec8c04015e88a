// Idle cost of the app window: memory (PSS summed over the app and every process it
// started: web, network, sandbox helpers) and CPU (cores used by the same processes),
// beside bare web-view windows showing a static page, which run throughout the same run:
//   - the floors: a bare window with the engine's defaults, and one drawn as the app
//     draws: without compositing, on the CPU (WEBKIT_SKIA_ENABLE_CPU_RENDERING=1);
//   - the app on its sign-in page: PSS;
//   - the app signed in (demo / demo-password) with one active backup whose files have
//     all been uploaded: CPU with the window shown on the Backups tab, then hidden
//     (closed to the background): CPU and PSS;
//   - the X server's CPU over the same times, and what the app's window repaints on it
//     while shown (its X damage: area per second, frames, the largest frame's box).
// The app runs as a user starts it (no automation). Run through bench/run-idle.sh,
// which provides the display, the keyring session and the window-close tool.
// usage: node bench/idle/run.mjs [seconds per CPU measurement, default 60]
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { backupsOf, storedFiles } from "../../tests/e2e/lib/backups.js";
import { cloudRequest, reachCloud } from "../../tests/e2e/lib/cloud.js";

const run = promisify(execFile);
const seconds = Number(process.argv[2] ?? 60);
const settleMs = Number(process.env.QS_IDLE_SETTLE_MS ?? 15000);
const FILES = 20;
const TICKS = 100; // clock ticks per second (CLK_TCK on Linux)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- processes -------------------------------------------------------------------

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const close = text.lastIndexOf(")");
    const fields = text.slice(close + 2).split(" ");
    return { comm: text.slice(text.indexOf("(") + 1, close), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return undefined; // ended meanwhile
  }
}

/** `root` and every process below it. */
function tree(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const s = stat(entry);
    if (!s) continue;
    if (!children.has(s.ppid)) children.set(s.ppid, []);
    children.get(s.ppid).push(Number(entry));
  }
  const all = [];
  for (const queue = [root]; queue.length; ) {
    const pid = queue.shift();
    all.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return all;
}

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: kib("Pss"), rss: kib("Rss") };
  } catch {
    return { pss: 0, rss: 0 };
  }
}

/** PSS and RSS in MiB summed over the tree, and each process's PSS. */
function memory(root) {
  let pss = 0;
  let rss = 0;
  const parts = [];
  for (const pid of tree(root)) {
    const m = rollup(pid);
    pss += m.pss;
    rss += m.rss;
    if (m.pss >= 1024) parts.push(`${stat(pid)?.comm ?? pid} ${(m.pss / 1024).toFixed(0)}`);
  }
  return { pss: pss / 1024, rss: rss / 1024, parts: parts.join(", ") };
}

/** CPU ticks used so far by each thread of `pid`, by thread name. */
function threadTicks(pid) {
  const ticks = new Map();
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const s = stat(`${pid}/task/${task}`);
      if (s) ticks.set(`${task}`, s);
    }
  } catch {
    // ended meanwhile
  }
  return ticks;
}

/**
 * Cores used by the tree over `ms` (processes alive at both ends); `parts` names each
 * busy process and, for one above 0.003 cores, its busy threads.
 */
async function cpu(root, ms) {
  const before = new Map(tree(root).map((pid) => [pid, threadTicks(pid)]));
  const start = process.hrtime.bigint();
  await sleep(ms);
  const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  const cores = (ticks) => ticks / TICKS / elapsed;
  let total = 0;
  const parts = [];
  for (const pid of tree(root)) {
    const earlier = before.get(pid);
    if (!earlier) continue;
    const byName = new Map();
    for (const [task, now] of threadTicks(pid)) {
      const used = now.ticks - (earlier.get(task)?.ticks ?? now.ticks);
      byName.set(now.comm, (byName.get(now.comm) ?? 0) + used);
    }
    const used = [...byName.values()].reduce((sum, ticks) => sum + ticks, 0);
    total += used;
    if (used === 0) continue;
    let part = `${stat(pid)?.comm ?? pid} ${cores(used).toFixed(3)}`;
    if (cores(used) > 0.003) {
      const busy = [...byName].filter(([, ticks]) => ticks > 0).sort((x, y) => y[1] - x[1]);
      part += ` [${busy.map(([name, ticks]) => `${name} ${cores(ticks).toFixed(3)}`).join(", ")}]`;
    }
    parts.push(part);
  }
  return { cores: cores(total), parts: parts.join(", ") };
}

// The display's X server: with-driver.sh starts it beside this process.
function xServer() {
  const found = tree(process.ppid).filter((pid) => stat(pid)?.comm === "Xvfb");
  if (found.length !== 1) throw new Error(`expected one X server beside the benchmark, found ${found.length}`);
  return found[0];
}

/** What `window` repaints over `ms`: the damage the X server reports for it. */
async function damage(window, ms) {
  const { stdout } = await run(process.env.QS_DAMAGE_BIN, [window, String(ms / 1000)]);
  return JSON.parse(stdout);
}

function start(binary, args, env) {
  // Its own process group, so the sandbox helpers end with it.
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"], detached: true });
  child.log = [];
  child.stderr.on("data", (chunk) => child.log.push(chunk.toString()));
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
    } catch {
      // already gone
    }
  };
  signal("SIGTERM");
  if ((await Promise.race([ended.then(() => true), sleep(10000)])) !== true) signal("SIGKILL");
  await ended;
}

async function waitFor(check, what, timeout = 120000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(250);
  }
}

async function visibleWindows(pid, title = "Quillsafe") {
  try {
    const { stdout } = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", `^${title}$`]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// ---- the app's data: one account and one backup ----------------------------------

// The demo account signed in, with one active backup of a folder of small files.
// Resolves with the data folder and a check that the cloud holds all the files (the
// start-up scan queues them and the queue uploads them).
async function signedInHome(home, cloud) {
  const user = "demo";
  const password = "demo-password";
  const created = await cloudRequest(cloud.caFile, "POST", "/__control/users", { json: { username: user, password } });
  if (created.status !== 201) throw new Error(`the demo user: ${created.status} ${created.text}`);
  const login = await cloudRequest(cloud.caFile, "POST", "/api/v1/auth/login", { json: { username: user, password, token_name: "linux" } });
  const token = JSON.parse(login.text).user.access_token;
  const local = path.join(home, "Docs");
  const { dataHome } = await backupsOf(cloud, { user, token }, home, [{ local, remoteName: "Docs" }]);
  for (let i = 0; i < FILES; i++) writeFileSync(path.join(local, `file-${i}.txt`), `file ${i}\n`);
  return { dataHome, uploaded: () => Object.keys(storedFiles(cloud, user, "Docs")).length === FILES };
}

// ---- the run ----------------------------------------------------------------------

const work = mkdtempSync(path.join(tmpdir(), "qs-bench-idle-"));
const cloud = reachCloud();
const rows = [];
const row = (name, value, unit) => rows.push([name, value, unit]);
const appEnv = (home) => ({
  XDG_DATA_HOME: path.join(home, "data"),
  XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_CACHE_HOME: path.join(home, "cache"),
  SSL_CERT_FILE: cloud.caFile,
});
const floors = []; // [name, process]
let child;
// The app's memory beside each floor's, read at the same moment: they run side by
// side, so what other programs on the machine share with any of them changes all alike.
function compare(name) {
  const app = memory(child.pid);
  console.error(`${name}: ${app.parts}`);
  row(`${name}: PSS`, app.pss, "MiB");
  for (const [floor, proc] of floors) {
    const bare = memory(proc.pid);
    console.error(`  ${floor}: ${bare.parts}`);
    row(`${name}: over the ${floor}`, app.pss - bare.pss, "MiB");
  }
  return app;
}
try {
  // Below the app's window, so that none covers another.
  for (const [name, args, env] of [
    ["bare window", ["0", "740"], {}],
    ["bare window drawn as the app draws", ["430", "740", "no-compositing"], { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" }],
  ]) {
    const proc = start(process.env.QS_BARE_BIN, args, env);
    floors.push([name, proc]);
    await waitFor(async () => (await visibleWindows(proc.pid, "Bare")).length > 0, `the ${name}`);
  }
  await sleep(settleMs);
  for (const [name, proc] of floors) row(`${name}: PSS (before the app starts)`, memory(proc.pid).pss, "MiB");

  const fresh = path.join(work, "fresh");
  mkdirSync(fresh);
  child = start(process.env.QS_APP_BIN, [], appEnv(fresh));
  await waitFor(async () => (await visibleWindows(child.pid)).length > 0, "the app window");
  await sleep(settleMs);
  compare("sign-in page");
  await stop(child);

  const home = path.join(work, "signed-in");
  mkdirSync(home);
  const { uploaded } = await signedInHome(home, cloud);
  child = start(process.env.QS_APP_BIN, [], appEnv(home));
  await waitFor(async () => (await visibleWindows(child.pid)).length > 0, "the app window");
  await waitFor(uploaded, "the backup's files on the cloud");
  await sleep(settleMs);
  const [window] = await visibleWindows(child.pid);
  const bareCpu = cpu(floors[0][1].pid, seconds * 1000);
  const shownX = cpu(xServer(), seconds * 1000);
  const shownDamage = damage(window, seconds * 1000);
  const shownCpu = await cpu(child.pid, seconds * 1000);
  const repainted = await shownDamage;
  compare("signed in, Backups tab shown");
  await run(process.env.QS_REQUEST_CLOSE_BIN, [window]);
  await waitFor(async () => (await visibleWindows(child.pid)).length === 0, "the window to hide");
  await sleep(settleMs);
  const hiddenX = cpu(xServer(), seconds * 1000);
  const hiddenCpu = await cpu(child.pid, seconds * 1000);
  if (child.exitCode !== null) throw new Error("the app ended while hidden");
  const hidden = compare("signed in, hidden");
  row("signed in, hidden: RSS (summed, shared pages counted in each process)", hidden.rss, "MiB");
  for (const [name, used, x] of [
    ["bare window", await bareCpu],
    ["signed in, Backups tab shown", shownCpu, await shownX],
    ["signed in, hidden", hiddenCpu, await hiddenX],
  ]) {
    console.error(`${name}, CPU: ${used.parts}`);
    row(`${name}: CPU (${seconds} s)`, used.cores, "cores");
    if (!x) continue;
    row(`${name}: X server CPU`, x.cores, "cores");
    row(`${name}: app and X server CPU`, used.cores + x.cores, "cores");
  }
  const { width, height, area } = repainted.largestFrame;
  console.error(`signed in, Backups tab shown, X damage: ${JSON.stringify(repainted)}`);
  row("signed in, Backups tab shown: X damage, area", repainted.area / repainted.seconds, "px/s");
  row("signed in, Backups tab shown: X damage, frames", repainted.frames / repainted.seconds, "frames/s");
  row(`signed in, Backups tab shown: X damage, largest frame (${width}×${height})`, area, "px");
} catch (error) {
  for (const [who, proc] of [...floors, ["app", child]])
    if (proc) console.error(`--- standard error of the ${who}:\n${proc.log.join("").slice(-3000)}`);
  throw error;
} finally {
  if (child) await stop(child);
  for (const [, proc] of floors) await stop(proc);
  cloud.stop();
  rmSync(work, { recursive: true, force: true });
}

console.log("idle app window beside bare web-view windows (PSS in MiB summed over each one's processes; CPU in cores)");
const decimals = { cores: 3, "frames/s": 1 };
for (const [name, value, unit] of rows) console.log(`${name.padEnd(72)}${value.toFixed(decimals[unit] ?? 0).padStart(9)} ${unit}`);
