// The upload queue in the real window, driven by the page's own timers, against the
// local cloud: queued files reach the service and every row ends.
import assert from "node:assert/strict";
import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { waitFor } from "./lib/app.js";
import { BackupProfile, sql } from "./lib/backup.js";
import { reachCloud } from "./lib/cloud.js";

const rowsOf = (app, profile) =>
  sql(app, "select", "SELECT filename, action, status, retry_count, fail_reason, remote_file_id FROM uploads WHERE user = $1 ORDER BY id", [
    profile.user,
  ]);

// At start the runner's first tick marks the queued row "ongoing" beside the start-up
// reset, and the start-up scan then removes that runner before its first beat: the
// runner mounted after the scan must still carry the row out.
test("a row queued before the app starts is uploaded after the start-up scan replaced the runner that picked it", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const profile = await BackupProfile.create(cloud, "queue");
  let app;
  try {
    writeFileSync(path.join(profile.local, "a.txt"), "queued");
    await profile.storeBackup((db) => profile.queueCreate(db, "a.txt"));
    app = await profile.start();

    await waitFor(async () => (await rowsOf(app, profile))[0]?.status === "completed", { interval: 250, what: "the completed row" }).catch(
      async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await rowsOf(app, profile))}`);
      },
    );
    const [row] = await rowsOf(app, profile);
    assert.deepEqual(await profile.remoteFiles(), { "a.txt": 6 });
    assert.ok(row.remote_file_id > 0);
  } finally {
    await app?.stop();
    cloud.stop();
    profile.remove();
  }
});

// Changes in the watched folder that used to leave rows looping or dropped: a move into a
// folder the service does not have yet, a file renamed before it ever went up, and a
// folder removed with its files.
test("moves into a new folder, renames of files never uploaded and removed folders all end on the service", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const profile = await BackupProfile.create(cloud, "changes");
  let app;
  const settled = (expected) => async () => {
    const rows = await rowsOf(app, profile);
    const files = await profile.remoteFiles();
    return isDeepStrictEqual(files, expected) && rows.every((row) => row.status === "completed");
  };
  const waitSettled = (expected) =>
    waitFor(settled(expected), { timeout: 120_000, interval: 500, what: "the service to hold the folder's files" }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await profile.remoteFiles())} ${JSON.stringify(await rowsOf(app, profile))}`);
    });
  try {
    writeFileSync(path.join(profile.local, "existing.txt"), "e");
    mkdirSync(path.join(profile.local, "sub"));
    writeFileSync(path.join(profile.local, "sub", "one.txt"), "1");
    writeFileSync(path.join(profile.local, "sub", "two.txt"), "22");
    // Empty, so the service never gets it from the scan. (Made just before the move, the
    // folder may not be watched yet when the file arrives in it: a watcher matter.)
    mkdirSync(path.join(profile.local, "newdir"));
    await profile.storeBackup();
    app = await profile.start();
    // The start-up scan queues the folder's files.
    await waitSettled({ "existing.txt": 1, "sub/one.txt": 1, "sub/two.txt": 2 });

    renameSync(path.join(profile.local, "existing.txt"), path.join(profile.local, "newdir", "existing.txt"));
    writeFileSync(path.join(profile.local, "draft.txt"), "draft");
    renameSync(path.join(profile.local, "draft.txt"), path.join(profile.local, "final.txt"));
    rmSync(path.join(profile.local, "sub"), { recursive: true });

    await waitSettled({ "final.txt": 5, "newdir/existing.txt": 1 });
  } finally {
    await app?.stop();
    cloud.stop();
    profile.remove();
  }
});
