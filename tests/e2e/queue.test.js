// The upload queue in the real window, driven by the page's own timers, against the
// local cloud: queued files reach the service and every row ends.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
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
