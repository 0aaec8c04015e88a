// Changes made while the app was closed, in the real window with the local cloud: at the
// next start, every file added, changed or deleted anywhere below a backup folder reaches
// the service, which then holds exactly the folder's files again.
import assert from "node:assert/strict";
import { appendFileSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startApp, waitFor } from "./lib/app.js";
import { DB, allCompleted, backupsOf, cloudUser, holds, put, sql } from "./lib/backups.js";
import { reachCloud } from "./lib/cloud.js";

// The second the file system stamps a change made now with.
function fileSystemSecond(dir) {
  const probe = path.join(dir, "clock");
  writeFileSync(probe, "");
  const second = Math.floor(statSync(probe).ctimeMs / 1000);
  rmSync(probe);
  return second;
}

test("files added, changed and deleted in a sub-folder while the app was closed reach the service at the next start", { timeout: 600_000 }, async () => {
  const cloud = reachCloud();
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-closed-"));
  let app;
  try {
    const account = await cloudUser(cloud, "closed");
    const { user } = account;
    const docs = path.join(home, "Docs");
    const { dataHome } = await backupsOf(cloud, account, home, [{ local: docs, remoteName: "Docs" }]);
    put(docs, "top.txt", "top");
    put(docs, "sub/keep.txt", "keep");
    put(docs, "sub/change.txt", "before");
    put(docs, "sub/gone.txt", "gone");
    const start = () => startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile } });

    app = await start();
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    const first = { "top.txt": "top", "sub/keep.txt": "keep", "sub/change.txt": "before", "sub/gone.txt": "gone" };
    await holds(cloud, user, "Docs", first, "the files of the first start");
    await allCompleted(app, user);
    const [{ newest }] = await sql(app, "select", "SELECT max(updated_at) AS newest FROM uploads WHERE user = $1", [user]);
    await app.stop();
    app = undefined;

    // While the app is closed, only the sub-folder changes, later than anything it wrote.
    const written = Date.parse(newest.replace(" ", "T") + "Z") / 1000;
    await waitFor(() => fileSystemSecond(home) > written, { timeout: 10_000, interval: 20, what: "a later second" });
    put(docs, "sub/new.txt", "new");
    appendFileSync(path.join(docs, "sub/change.txt"), " and after");
    rmSync(path.join(docs, "sub/gone.txt"));

    app = await start();
    const next = { "top.txt": "top", "sub/keep.txt": "keep", "sub/change.txt": "before and after", "sub/new.txt": "new" };
    await holds(cloud, user, "Docs", next, "the files after the next start");
  } finally {
    await app?.stop();
    cloud.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
