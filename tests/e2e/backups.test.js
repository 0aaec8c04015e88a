// Backups in the real window with real inotify and the local cloud: whatever arrives in
// a backup folder, under whatever name and by whatever way, ends on the service in that
// backup's own remote folder, and nothing else does.
import assert from "node:assert/strict";
import { closeSync, linkSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, symlinkSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startApp, waitFor } from "./lib/app.js";
import { DB, allCompleted, backupsOf, cloudUser, holds, latin1, put, sql } from "./lib/backups.js";
import { reachCloud } from "./lib/cloud.js";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("every file that arrives in a backup folder reaches that backup's remote folder", { timeout: 600_000 }, async () => {
  const cloud = reachCloud();
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-backups-"));
  let app;
  try {
    const account = await cloudUser(cloud, "arrive");
    const { user } = account;
    // Two backups whose folders share a name: the second's remote folder got the date.
    const a = path.join(home, "a", "Docs");
    const b = path.join(home, "b", "Docs");
    const { dataHome } = await backupsOf(cloud, account, home, [
      { local: a, remoteName: "Docs" },
      { local: b, remoteName: "Docs Dec 4, 2024" },
    ]);
    put(a, "a.txt", "alpha");
    put(a, latin1("café.txt"), "latin-1");
    put(a, latin1("sub\u00ff/inner.txt"), "inner");
    put(a, ".hidden", "not backed up");
    put(a, "~lock", "not backed up");
    put(b, "a.txt", "bravo");
    put(b, "sub/b.txt", "b");

    app = await startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile } });
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    // Names that are not UTF-8 reach the service under their text form.
    const first = { "a.txt": "alpha", "caf\uefe9.txt": "latin-1", "sub\uefff/inner.txt": "inner" };
    await holds(cloud, user, "Docs", first, "the first backup's files");
    await holds(cloud, user, "Docs Dec 4, 2024", { "a.txt": "bravo", "sub/b.txt": "b" }, "the second backup's files");
    await allCompleted(app, user);
    // Only the watchers can upload these: once they are there, both watches run.
    put(a, "probe.txt", "p");
    put(b, "probe.txt", "p");
    await holds(cloud, user, "Docs", { ...first, "probe.txt": "p" }, "the first probe");
    await holds(cloud, user, "Docs Dec 4, 2024", { "a.txt": "bravo", "sub/b.txt": "b", "probe.txt": "p" }, "the second probe");

    // In the first backup: a name that is not UTF-8, a sync tool's temporary renamed into
    // place, an atomic save over a file already uploaded, links, and a folder that comes
    // in while its files are still being written.
    put(a, latin1("newé.txt"), "fresh");
    put(a, ".report.txt.Ab12Cd", "report");
    renameSync(path.join(a, ".report.txt.Ab12Cd"), path.join(a, "report.txt"));
    put(a, ".a.txt.swp", "alpha 2");
    renameSync(path.join(a, ".a.txt.swp"), path.join(a, "a.txt"));
    linkSync(path.join(a, "report.txt"), path.join(a, "hard.txt"));
    symlinkSync("report.txt", path.join(a, "soft.txt"));
    const incoming = path.join(home, "incoming");
    mkdirSync(incoming);
    const names = Array.from({ length: 6 }, (_, i) => `f${i}.bin`);
    const writers = names.map((name) => openSync(path.join(incoming, name), "w"));
    writers.forEach((fd) => writeSync(fd, "part"));
    renameSync(incoming, path.join(a, "incoming"));
    // A writer that keeps going for a few seconds, as a copy of large files does.
    for (let round = 0; round < 40; round++) {
      writers.forEach((fd) => writeSync(fd, "more"));
      await pause(60);
    }
    writers.forEach((fd) => closeSync(fd));
    // In the second backup: a rename and a deletion, which must stay in its own folder.
    renameSync(path.join(b, "a.txt"), path.join(b, "renamed.txt"));
    rmSync(path.join(b, "sub", "b.txt"));

    const whole = "part" + "more".repeat(40);
    await holds(
      cloud,
      user,
      "Docs",
      {
        ...first,
        "a.txt": "alpha 2",
        "probe.txt": "p",
        "new\uefe9.txt": "fresh",
        "report.txt": "report",
        "hard.txt": "report",
        "soft.txt": "report",
        ...Object.fromEntries(names.map((name) => [`incoming/${name}`, whole])),
      },
      "the first backup's arrivals",
    );
    await holds(cloud, user, "Docs Dec 4, 2024", { "renamed.txt": "bravo", "probe.txt": "p" }, "the second backup's changes");
    // Each file that was still being written got one row, for its final state.
    const rows = await sql(app, "select", "SELECT local_path, checksum FROM uploads WHERE local_path GLOB $1", [`${a}/incoming/*`]);
    assert.deepEqual(rows.map((row) => path.basename(row.local_path)).sort(), names);
    for (const row of rows) assert.match(row.checksum, new RegExp(`-${whole.length}$`), row.local_path);
    assert.equal(readFileSync(path.join(a, "soft.txt"), "utf8"), "report");
  } finally {
    await app?.stop();
    cloud.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test("after the system's event queue overflows, every file written meanwhile is queued", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-overflow-"));
  let app;
  try {
    const account = await cloudUser(cloud, "overflow");
    const docs = path.join(home, "Docs");
    const { dataHome } = await backupsOf(cloud, account, home, [{ local: docs, remoteName: "Docs" }]);
    app = await startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile } });
    // The page's calls here may come before the page has loaded the database itself.
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    put(docs, "probe.txt", "p");
    const queued = async (glob) =>
      (await sql(app, "select", "SELECT COUNT(*) AS n FROM uploads WHERE local_path GLOB $1 AND action = 'create'", [glob]))[0].n;
    await waitFor(async () => (await queued(`${docs}/probe.txt`)) === 1, { timeout: 60_000, what: "the watch" });

    // The app held up while far more changes happen than the system keeps events for
    // (three a file: create, modify, close-write), also in a folder made meanwhile.
    const limit = Number(readFileSync("/proc/sys/fs/inotify/max_queued_events", "utf8"));
    const count = Math.ceil(limit / 2);
    process.kill(app.pid, "SIGSTOP");
    try {
      for (let i = 0; i < count; i++) put(docs, `burst/f${i}.txt`, "x");
      mkdirSync(path.join(docs, "burst", "made"));
    } finally {
      process.kill(app.pid, "SIGCONT");
    }
    await waitFor(async () => (await queued(`${docs}/burst/f*`)) === count, {
      timeout: 240_000,
      interval: 1000,
      what: `${count} queued files`,
    });
    put(docs, "burst/made/later.txt", "x");
    await waitFor(async () => (await queued(`${docs}/burst/made/later.txt`)) === 1, { timeout: 60_000, what: "the folder made meanwhile" });
  } finally {
    await app?.stop();
    cloud.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
