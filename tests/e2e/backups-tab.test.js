// The Backups tab in the real window: what keeps moving on it while it is shown.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startApp, waitFor, writeSignedInSettings } from "./lib/app.js";

const run = promisify(execFile);
const DB = "sqlite:qsdbnew.sqlite";
const USER = "dot";

// How many pixels around the first dot's centre, outside the dot itself, differ from the
// background, as the X server shows the window (the engine's own snapshot would not show
// what the window failed to repaint). The ring reaches 12 px from the centre.
async function ringPixels(app, window) {
  const { x, y } = await app.script(`const r = document.querySelector("[data-testid=active-dot]").getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`);
  const half = 14;
  const { stdout } = await run("import", ["-window", window, "-crop", `${2 * half}x${2 * half}+${x - half}+${y - half}`, "txt:-"]);
  const pixels = stdout.split("\n").flatMap((line) => {
    const found = /^(\d+),(\d+):.*(#[0-9A-F]{6})/i.exec(line);
    return found ? [{ dx: Number(found[1]) - half, dy: Number(found[2]) - half, colour: found[3] }] : [];
  });
  const background = pixels[0].colour; // a corner, beyond the ring's reach
  return pixels.filter(({ dx, dy, colour }) => Math.hypot(dx + 0.5, dy + 0.5) > 7.5 && colour !== background).length;
}

// Every running animation of the page: whether it belongs to an active backup's dot,
// whether it runs without end and moves in steps, and the properties its keyframes change.
const runningAnimations = (app) =>
  app.script(`return document.getAnimations().filter((a) => a.playState === "running").map((a) => ({
    dot: a.effect.target?.closest("[data-testid=active-dot]") != null,
    endless: a.effect.getTiming().iterations === Infinity,
    stepped: a.effect.getKeyframes().slice(0, -1).every((frame) => frame.easing.startsWith("steps(")),
    properties: [...new Set(a.effect.getKeyframes().flatMap(Object.keys))]
      .filter((key) => !["offset", "computedOffset", "easing", "composite"].includes(key))
      .sort(),
  }))`);

test("only the active backups' dots move: each pulses without end in steps of transform and opacity, its ring wiped between pulses", async () => {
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
    // Each step repaints the dot's box alone, and nothing is drawn between steps.
    const pulse = { dot: true, endless: true, stepped: true, properties: ["opacity", "transform"] };
    assert.deepEqual(seen, [pulse, pulse]);

    // On screen the ring grows from the dot and is then wiped away again, before the next pulse.
    const window = await app.mainWindow();
    const seenOnScreen = { ring: false, cleared: false };
    await waitFor(
      async () => {
        const count = await ringPixels(app, window);
        if (count > 20) seenOnScreen.ring = true;
        else if (count === 0 && seenOnScreen.ring) seenOnScreen.cleared = true;
        return seenOnScreen.ring && seenOnScreen.cleared;
      },
      { interval: 0, timeout: 20000, what: "the ring to show and then to clear" },
    );
  } finally {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
