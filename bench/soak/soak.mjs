// Soak of the whole backup path in the real app window: the folder watchers, the queue,
// the item runs and the local cloud. Three backups: Docs, Docs/Sub (a backup of its own
// inside the first, with its own remote folder) and Other. A driver makes random changes
// in them (creates, edits, renames, moves within and between backups, new, moved and
// removed folders, deletes, big files that take a while; chains of renames, swaps and
// moves into folders removed at once, all faster than the watcher; hundreds of files
// dropped in at once), makes folders unreadable for a while, restarts the app now and
// then with changes made while it is closed, and arms failures of the service (single
// 5xx answers, cut uploads, expired tokens, folder creates refused where the app makes
// folders, outages of tens of seconds). At the end the failures are disarmed and, once
// the queue is quiet, the service must hold exactly each backup folder's files (paths and
// contents) in that backup's remote folder, no row may be left "ongoing", queued or
// failed with attempts left, and nothing may be tried again afterwards.
// Run through bench/run-soak.sh. usage: node bench/soak/soak.mjs [minutes] [seed]
import { chmodSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import { backupSpecs, count, log, maxAttempts, openWorld, sleep, walkTree } from "./world.mjs";

const minutes = Number(process.argv[2] ?? 30);
const seed = Number(process.argv[3] ?? Math.floor(Math.random() * 2 ** 31));
const quietMs = 60_000; // how long nothing may happen once the queue is done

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

const world = await openWorld("soak");
const { user, at, note, control } = world;
// The driver changes the trees of the two top folders.
const tops = ["Docs", "Other"];
// A backup's own folder is never moved or removed by the driver.
const fixed = new Set(backupSpecs.map((backup) => backup.local));

// ---- the local trees ------------------------------------------------------------------

const inFolder = (folder, name) => `${folder}/${name}`;
const parentOf = (relative) => path.posix.dirname(relative);
const depth = (relative) => relative.split("/").length;
const isBelow = (relative, folder) => relative.startsWith(`${folder}/`);

// Files and folders below the top folders, as paths relative to the world's home.
function walk() {
  const tree = { files: [], folders: [] };
  for (const top of tops) walkTree(at(top), top, tree);
  return tree;
}

let named = 0;
const newName = (stem, extension = "") => `${stem}${++named}${extension}`;

function content(bigChance = 0.03) {
  // Mostly small files; now and then one big enough that its upload takes a while.
  const size = random() < bigChance ? between(5, 30) * 1024 * 1024 : between(0, 64 * 1024);
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4096) bytes[i] = Math.floor(random() * 256);
  return Buffer.concat([Buffer.from(`${seed}-${named}-${size}\n`), bytes]);
}

// Folders made unreadable for a while: path → the time to make it readable again.
const locked = new Map();
// Folders of files dropped in at once: path → until when they stay, so that their long
// queue meets the other changes.
const dropped = new Map();
const held = () => [...locked.keys(), ...[...dropped].filter(([, until]) => Date.now() < until).map(([folder]) => folder)];
// Whether the driver may move or remove the folder: not a backup's own folder, and nothing
// held in it (an unreadable one is made readable again where it was made unreadable).
const movable = (folder) => !fixed.has(folder) && !held().some((h) => h === folder || isBelow(h, folder));
const taken = (relative) => {
  const { files, folders } = walk();
  return files.includes(relative) || folders.includes(relative);
};

// A folder that may take new things: not too deep.
const roomy = (folders) => folders.filter((folder) => depth(folder) < 5);

// Each change answers what it did, or undefined when the trees offer nothing for it.
const changes = {
  create({ folders }) {
    const file = inFolder(pick(folders), newName("file", ".txt"));
    writeFileSync(at(file), content());
    return file;
  },
  edit({ files }) {
    const file = pick(files);
    if (!file) return undefined;
    writeFileSync(at(file), content());
    return file;
  },
  renameFile({ files }) {
    const file = pick(files);
    if (!file) return undefined;
    const to = inFolder(parentOf(file), newName("renamed", ".txt"));
    renameSync(at(file), at(to));
    return `${file} -> ${to}`;
  },
  // Also between the backups, and into or out of the one inside another.
  moveFile({ files, folders }) {
    const file = pick(files);
    if (!file) return undefined;
    const to = inFolder(pick(folders), path.posix.basename(file));
    if (to === file || taken(to)) return undefined;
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
    const folder = inFolder(pick(roomy(folders)), newName("dir"));
    mkdirSync(at(folder));
    for (let i = between(0, 3); i > 0; i--) writeFileSync(at(inFolder(folder, newName("inner", ".txt"))), content());
    return folder;
  },
  moveFolder({ folders }) {
    const folder = pick(folders.filter(movable));
    if (!folder) return undefined;
    const targets = roomy(folders).filter((to) => to !== folder && !isBelow(to, folder));
    const to = inFolder(pick(targets), random() < 0.5 ? path.posix.basename(folder) : newName("moved"));
    if (to === folder || taken(to)) return undefined;
    renameSync(at(folder), at(to));
    return `${folder} -> ${to}`;
  },
  removeFolder({ folders }) {
    const folder = pick(folders.filter(movable));
    if (!folder) return undefined;
    rmSync(at(folder), { recursive: true });
    return folder;
  },
  deleteFile({ files }) {
    const file = pick(files);
    if (!file) return undefined;
    rmSync(at(file));
    return file;
  },

  // ---- faster than the watcher: each of these is done within a millisecond or so ----

  // A → B → C, or A → B → A, the last step possibly into another folder.
  renameChain({ files, folders }) {
    const file = pick(files);
    if (!file) return undefined;
    const middle = inFolder(parentOf(file), newName("step", ".txt"));
    const back = random() < 0.25;
    const last = back ? file : inFolder(random() < 0.5 ? parentOf(file) : pick(folders), newName("chained", ".txt"));
    renameSync(at(file), at(middle));
    renameSync(at(middle), at(last));
    return `${file} -> ${middle} -> ${last}`;
  },
  folderChain({ folders }) {
    const folder = pick(folders.filter(movable));
    if (!folder) return undefined;
    const middle = inFolder(parentOf(folder), newName("stepdir"));
    const targets = roomy(folders).filter((to) => to !== folder && !isBelow(to, folder));
    const last = inFolder(random() < 0.5 ? parentOf(folder) : pick(targets), newName("chaineddir"));
    renameSync(at(folder), at(middle));
    renameSync(at(middle), at(last));
    return `${folder} -> ${middle} -> ${last}`;
  },
  // Two files trade names through a third.
  swapFiles({ files }) {
    const [a, b] = [pick(files), pick(files)];
    if (!a || !b || a === b) return undefined;
    const spare = inFolder(parentOf(a), newName("swap", ".txt"));
    renameSync(at(a), at(spare));
    renameSync(at(b), at(a));
    renameSync(at(spare), at(b));
    return `${a} <-> ${b} (through ${spare})`;
  },
  // A file moved into a folder that is removed at once or a moment later.
  async moveIntoRemoved({ files, folders }) {
    const folder = pick(folders.filter(movable));
    const file = pick(files.filter((f) => !isBelow(f, folder ?? "")));
    if (!folder || !file) return undefined;
    const to = inFolder(folder, path.posix.basename(file));
    if (taken(to)) return undefined;
    const wait = random() < 0.5 ? 0 : between(1, 1500);
    renameSync(at(file), at(to));
    if (wait) await sleep(wait);
    rmSync(at(folder), { recursive: true });
    return `${file} -> ${to}, ${folder} removed after ${wait} ms`;
  },
  // Written, renamed and deleted at once: nothing of it may reach the service.
  createRenameDelete({ folders }) {
    const folder = pick(folders);
    const file = inFolder(folder, newName("brief", ".txt"));
    const renamed = inFolder(folder, newName("briefer", ".txt"));
    writeFileSync(at(file), content(0));
    renameSync(at(file), at(renamed));
    rmSync(at(renamed));
    return `${file} -> ${renamed} -> deleted`;
  },
  // Renamed and written again at once.
  renameThenEdit({ files }) {
    const file = pick(files);
    if (!file) return undefined;
    const to = inFolder(parentOf(file), newName("reedited", ".txt"));
    renameSync(at(file), at(to));
    writeFileSync(at(to), content(0));
    return `${file} -> ${to}, written`;
  },
  // Into a folder (or two) the service does not have yet: the app makes them when the
  // move is refused for its missing target folder.
  moveIntoNewFolder({ files, folders }) {
    const file = pick(files);
    if (!file) return undefined;
    let folder = inFolder(pick(roomy(folders)), newName("fresh"));
    if (random() < 0.3) folder = inFolder(folder, newName("fresher"));
    mkdirSync(at(folder), { recursive: true });
    const to = inFolder(folder, path.posix.basename(file));
    renameSync(at(file), at(to));
    return `${file} -> ${to} (new folder)`;
  },
};

const weights = [
  ["create", 26],
  ["edit", 11],
  ["renameFile", 8],
  ["moveFile", 11],
  ["draftThenRename", 4],
  ["makeFolder", 5],
  ["moveFolder", 4],
  ["removeFolder", 3],
  ["deleteFile", 11],
  ["renameChain", 4],
  ["folderChain", 2],
  ["swapFiles", 1],
  ["moveIntoRemoved", 2],
  ["createRenameDelete", 1],
  ["renameThenEdit", 2],
  ["moveIntoNewFolder", 4],
];
const totalWeight = weights.reduce((sum, [, weight]) => sum + weight, 0);
function pickChange() {
  let left = random() * totalWeight;
  for (const [name, weight] of weights) if ((left -= weight) < 0) return name;
  return weights[0][0];
}

const done = {};
async function change() {
  const name = pickChange();
  const what = await changes[name](walk());
  if (what === undefined) return;
  count(done, name);
  note(`${name} ${what}`);
}

// Hundreds of files at once into one of the backups (mostly the inner or the other one),
// written in place or arriving as one folder moved in from outside.
function dropMany() {
  const top = pick(["Other", "Other", "Docs/Sub", "Docs"]);
  const folder = inFolder(top, newName("drop"));
  const whole = random() < 0.5;
  const staging = whole ? at(newName(".staging")) : at(folder);
  const files = between(100, 400);
  const subfolders = Array.from({ length: between(0, 4) }, () => newName("part"));
  for (const sub of ["", ...subfolders]) mkdirSync(path.join(staging, sub), { recursive: true });
  for (let i = 0; i < files; i++) {
    const sub = pick(["", ...subfolders]);
    writeFileSync(path.join(staging, sub, newName("bulk", ".dat")), content(0).subarray(0, between(16, 8192)));
  }
  if (whole) renameSync(staging, at(folder));
  dropped.set(folder, Date.now() + between(60_000, 240_000));
  count(done, "dropMany");
  note(`dropMany ${folder}: ${files} files in ${subfolders.length + 1} folders${whole ? ", moved in whole" : ", written in place"}`);
}

// A folder that cannot be read (no listing; with mode 0, nothing below it reachable
// either) for 15 s to 2 min. The driver, as root, still changes things in it meanwhile.
function lockFolder() {
  const { folders } = walk();
  const candidates = folders.filter(
    (folder) => (folder === "Docs/Sub" || !fixed.has(folder)) && ![...locked.keys()].some((l) => l === folder || isBelow(folder, l) || isBelow(l, folder)),
  );
  const folder = pick(candidates);
  if (!folder) return;
  const mode = pick([0o000, 0o311]);
  chmodSync(at(folder), mode);
  const forMs = between(15_000, 120_000);
  locked.set(folder, Date.now() + forMs);
  count(done, "unreadable");
  note(`unreadable ${folder} (mode ${mode.toString(8).padStart(3, "0")}) for ${forMs} ms`);
}

function unlockFolders(all = false) {
  for (const [folder, until] of locked) {
    if (!all && Date.now() < until) continue;
    chmodSync(at(folder), 0o755);
    locked.delete(folder);
    note(`readable again ${folder}`);
  }
}

// ---- failures of the service ------------------------------------------------------------

const uploads = { method: "POST", path: "/api/v1/uploads-json" };
const deletes = { method: "DELETE", path: "/api/v1/file-entries/*" };
const moves = { method: "MOVE", path: "/remote.php/dav/files/*" };
const folderCreates = { method: "POST", path: "/api/v1/folders" };
const listings = { method: "GET", path: "/api/v1/drive/file-entries" };
// A single failure that meets no request within a minute lapses rather than piling up.
const once = { count: 1, forMs: 60_000 };

const faults = [
  ["upload 500", () => ({ ...uploads, ...once, status: 500 })],
  ["upload 503", () => ({ ...uploads, ...once, status: 503 })],
  ["upload cut off", () => ({ ...uploads, ...once, drop: true, afterBytes: 300 })],
  ["delete 500", () => ({ ...deletes, ...once, status: 500 })],
  ["move 500", () => ({ ...moves, ...once, status: 500 })],
  ["move 503", () => ({ ...moves, ...once, status: 503 })],
  ["listing 500", () => ({ ...listings, ...once, status: 500 })],
  // The app makes folders only after a move was refused for its missing target folder:
  // the failure waits for that answer and meets the creates that follow it.
  ["folder create 500", () => ({ ...folderCreates, count: between(1, 2), forMs: 180_000, status: 500, after: { ...moves, status: 409 } })],
  ["tokens expired", undefined],
  // Outages that outlast the retries.
  ["service down", () => ({ path: "/*", forMs: between(20, 90) * 1000, status: 503 })],
  ["service unreachable", () => ({ path: "/*", forMs: between(20, 90) * 1000, drop: true })],
  ["uploads down", () => ({ ...uploads, forMs: between(20, 90) * 1000, status: pick([500, 502, 503]) })],
  ["moves down", () => ({ ...moves, forMs: between(20, 90) * 1000, status: pick([500, 503]) })],
  ["deletes down", () => ({ ...deletes, forMs: between(20, 90) * 1000, status: pick([500, 503]) })],
];

// Arms one failure; answers its name and how long it lasts (0 for a single one).
async function injectFault() {
  const [name, make] = pick(faults);
  if (!make) {
    const answer = await control("POST", `/users/${encodeURIComponent(user)}/expire-tokens`);
    if (answer.status >= 300) throw new Error(`cannot arm ${name}: ${answer.status} ${answer.text}`);
    note(`fault ${name}`);
    return { name, lasts: 0 };
  }
  const spec = make();
  if (spec.after) {
    // One waiting at a time: they would meet one row's attempts together.
    const armed = JSON.parse((await control("GET", "/faults")).text).faults;
    if (armed.some((fault) => fault.waiting)) return undefined;
  }
  const answer = await control("POST", "/faults", spec);
  if (answer.status >= 300) throw new Error(`cannot arm ${name}: ${answer.status} ${answer.text}`);
  note(`fault ${name} ${JSON.stringify(spec)}`);
  return { name, lasts: spec.count === undefined ? spec.forMs : 0 };
}

// ---- the service's log ---------------------------------------------------------------------

function tally(lines) {
  const counts = {};
  for (const line of lines) {
    const [, method, target, status] = line.split(" ");
    count(counts, `${method} ${target.split("?")[0].replace(/\/\d+$/, "/{id}").replace(/\/remote\.php\/dav\/files\/.*/, "/remote.php/dav/files/…")} ${status}`);
  }
  return counts;
}

// ---- the run ------------------------------------------------------------------------------

log(`soak: ${minutes} min, seed ${seed}, user ${user}, folders ${world.home} (${backupSpecs.map((b) => b.local).join(", ")})`);
for (const top of [...tops, "Docs/Sub"]) for (let i = 0; i < 5; i++) writeFileSync(at(inFolder(top, newName("file", ".txt"))), content());
let app;
let failed = false;
try {
  app = await world.startApp();
  const injected = {};
  let maxRetry = 0;
  const end = Date.now() + minutes * 60_000;
  let nextFault = Date.now() + between(10_000, 30_000);
  let nextDrop = Date.now() + between(60_000, 180_000);
  let nextLock = Date.now() + between(30_000, 120_000);
  let nextRestart = Date.now() + between(180_000, 420_000);
  let lastReport = Date.now();
  while (Date.now() < end) {
    await change();
    unlockFolders();
    if (Date.now() > nextFault) {
      const fault = await injectFault();
      if (fault) count(injected, fault.name);
      nextFault = Date.now() + (fault?.lasts ?? 0) + between(10_000, 30_000);
    }
    if (Date.now() > nextDrop) {
      dropMany();
      nextDrop = Date.now() + between(120_000, 300_000);
    }
    if (Date.now() > nextLock) {
      if (locked.size < 2) lockFolder();
      nextLock = Date.now() + between(45_000, 180_000);
    }
    if (Date.now() > nextRestart) {
      // Closed for a while, with changes made meanwhile: the start-up scans must find them.
      await app.stop();
      note("app stopped");
      for (let i = between(0, 6); i > 0; i--) await change();
      await sleep(between(1000, 5000));
      app = await world.startApp();
      note("app started");
      count(done, "restart");
      nextRestart = Date.now() + between(180_000, 420_000);
    }
    if (Date.now() - lastReport > 60_000) {
      const rows = await world.rowsOf(app);
      maxRetry = Math.max(maxRetry, ...rows.map((row) => row.retry_count ?? 0));
      const byStatus = {};
      for (const row of rows) count(byStatus, row.status);
      log(`changes ${JSON.stringify(done)} faults ${JSON.stringify(injected)} rows ${JSON.stringify(byStatus)} max retry ${maxRetry}`);
      lastReport = Date.now();
    }
    await sleep(between(200, 2500));
  }
  await control("DELETE", "/faults");
  unlockFolders(true);
  note("end: failures disarmed, every folder readable");
  const operations = Object.values(done).reduce((sum, n) => sum + n, 0);
  const faultCount = Object.values(injected).reduce((sum, n) => sum + n, 0);
  log(`changes made: ${operations} ${JSON.stringify(done)}`);
  log(`faults injected: ${faultCount} ${JSON.stringify(injected)}`);

  const started = Date.now();
  await world.settle(app);
  log(`queue quiet ${((Date.now() - started) / 1000).toFixed(0)} s after the last change`);

  // Nothing may run again: neither a request nor a change of a row.
  const rowsAtQuiet = await world.rowsOf(app);
  const requestsAtQuiet = world.requestLines().length;
  await sleep(quietMs);
  const rowsLater = await world.rowsOf(app);
  const laterRequests = world.requestLines().slice(requestsAtQuiet);

  const exhausted = await world.exhausted(app);
  maxRetry = Math.max(maxRetry, ...rowsLater.map((row) => row.retry_count ?? 0));
  log(`requests to the service: ${JSON.stringify(tally(world.requestLines()))}`);
  log(`rows: ${rowsLater.length}, max retry count ${maxRetry}, failed for good ${exhausted.length}`);
  for (const row of exhausted) log(`  failed for good: ${row}`);

  const problems = await world.differences();
  if (maxRetry > maxAttempts) problems.push(`a row tried ${maxRetry} times`);
  if (laterRequests.length) problems.push(`requests after the queue was quiet: ${laterRequests.slice(0, 10).join(" | ")}`);
  if (!isDeepStrictEqual(rowsAtQuiet, rowsLater)) problems.push("rows changed after the queue was quiet");
  for (const problem of problems) log(`FAULT ${problem}`);
  log(problems.length ? `soak: ${problems.length} problems` : "soak: the service holds exactly the folders' files; every row ended");
  failed = problems.length > 0;
} catch (error) {
  log(`soak: ${error.stack ?? error}`);
  failed = true;
} finally {
  unlockFolders(true);
  await world.close(app, failed);
}
process.exitCode = failed ? 1 : 0;
