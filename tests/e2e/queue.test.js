// The upload queue in the real window, driven by the page's own timers, against the
// local cloud: queued files reach the service and every row ends.
import assert from "node:assert/strict";
import { utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { waitFor } from "./lib/app.js";
import { BackupProfile, sql } from "./lib/backup.js";
import { reachCloud } from "./lib/cloud.js";

const rowsOf = (app, profile) =>
  sql(app, "select", "SELECT filename, action, status, retry_count, fail_reason, remote_file_id FROM uploads WHERE user = $1 ORDER BY id", [
    profile.user,
  ]);

test("a queued file is uploaded after the first beat and its row completes with the remote id", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const profile = await BackupProfile.create(cloud, "queue");
  let app;
  try {
    writeFileSync(path.join(profile.local, "a.txt"), "queued");
    await profile.storeBackup((first) => profile.queueCreate(first, "a.txt"));
    app = await profile.start();

    await waitFor(async () => (await rowsOf(app, profile))[0]?.status === "completed", { interval: 250, what: "the completed row" });
    const [row] = await rowsOf(app, profile);
    assert.deepEqual(await profile.remoteFiles(), { "a.txt": 6 });
    assert.ok(row.remote_file_id > 0);
  } finally {
    await app?.stop();
    cloud.stop();
    profile.remove();
  }
});

// The start-up reset and the runner's first tick run side by side, and the folder scan
// then removes the runner: the row its first tick marked must still be carried out, and
// so must a row that the previous run of the app left "ongoing".
test("rows picked as the app starts are uploaded although the start-up scan removes the runner", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const profile = await BackupProfile.create(cloud, "startup");
  let app;
  try {
    writeFileSync(path.join(profile.local, "a.txt"), "queued before");
    writeFileSync(path.join(profile.local, "c.txt"), "left ongoing");
    await profile.storeBackup(async (first) => {
      await profile.queueCreate(first, "a.txt");
      await profile.queueCreate(first, "c.txt", "ongoing");
    });
    // A file added while the app was closed: the folder counts as changed, so a scan runs at start.
    writeFileSync(path.join(profile.local, "b.txt"), "added while closed");
    const later = Date.now() / 1000 + 60;
    utimesSync(profile.local, later, later);

    app = await profile.start();
    const done = async () => {
      const rows = await rowsOf(app, profile);
      return rows.length === 3 && rows.every((row) => row.status === "completed");
    };
    await waitFor(done, { interval: 500, what: "every row completed" }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await rowsOf(app, profile))}`);
    });
    assert.deepEqual(await profile.remoteFiles(), { "a.txt": 13, "b.txt": 18, "c.txt": 12 });
  } finally {
    await app?.stop();
    cloud.stop();
    profile.remove();
  }
});
