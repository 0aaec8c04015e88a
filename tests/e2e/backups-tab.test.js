// The Backups tab in the real window: what keeps moving on it while it is shown.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startApp, waitFor, writeSignedInSettings } from "./lib/app.js";

const DB = "sqlite:qsdbnew.sqlite";
const USER = "dot";

// Every running animation of the page: whether it belongs to an active backup's dot,
// whether it runs without end, and the properties its keyframes change.
const runningAnimations = (app) =>
  app.script(`return document.getAnimations().filter((a) => a.playState === "running").map((a) => ({
    dot: a.effect.target?.closest("[data-testid=active-dot]") != null,
    endless: a.effect.getTiming().iterations === Infinity,
    properties: [...new Set(a.effect.getKeyframes().flatMap(Object.keys))]
      .filter((key) => !["offset", "computedOffset", "easing", "composite"].includes(key))
      .sort(),
  }))`);

test("only the active backups' dots move, each pulsing without end in transform and opacity alone", async () => {
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-backups-"));
  let app;
  try {
    writeSignedInSettings(path.join(home, "data"), USER);
    app = await startApp({ env: { XDG_DATA_HOME: path.join(home, "data") } });
    const sql = async (query, values) => {
      const reply = await app.invoke("plugin:sql|execute", { db: DB, query, values });
      assert.equal(reply.err, undefined, reply.err);
      return reply.ok;
    };
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    for (const [title, status] of [["Docs", "active"], ["Photos", "inactive"], ["Music", "active"]]) {
      const folder = path.join(home, title);
      mkdirSync(folder);
      const [, infoId] = await sql("INSERT INTO sync_info (title, description, user, status) VALUES ($1, '', $2, $3)", [title, USER, status]);
      await sql("INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, 1, $2, $3, $4)", [folder, `/${title}`, infoId, USER]);
    }
    // The list was read before the rows existed.
    await app.script("location.reload()");
    await waitFor(async () => (await app.script("return document.querySelectorAll('[data-testid=backup-row]').length")) === 3, {
      what: "the three backups",
    });

    // Animations of the page's start (toasts, overlays) may still be ending.
    let seen;
    await waitFor(async () => (seen = await runningAnimations(app)).every((animation) => animation.dot), {
      what: "the page to settle",
    }).catch(() => undefined);
    // The compositor animates these two without repainting the page for each frame.
    const pulse = { dot: true, endless: true, properties: ["opacity", "transform"] };
    assert.deepEqual(seen, [pulse, pulse]);
  } finally {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
