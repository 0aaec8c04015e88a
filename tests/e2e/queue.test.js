// The upload queue in the real window, driven by the page's own timers, against the
// local cloud: queued files reach the service and every row ends.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { By } from "selenium-webdriver";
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

// Failures of the service: a refused DELETE is tried again, after a pause, until the copy
// is gone; a MOVE refused every time is counted up to the retry limit (the pauses between
// attempts, 30 s and 2 min, outlast a short outage), keeps its failure in the history, and
// the file goes up at its new place instead, while the old place goes. Once every row has
// ended the Uploads view lists none of them.
test("a failed delete is tried again, and a move refused every time ends in an upload at the new place", { timeout: 480_000 }, async () => {
  const cloud = reachCloud();
  const profile = await BackupProfile.create(cloud, "faults");
  const requests = (method) =>
    readFileSync(path.join(cloud.state, "local-cloud.log"), "utf8")
      .split("\n")
      .filter((line) => line.includes(` ${method} `));
  let app;
  const waitRemote = (expected, timeout = 120_000) =>
    waitFor(async () => isDeepStrictEqual(await profile.remoteFiles(), expected), { timeout, interval: 500, what: "the service's files" }).catch(
      async (error) => {
        throw new Error(`${error.message}: ${JSON.stringify(await profile.remoteFiles())} ${JSON.stringify(await rowsOf(app, profile))}`);
      },
    );
  try {
    writeFileSync(path.join(profile.local, "a.txt"), "a");
    writeFileSync(path.join(profile.local, "b.txt"), "bb");
    await profile.storeBackup();
    app = await profile.start();
    await waitRemote({ "a.txt": 1, "b.txt": 2 });

    const deletesBefore = requests("DELETE").length;
    await profile.fault({ method: "DELETE", path: "/api/v1/file-entries/*", status: 500 });
    rmSync(path.join(profile.local, "a.txt"));
    await waitRemote({ "b.txt": 2 });
    assert.deepEqual(
      requests("DELETE")
        .slice(deletesBefore)
        .map((line) => line.split(" ").at(-1)),
      ["500", "200"],
    );

    const movesBefore = requests("MOVE").length;
    await profile.fault({ method: "MOVE", path: `/remote.php/dav/files/${profile.user}/*`, status: 500, count: 3 });
    renameSync(path.join(profile.local, "b.txt"), path.join(profile.local, "c.txt"));
    const move = await waitFor(
      async () => (await rowsOf(app, profile)).find((row) => row.action === "move" && row.status === "failed" && row.retry_count === 3),
      { timeout: 300_000, interval: 500, what: "the move to fail three times" },
    );
    assert.equal(move.fail_reason, "Error: Invalid response: 500 Internal Server Error");
    await waitRemote({ "c.txt": 2 });
    writeFileSync(path.join(profile.local, "d.txt"), "ddd");
    await waitRemote({ "c.txt": 2, "d.txt": 3 });
    const open = async () => (await rowsOf(app, profile)).filter((row) => row.status !== "completed" && !(row.status === "failed" && row.retry_count >= 3));
    await waitFor(async () => (await open()).length === 0, { what: "every row to end" }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await open())}`);
    });
    assert.equal(requests("MOVE").length - movesBefore, 3);

    await app.driver.findElement(By.xpath("//*[@role='tab' and normalize-space()='Uploads']")).click();
    await waitFor(async () => (await app.script("return document.body.innerText")).includes("No actions in queue"), {
      what: "an empty list of rows in process",
    });
  } finally {
    await app?.stop();
    cloud.stop();
    profile.remove();
  }
});
