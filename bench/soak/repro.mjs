// The soak's findings made small: each scenario is a short script of file changes and
// service failures on the soak's three backups (Docs, Docs/Sub inside it, Other) in the
// real app. Its files are first backed up; then the script runs, and once every row has
// ended the service must hold exactly each backup folder's files, as at the end of a soak.
// Prints one line per scenario; exits non-zero when one ends with a problem.
// Run through bench/run-soak.sh: bench/run-soak.sh repro [scenario...] (all by default).
import { chmodSync, mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { log, openWorld, sleep } from "./world.mjs";

// How long the queue must be still at the end: longer than the watcher waits for the
// other half of a rename before it counts the old name as gone.
const endStillMs = 15_000;

// Each scenario: `files` written before the app starts (path → text), then `run` with the
// file operations bound to the world's folders.
const scenarios = {
  "file-rename-chain": {
    files: { "Docs/a.txt": "a" },
    async run({ mv }) {
      mv("Docs/a.txt", "Docs/b.txt");
      mv("Docs/b.txt", "Docs/c.txt");
    },
  },
  "file-rename-and-back": {
    files: { "Docs/a.txt": "a" },
    async run({ mv }) {
      mv("Docs/a.txt", "Docs/b.txt");
      mv("Docs/b.txt", "Docs/a.txt");
    },
  },
  "folder-rename-chain": {
    files: { "Docs/d/x.txt": "x", "Docs/d/y.txt": "y" },
    async run({ mv }) {
      mv("Docs/d", "Docs/e");
      mv("Docs/e", "Docs/f");
    },
  },
  "swap": {
    files: { "Other/a.txt": "a", "Other/b.txt": "b" },
    async run({ mv }) {
      mv("Other/a.txt", "Other/s.txt");
      mv("Other/b.txt", "Other/a.txt");
      mv("Other/s.txt", "Other/b.txt");
    },
  },
  "move-into-folder-removed-at-once": {
    files: { "Other/x.txt": "x", "Other/d/keep.txt": "k" },
    async run({ mv, rm }) {
      mv("Other/x.txt", "Other/d/x.txt");
      rm("Other/d");
    },
  },
  "move-into-folder-removed-a-second-later": {
    files: { "Other/x.txt": "x", "Other/d/keep.txt": "k" },
    async run({ mv, rm }) {
      mv("Other/x.txt", "Other/d/x.txt");
      await sleep(1000);
      rm("Other/d");
    },
  },
  "move-refused-then-folder-removed": {
    files: { "Other/x.txt": "x", "Other/d/keep.txt": "k" },
    async run({ mv, rm, fault }) {
      await fault({ method: "MOVE", path: "/remote.php/dav/files/*", status: 503, count: 1, forMs: 60_000 });
      mv("Other/x.txt", "Other/d/x.txt");
      await sleep(2000);
      rm("Other/d");
    },
  },
  "move-behind-a-long-queue-then-folder-removed": {
    files: { "Docs/x.txt": "x", "Docs/d/keep.txt": "k" },
    async run({ write, mkdir, mv, rm }) {
      mkdir("Other/bulk");
      for (let i = 0; i < 100; i++) write(`Other/bulk/${i}.txt`, `${i}`);
      mv("Docs/x.txt", "Docs/d/x.txt");
      await sleep(2000);
      rm("Docs/d");
    },
  },
  "folder-moved-out-of-all-backups": {
    files: { "Other/d/x.txt": "x" },
    async run({ mkdir, mv }) {
      mkdir("outside");
      mv("Other/d", "outside/d");
    },
  },
  "folder-moved-to-another-backup": {
    files: { "Other/d/x.txt": "x" },
    async run({ mv }) {
      mv("Other/d", "Docs/d");
    },
  },
  "upload-tries-spent-while-folder-unreadable": {
    files: { "Other/u/old.txt": "o" },
    async run({ write, mkdir, chmod, attempts }) {
      mkdir("Other/bulk");
      for (let i = 0; i < 30; i++) write(`Other/bulk/${i}.txt`, `${i}`);
      write("Other/u/new.txt", "n");
      await sleep(1000);
      chmod("Other/u", 0o000);
      await attempts("Other/u/new.txt", 3);
      chmod("Other/u", 0o755);
      await sleep(20_000);
    },
  },
  "move-into-new-folder-while-folder-creates-fail": {
    files: { "Other/x.txt": "x" },
    async run({ mv, mkdir, fault }) {
      await fault({ method: "POST", path: "/api/v1/folders", status: 500, count: 3, forMs: 120_000, after: { method: "MOVE", path: "/remote.php/dav/files/*", status: 409 } });
      mkdir("Other/n");
      mv("Other/x.txt", "Other/n/x.txt");
    },
  },
  "outage-longer-than-the-retries": {
    files: { "Other/old.txt": "o", "Other/gone.txt": "g" },
    async run({ write, mv, rm, fault }) {
      await fault({ path: "/*", status: 503, forMs: 45_000 });
      write("Other/new.txt", "n");
      mv("Other/old.txt", "Other/moved.txt");
      rm("Other/gone.txt");
      await sleep(50_000);
    },
  },
  "outage-across-a-restart": {
    files: { "Other/old.txt": "o" },
    async run({ write, fault, attempts, restart }) {
      await fault({ path: "/*", drop: true, forMs: 45_000 });
      write("Other/new.txt", "n");
      await attempts("Other/new.txt", 2);
      await fault({ path: "/*", status: 503, forMs: 30_000 });
      await restart(() => {});
      await sleep(35_000);
    },
  },
  "file-written-in-unreadable-folder": {
    files: { "Other/u/old.txt": "o" },
    async run({ write, chmod }) {
      chmod("Other/u", 0o000);
      write("Other/u/new.txt", "n");
      await sleep(5000);
      chmod("Other/u", 0o755);
    },
  },
  "folder-made-in-unreadable-folder": {
    files: { "Other/u/old.txt": "o" },
    async run({ write, mkdir, chmod }) {
      chmod("Other/u", 0o000);
      mkdir("Other/u/n");
      write("Other/u/n/new.txt", "n");
      await sleep(5000);
      chmod("Other/u", 0o755);
    },
  },
  "unreadable-folder-at-start": {
    files: { "Other/u/old.txt": "o", "Docs/Sub/u/old.txt": "o" },
    async run({ chmod, restart }) {
      await restart(() => {
        chmod("Other/u", 0o000);
        chmod("Docs/Sub", 0o311);
      });
      await sleep(15_000);
      chmod("Other/u", 0o755);
      chmod("Docs/Sub", 0o755);
    },
  },
  "unreadable-folder-at-start-hides-changes-while-closed": {
    files: { "Docs/u/a.txt": "a", "Other/old.txt": "o", "Other/u/a.txt": "a" },
    async run({ write, rm, chmod, restart }) {
      await restart(() => {
        write("Other/new.txt", "n");
        rm("Other/old.txt");
        write("Other/u/b.txt", "b");
        chmod("Docs/u", 0o000);
      });
      await sleep(15_000);
      chmod("Docs/u", 0o755);
    },
  },
  "backup-folder-unreadable-at-start": {
    files: { "Other/a.txt": "a", "Other/b.txt": "b" },
    async run({ write, mv, rm, chmod, restart }) {
      await restart(() => chmod("Other", 0o000));
      mv("Other/a.txt", "Other/c.txt");
      write("Other/d.txt", "d");
      rm("Other/b.txt");
      await sleep(20_000);
      chmod("Other", 0o755);
      await sleep(60_000);
    },
  },
  "moved-out-of-inner-backup": {
    files: { "Docs/Sub/x.txt": "x" },
    async run({ mv }) {
      mv("Docs/Sub/x.txt", "Docs/x.txt");
    },
  },
  "moved-into-inner-backup": {
    files: { "Docs/x.txt": "x" },
    async run({ mv }) {
      mv("Docs/x.txt", "Docs/Sub/x.txt");
    },
  },
  "file-then-its-folder-renamed-at-once": {
    files: { "Other/d/x.txt": "x" },
    async run({ mv }) {
      mv("Other/d/x.txt", "Other/d/y.txt");
      mv("Other/d", "Other/e");
    },
  },
  "renamed-in-inner-backup": {
    files: { "Docs/Sub/d/x.txt": "x" },
    async run({ mv }) {
      mv("Docs/Sub/d/x.txt", "Docs/Sub/d/y.txt");
      await sleep(2000);
      mv("Docs/Sub/d", "Docs/Sub/e");
    },
  },
  "folder-moved-out-of-inner-backup-then-restart": {
    files: { "Docs/Sub/d/x.txt": "x" },
    async run({ mv, restart }) {
      mv("Docs/Sub/d", "Docs/d");
      await sleep(3000);
      await restart(() => {});
    },
  },
  "inner-deletion-then-folder-moved-out-then-restart": {
    files: { "Docs/Sub/d/x.txt": "x", "Docs/Sub/d/y.txt": "y" },
    async run({ write, mkdir, mv, rm, restart }) {
      mkdir("Other/bulk");
      for (let i = 0; i < 60; i++) write(`Other/bulk/${i}.txt`, `${i}`);
      rm("Docs/Sub/d/x.txt");
      await sleep(1000);
      mv("Docs/Sub/d", "Docs/d");
      await sleep(3000);
      await restart(() => {});
    },
  },
  "big-folder-removed-then-restart": {
    files: Object.fromEntries(Array.from({ length: 150 }, (_, i) => [`Other/big/${i}.txt`, `${i}`])),
    async run({ rm, restart }) {
      rm("Other/big");
      await sleep(5000);
      await restart(() => {});
    },
  },
  "big-folder-in-inner-backup-removed": {
    files: Object.fromEntries(Array.from({ length: 150 }, (_, i) => [`Docs/Sub/big/${i}.txt`, `${i}`])),
    async run({ rm }) {
      rm("Docs/Sub/big");
    },
  },
  "inner-backup-changed-while-closed": {
    files: { "Docs/Sub/x.txt": "x", "Docs/Sub/y.txt": "y" },
    async run({ mv, rm, restart }) {
      await restart(() => {
        mv("Docs/Sub/x.txt", "Docs/Sub/z.txt");
        rm("Docs/Sub/y.txt");
      });
    },
  },
};

async function play(name, scenario) {
  const world = await openWorld("repro");
  const at = world.at;
  let app;
  let failed = true;
  const ops = {
    write: (relative, text) => {
      writeFileSync(at(relative), text);
      world.note(`write ${relative}`);
    },
    mkdir: (relative) => {
      mkdirSync(at(relative), { recursive: true });
      world.note(`mkdir ${relative}`);
    },
    mv: (from, to) => {
      renameSync(at(from), at(to));
      world.note(`mv ${from} -> ${to}`);
    },
    rm: (relative) => {
      rmSync(at(relative), { recursive: true });
      world.note(`rm ${relative}`);
    },
    chmod: (relative, mode) => {
      chmodSync(at(relative), mode);
      world.note(`chmod ${mode.toString(8).padStart(3, "0")} ${relative}`);
    },
    fault: (spec) => world.fault(spec),
    // Waits until the upload of the file has been tried `count` times.
    async attempts(relative, count) {
      for (const end = Date.now() + 10 * 60_000; Date.now() < end; await sleep(1000)) {
        const rows = await world.rowsOf(app);
        if (rows.some((row) => row.local_path === at(relative) && row.action === "create" && row.retry_count >= count)) return;
      }
      throw new Error(`the upload of ${relative} was not tried ${count} times within 10 minutes`);
    },
    // Stops the app, makes `changes` while it is closed, and starts it again.
    async restart(changes) {
      await app.stop();
      world.note("app stopped");
      await changes();
      app = await world.startApp();
      world.note("app started");
    },
  };
  try {
    for (const [relative, text] of Object.entries(scenario.files)) {
      mkdirSync(path.dirname(at(relative)), { recursive: true });
      writeFileSync(at(relative), text);
    }
    app = await world.startApp();
    await world.settle(app, { stillMs: 3000 });
    const before = await world.differences();
    if (before.length) throw new Error(`not backed up before the scenario: ${before.join("; ")}`);
    await scenario.run(ops);
    await world.control("DELETE", "/faults");
    await world.settle(app, { stillMs: endStillMs });
    const problems = await world.differences();
    const exhausted = (await world.exhausted(app)).map((row) => ` (failed for good: ${row})`).join("");
    log(`${name}: ${problems.length ? `FAULT ${problems.join("; ")}` : "ok"}${exhausted}`);
    failed = problems.length > 0;
  } catch (error) {
    log(`${name}: ${error.stack ?? error}`);
  } finally {
    await world.close(app, failed);
  }
  return !failed;
}

const asked = process.argv.slice(2);
for (const name of asked) if (!scenarios[name]) throw new Error(`no scenario ${name}; there are: ${Object.keys(scenarios).join(", ")}`);
let allPassed = true;
for (const name of asked.length ? asked : Object.keys(scenarios)) allPassed = (await play(name, scenarios[name])) && allPassed;
process.exitCode = allPassed ? 0 : 1;
