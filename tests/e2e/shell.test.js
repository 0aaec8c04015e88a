// The page's root in the real window: the sign-in slot or the main window, chosen by
// the current user in the settings file.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, test } from "node:test";
import { isRunning, startApp, waitFor, writeSignedInSettings } from "./lib/app.js";

// A data folder whose settings file names a signed-in user.
function dataHomeSignedIn(user) {
  const dataHome = mkdtempSync(path.join(tmpdir(), "qs-e2e-shell-"));
  writeSignedInSettings(dataHome, user);
  return dataHome;
}

const screenShown = (app) => app.script("return document.querySelector('[data-screen]')?.dataset.screen ?? null");

describe("page root", () => {
  const homes = [];
  after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

  test("a first start shows the sign-in page without the menubar", async () => {
    const app = await startApp();
    try {
      await waitFor(async () => (await screenShown(app)) === "sign-in", { what: "the sign-in page" });
      assert.equal(await app.script("return document.querySelector('[role=menubar]')"), null);
    } finally {
      await app.stop();
    }
  });

  test("a current user in the settings file opens the main window, which survives a close request", async () => {
    const dataHome = dataHomeSignedIn("alice");
    homes.push(dataHome);
    const app = await startApp({ env: { XDG_DATA_HOME: dataHome } });
    try {
      await waitFor(async () => (await screenShown(app)) === "main", { what: "the main window" });
      const shown = await app.script(`return {
        menus: [...document.querySelectorAll('[role=menubar] > [role=menuitem]')].map((item) => item.textContent),
        heading: document.querySelector('h2')?.textContent,
        tabs: [...document.querySelectorAll('[role=tab]')].map((tab) => tab.textContent),
      }`);
      assert.deepEqual(shown, { menus: ["Main", "Theme"], heading: "Dashboard", tabs: ["Backups", "Uploads"] });
      // The menubar keeps its 40 px; the scroll area below it ends at the window's bottom edge.
      const layout = await app.script(`return {
        menubar: document.querySelector('[role=menubar]').getBoundingClientRect().height,
        scrollAreaBottom: document.querySelector('[data-screen=main] > :last-child').getBoundingClientRect().bottom,
        windowHeight: window.innerHeight,
      }`);
      assert.equal(layout.menubar, 40);
      assert.equal(layout.scrollAreaBottom, layout.windowHeight);
      await waitFor(async () => (await app.script("return document.body.textContent")).includes("Online"), {
        what: "the service indicator",
      });

      await app.requestClose();
      await waitFor(async () => (await app.windows({ visible: true })).length === 0, { what: "the window to hide" });
      assert.ok(isRunning(app.pid), "the app ended");
      assert.equal(await screenShown(app), "main");
    } finally {
      await app.stop();
    }
  });
});
