// One app per app folder, in the real window: starting the program again while it
// runs hidden (the window's close button only hides it) brings its window back and
// ends, touching nothing in the folder; the running app goes on backing up.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { APP_ID, CONDITION_TIMEOUT_MS, appBinary, isRunning, startApp, waitFor } from "./lib/app.js";
import { backupsOf, cloudUser, holds, put } from "./lib/backups.js";
import { reachCloud } from "./lib/cloud.js";

// Starts the program as a desktop entry or the start at login would, beside the running
// app (same folders, display and session bus); resolves with its exit code and its log.
// One still running after the wait is ended, and says so.
async function startAgain(app, args) {
  const child = spawn(appBinary(), args, { env: { ...process.env, ...app.env }, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, log })));
  const waited = await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, CONDITION_TIMEOUT_MS))]);
  if (waited) return waited;
  child.kill("SIGKILL");
  await ended;
  return { stillRunning: true, log };
}

test("a second start shows the hidden window of the running app and ends; the backups go on", { timeout: 600_000 }, async () => {
  const cloud = reachCloud();
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-again-"));
  let app;
  try {
    const account = await cloudUser(cloud, "again");
    const docs = path.join(home, "Docs");
    const { dataHome } = await backupsOf(cloud, account, home, [{ local: docs, remoteName: "Docs" }]);
    put(docs, "first.txt", "first");
    app = await startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile } });
    await holds(cloud, account.user, "Docs", { "first.txt": "first" }, "the file of the first start");

    await app.requestClose();
    await waitFor(async () => !(await app.windowShown()), { what: "the window to hide" });
    // A save of the running app under way: its temporary file beside the settings.
    const saving = path.join(dataHome, APP_ID, ".settings.dat.tmp-Ab12Cd");
    writeFileSync(saving, "half written", { mode: 0o600 });

    for (const args of [["--quiet"], []]) {
      const again = await startAgain(app, args);
      assert.deepEqual(again, { code: 0, signal: null, log: "" }, `the start with [${args}]`);
      await waitFor(() => app.windowShown(), { what: `the window shown again by the start with [${args}]` });
      await app.requestClose();
      await waitFor(async () => !(await app.windowShown()), { what: "the window to hide again" });
    }
    assert.ok(isRunning(app.pid));
    assert.ok(existsSync(saving), "the second start removed nothing of the running app's");

    put(docs, "second.txt", "second");
    await holds(cloud, account.user, "Docs", { "first.txt": "first", "second.txt": "second" }, "the file added after the second starts");
  } finally {
    await app?.stop();
    cloud.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
