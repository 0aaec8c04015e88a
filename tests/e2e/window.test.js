// The real app window: the embedded page, the command channel, page events and
// the close request that only hides the window.
import assert from "node:assert/strict";
import { chmodSync, existsSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { APP_ORIGIN, childProcessNames, isRunning, startApp, waitFor } from "./lib/app.js";

describe("app window", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(() => app?.stop());

  test("shows the embedded page at 850 × 700 with the app name read through the channel", async () => {
    assert.ok((await app.script("return document.URL")).startsWith(`${APP_ORIGIN}/`));
    await app.waitForElement("main[data-app-name='QuillsafeDrive']");
    assert.deepEqual(await app.script("return [window.innerWidth, window.innerHeight]"), [850, 700]);
    assert.ok(await app.windowShown());

    const shot = readFileSync(await app.screenshot("page"));
    assert.equal(shot.subarray(1, 4).toString(), "PNG");
  });

  test("serves assets with their content type, the origin header and the fallbacks", async () => {
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const get = async (url) => {
        const response = await fetch(url);
        return {
          status: response.status,
          type: response.headers.get("content-type"),
          origin: response.headers.get("access-control-allow-origin"),
          body: await response.text(),
        };
      };
      const sheet = document.querySelector("link[rel=stylesheet]").getAttribute("href");
      Promise.all([get(sheet), get(sheet + "?v=1"), get("/index.html"), get("/settings"), get("/missing.svg")])
        .then(done, (error) => done(String(error)));`);
    assert.equal(typeof answers, "object", String(answers));
    const [sheet, sheetWithQuery, index, settings, svg] = answers;
    assert.equal(sheet.status, 200);
    assert.equal(sheet.type, "text/css");
    assert.equal(sheet.origin, APP_ORIGIN);
    assert.ok(sheet.body.length > 0);
    assert.deepEqual(sheetWithQuery, sheet);
    assert.equal(index.type, "text/html");
    assert.deepEqual({ type: settings.type, body: settings.body }, { type: "text/html", body: index.body });
    assert.deepEqual({ type: svg.type, body: svg.body }, { type: "image/svg+xml", body: index.body });
  });

  test("answers commands through the bridge, malformed ones with an error", async () => {
    assert.deepEqual(await app.invoke("page:app|version", {}, 7), { id: 7, ok: "0.1.3" });
    assert.deepEqual(await app.invoke("plugin:nope|x", {}, 8), { id: 8, err: "service `nope` not found" });
    const garbage = JSON.parse(await app.post("not json"));
    assert.equal(garbage.id, null);
    assert.match(garbage.err, /not JSON/);

    // Many calls in flight at once each get their own answer.
    const ids = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const calls = Array.from({ length: 200 }, (_, id) =>
        window.__QUILLSAFE__.post(JSON.stringify({ id, cmd: "page:app|name", args: {} })).then(JSON.parse));
      Promise.all(calls).then((answers) => done(answers.filter((a) => a.ok === "QuillsafeDrive").map((a) => a.id)));`);
    assert.deepEqual(ids, Array.from({ length: 200 }, (_, id) => id));
  });

  test("keeps the bridge out of the page's reach", async () => {
    const state = await app.script(`
      const before = window.__QUILLSAFE__;
      const dispatcher = typeof window.__QUILLSAFE_DISPATCH__;
      try { window.__QUILLSAFE__ = null; } catch {}
      try { delete window.__QUILLSAFE__; } catch {}
      try { window.__QUILLSAFE__.post = null; } catch {}
      try { window.__QUILLSAFE_DISPATCH__ = null; } catch {}
      return {
        same: window.__QUILLSAFE__ === before,
        frozen: Object.isFrozen(window.__QUILLSAFE__),
        post: typeof window.__QUILLSAFE__.post,
        dispatch: dispatcher,
      };`);
    // The event dispatcher lives in the relay's own script world: the page neither sees
    // nor replaces it (the event tests below run after this one).
    assert.deepEqual(state, { same: true, frozen: true, post: "function", dispatch: "undefined" });
  });

  test("runs the web process sandboxed", async () => {
    await waitFor(() => childProcessNames(app.pid).includes("bwrap"), { what: "a bubblewrap child of the app" });
  });

  test("files dropped on the window reach the page as one event with their paths", async () => {
    const folder = mkdtempSync(path.join(app.home, "drop-"));
    const files = ["a.txt", "with space & ü.txt"].map((name) => path.join(folder, name));
    for (const file of files) writeFileSync(file, "x");
    await app.script(`
      window.__e2eDrops = [];
      window.__QUILLSAFE__.subscribe((message) => window.__e2eDrops.push(message));`);
    await app.dropFiles(files);
    const drops = await waitFor(async () => {
      const seen = await app.script("return window.__e2eDrops");
      return seen.length > 0 && seen;
    }, { what: "the drop event" });
    assert.deepEqual(drops, [{ event: "window:file-drop", payload: { paths: files } }]);
    assert.ok((await app.script("return document.URL")).startsWith(`${APP_ORIGIN}/`), "the page navigated to a dropped file");
  });

  test("the folder picker opens at the given folder; choosing answers its path, closing it nothing", async () => {
    const folder = mkdtempSync(path.join(app.home, "pick-"));
    const title = "Choose a folder to back up";
    const chosen = app.invoke("page:dialog|open", { title, defaultPath: folder, directory: true }, 11);
    const picker = await app.waitForWindow(title);
    // Enter takes the folder the picker shows; the first press may come before it takes keys.
    const answer = await waitFor(async () => {
      await app.key(picker, "Return").catch(() => undefined);
      return Promise.race([chosen, new Promise((resolve) => setTimeout(() => resolve(null), 500))]);
    }, { what: "the picker's answer" });
    assert.deepEqual(answer, { id: 11, ok: folder });

    const cancelled = app.invoke("page:dialog|open", { title, defaultPath: folder, directory: true }, 12);
    await app.requestClose(await app.waitForWindow(title));
    assert.deepEqual(await cancelled, { id: 12, ok: null });
  });

  test("a close request hides the window; the app, the page and its timers keep running", async () => {
    await app.script(`
      window.__e2eEvents = [];
      window.__QUILLSAFE__.subscribe((message) => window.__e2eEvents.push(message));`);
    await app.requestClose();
    await waitFor(async () => !(await app.windowShown()), { what: "the window to hide" });
    assert.ok(isRunning(app.pid), "the app ended");
    assert.ok(await app.windowExists(), "the window was destroyed");

    assert.deepEqual(await app.script("return window.__e2eEvents"), [{ event: "window:close-requested", payload: null }]);
    assert.deepEqual(await app.invoke("page:app|name"), { id: 1, ok: "QuillsafeDrive" });

    // Hidden pages get their timers throttled to about a quarter unless the app turns that off.
    const timer = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let ticks = 0;
      const interval = setInterval(() => ticks++, 100);
      setTimeout(() => { clearInterval(interval); done({ ticks, visibility: document.visibilityState }); }, 2000);`);
    assert.equal(timer.visibility, "hidden");
    assert.ok(timer.ticks >= 14, `only ${timer.ticks} ticks of a 100 ms timer in 2 s while hidden`);

    assert.deepEqual(await app.invoke("page:window|show"), { id: 1, ok: null });
    await waitFor(() => app.windowShown(), { what: "the window to show again" });
  });
});

describe("command-line arguments", () => {
  test("--quiet changes nothing: the window shows the page", async () => {
    const app = await startApp({ args: ["--quiet"] });
    try {
      await app.waitForElement("main[data-app-name='QuillsafeDrive']");
      assert.ok(await app.windowShown());
    } finally {
      await app.stop();
    }
  });
});

// What at or below `folder` others than its owner may reach (links aside), with its mode.
function openToOthers(folder) {
  const found = [];
  const visit = (at) => {
    const info = lstatSync(at);
    if (info.isSymbolicLink()) return;
    if (info.mode & 0o077) found.push(`${at} ${(info.mode & 0o777).toString(8)}`);
    if (info.isDirectory()) for (const name of readdirSync(at)) visit(path.join(at, name));
  };
  visit(folder);
  return found;
}

// Gives group and others access to everything at or below `folder`, as an earlier version left it.
// The engine's helper processes may still be closing their files (a log file goes as they end).
function openToEveryone(folder) {
  try {
    const info = lstatSync(folder);
    chmodSync(folder, info.isDirectory() ? 0o755 : 0o644);
    if (info.isDirectory()) for (const name of readdirSync(folder)) openToEveryone(path.join(folder, name));
  } catch (error) {
    if (error.code !== "ENOENT") throw error;
  }
}

describe("page storage", () => {
  test("local storage is kept in the app's data folder across restarts, owner-only", async () => {
    const dataHome = mkdtempSync(path.join(tmpdir(), "qs-e2e-storage-"));
    const appFolder = path.join(dataHome, "zud.edaduzovuzod.edo");
    const storage = path.join(appFolder, "webkit", "localstorage");
    try {
      let app = await startApp({ env: { XDG_DATA_HOME: dataHome } });
      try {
        await app.script("localStorage.setItem('theme', 'dark')");
        // The engine writes local storage a moment later; wait for it before ending the app.
        await waitFor(() => existsSync(storage) && readdirSync(storage).length > 0, { what: "local storage on disk" });
        // The engine's own folders too.
        assert.deepEqual(openToOthers(appFolder), []);
      } finally {
        await app.stop();
      }
      openToEveryone(appFolder);
      app = await startApp({ env: { XDG_DATA_HOME: dataHome } });
      try {
        assert.equal(await app.script("return localStorage.getItem('theme')"), "dark");
        assert.deepEqual(openToOthers(appFolder), []);
      } finally {
        await app.stop();
      }
    } finally {
      rmSync(dataHome, { recursive: true, force: true });
    }
  });
});
