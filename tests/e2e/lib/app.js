// Starts the real app window through WebKitWebDriver and gives tests what they
// need around it: the driver, the app's process id and window, page calls
// through the command channel, screenshots and element look-ups.
// The runner (run.sh) provides DISPLAY, QS_WEBDRIVER_URL and QS_REQUEST_CLOSE_BIN.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { Builder, By, Capabilities, until } from "selenium-webdriver";

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");

export const APP_TITLE = "Quillsafe";
export const APP_ORIGIN = "quillsafe://localhost";
export const APP_ID = "zud.edaduzovuzod.edo";

/** Writes a settings file naming `user` as signed in into `dataHome` (an XDG_DATA_HOME): the app opens its main window. */
export function writeSignedInSettings(dataHome, user, token = "token") {
  const dir = path.join(dataHome, APP_ID);
  mkdirSync(dir, { recursive: true });
  const record = { loginName: user, login: user, access_token: token, avatar: "", display_name: user };
  writeFileSync(
    path.join(dir, ".settings.dat"),
    JSON.stringify({ currentUser: user, accounts: JSON.stringify([user]), [user]: record }),
    { mode: 0o600 },
  );
}

export function appBinary() {
  return process.env.QS_APP_BIN ?? path.join(repoRoot, "build/quillsafe");
}

function driverUrl() {
  const url = process.env.QS_WEBDRIVER_URL;
  if (!url) throw new Error("QS_WEBDRIVER_URL is not set: run the tests through tests/e2e/run.sh");
  return url;
}

// How long a test waits for a condition. A loaded machine makes the app start and answer late; a
// condition that comes on time ends the wait at once, so only a failing test waits this long.
export const CONDITION_TIMEOUT_MS = 60_000;

export async function waitFor(check, { timeout = CONDITION_TIMEOUT_MS, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

export function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Position and size of an X11 window: {X, Y, WIDTH, HEIGHT}. */
export async function windowGeometry(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const values = Object.fromEntries(stdout.trim().split("\n").map((line) => line.split("=")));
  return { X: Number(values.X), Y: Number(values.Y), WIDTH: Number(values.WIDTH), HEIGHT: Number(values.HEIGHT) };
}

/** Command names of the direct children of process `pid`. */
export function childProcessNames(pid) {
  const names = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const close = stat.lastIndexOf(")");
    const ppid = Number(stat.slice(close + 2).split(" ")[1]);
    if (ppid === pid) names.push(stat.slice(stat.indexOf("(") + 1, close));
  }
  return names;
}

/**
 * Starts the app with a fresh home: XDG_DATA_HOME and XDG_CONFIG_HOME point into a
 * new temporary folder unless `env` sets them. `env` is added to the app's
 * environment (e.g. SSL_CERT_FILE), `args` to its command line after --automation.
 * With `keepLog`, the app's standard error goes to a file that `log()` reads
 * instead of the driver's log. `wrap` is a command that runs the app (e.g. one that
 * drops privileges), the app's command line after it.
 * Waits until the page has loaded from the app's origin.
 */
export async function startApp({ env = {}, args = [], keepLog = false, wrap = [] } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-"));
  const appEnv = {
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    ...env,
  };
  for (const dir of [appEnv.XDG_DATA_HOME, appEnv.XDG_CONFIG_HOME]) mkdirSync(dir, { recursive: true });
  const pidFile = path.join(home, "app.pid");
  // The driver starts the binary it is given with the given arguments; a shell in
  // front records the process id and sets the environment, then becomes the app.
  const launch = [
    "-c",
    keepLog ? 'echo $$ > "$0"; exec "$@" 2>>"${0%/*}/app.log"' : 'echo $$ > "$0"; exec "$@"',
    pidFile,
    ...wrap,
    "env",
    ...Object.entries(appEnv).map(([key, value]) => `${key}=${value}`),
    appBinary(),
    "--automation",
    ...args,
  ];
  const capabilities = new Capabilities();
  capabilities.set("browserName", APP_TITLE);
  capabilities.set("webkitgtk:browserOptions", { binary: "/bin/sh", args: launch });
  const driver = await new Builder().usingServer(driverUrl()).withCapabilities(capabilities).build();
  const pid = Number(readFileSync(pidFile, "utf8").trim());
  const app = new RunningApp(driver, pid, home, appEnv);
  try {
    // A script sent while the first page is still loading can fail; ask again until it has loaded.
    await waitFor(async () => (await app.script("return document.readyState").catch(() => null)) === "complete", {
      what: "the page",
    });
  } catch (error) {
    // A session left open would refuse every later test of the run ("maximum number of active sessions").
    await app.stop();
    throw error;
  }
  return app;
}

export class RunningApp {
  constructor(driver, pid, home, env) {
    this.driver = driver;
    this.pid = pid;
    this.home = home;
    this.env = env;
  }

  /** The app's standard error so far (only when started with `keepLog`). */
  log() {
    const file = path.join(this.home, "app.log");
    return existsSync(file) ? readFileSync(file, "utf8") : "";
  }

  /** Runs `body` (a function body) in the page and returns its result. */
  script(body, ...args) {
    return this.driver.executeScript(body, ...args);
  }

  /** Sends one raw message through the page's bridge; resolves with the host's answer text. */
  post(text) {
    return this.driver.executeAsyncScript(
      "const done = arguments[arguments.length - 1];" +
        "window.__QUILLSAFE__.post(arguments[0]).then(done, (e) => done('rejected: ' + e));",
      text,
    );
  }

  /** Calls a command through the channel as the page does; resolves with the parsed answer ({id, ok} or {id, err}). */
  async invoke(cmd, args = {}, id = 1) {
    return JSON.parse(await this.post(JSON.stringify({ id, cmd, args })));
  }

  find(css) {
    return this.driver.findElement(By.css(css));
  }

  waitForElement(css, timeout = CONDITION_TIMEOUT_MS) {
    return this.driver.wait(until.elementLocated(By.css(css)), timeout);
  }

  /**
   * Saves a PNG of the page (only while the window is shown) and returns its path. The driver's
   * screenshot waits for the window's next repaint, and a page at rest never repaints (the app
   * draws without compositing): while the shot is taken, a spot without colour repaints each frame.
   */
  async screenshot(name) {
    const file = path.join(this.home, `${name}.png`);
    await this.script(`const spot = document.createElement("div");
      spot.dataset.repaintSpot = "";
      spot.style.cssText = "position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none";
      document.body.append(spot);
      let frame = 0;
      const repaint = () => {
        if (!spot.isConnected) return;
        spot.style.backgroundColor = ++frame % 2 ? "rgba(0, 0, 0, 0)" : "rgba(255, 255, 255, 0)";
        requestAnimationFrame(repaint);
      };
      requestAnimationFrame(repaint);`);
    try {
      writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), "base64"));
    } finally {
      await this.script(`document.querySelectorAll("[data-repaint-spot]").forEach((spot) => spot.remove())`);
    }
    return file;
  }

  /**
   * The X11 id of the app's main window: its largest window titled "Quillsafe" when
   * first asked (GTK may add small helper windows of the same title, e.g. for drags).
   */
  async mainWindow() {
    if (!this.mainWindowId) {
      const candidates = await waitFor(() => this.windowsOf(this.pid, `^${APP_TITLE}$`), { what: "the app window" });
      let best = { area: -1 };
      for (const id of candidates) {
        const { WIDTH, HEIGHT } = await windowGeometry(id);
        if (WIDTH * HEIGHT > best.area) best = { id, area: WIDTH * HEIGHT };
      }
      this.mainWindowId = best.id;
    }
    return this.mainWindowId;
  }

  /** Whether the main window is mapped (shown). */
  async windowShown() {
    const id = await this.mainWindow();
    return (await this.windowsOf(this.pid)).includes(id);
  }

  /** Whether the main window still exists (shown or hidden). */
  async windowExists() {
    try {
      await run("xdotool", ["getwindowname", await this.mainWindow()]);
      return true;
    } catch {
      return false;
    }
  }

  /** The main window's id in a list, or an empty list when it is gone (or, with `visible`, hidden). */
  async windows({ visible = false } = {}) {
    const there = visible ? await this.windowShown() : await this.windowExists();
    return there ? [await this.mainWindow()] : [];
  }

  /** Sends a window (default: the main one) the close request a window manager sends for its close button. */
  async requestClose(window) {
    await run(process.env.QS_REQUEST_CLOSE_BIN ?? "request-close", [window ?? (await this.mainWindow())]);
  }

  /** Waits for a shown window of the app titled exactly `title` (a dialog) and returns its id. */
  async waitForWindow(title) {
    const exact = `^${title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`;
    const [id] = await waitFor(async () => {
      const found = await this.windowsOf(this.pid, exact);
      return found.length > 0 && found;
    }, { what: `a window titled ${title}` });
    return id;
  }

  /** Focuses a window and types key presses (xdotool names, e.g. "Return") into it. */
  async key(window, ...keys) {
    await run("xdotool", ["windowfocus", "--sync", window, "key", ...keys], { timeout: 5000 });
  }

  /** X11 ids of the visible windows of process `pid`, optionally only those whose title matches `name`. */
  async windowsOf(pid, name) {
    try {
      // Without --all, xdotool matches windows meeting any one of the conditions.
      const filter = ["--all", "--onlyvisible", "--pid", String(pid), ...(name ? ["--name", name] : [])];
      const { stdout } = await run("xdotool", ["search", ...filter]);
      return stdout.split("\n").filter(Boolean);
    } catch (error) {
      if (error.code === 1) return []; // xdotool found nothing
      throw error;
    }
  }

  /**
   * Drops `files` on the app window with the pointer, dragged from a small window
   * that offers them as a text/uri-list, as a file manager would.
   */
  async dropFiles(files) {
    const target = await this.mainWindow();
    const source = spawn(process.env.QS_DRAG_FILES_BIN ?? "drag-files", files, { stdio: ["ignore", "pipe", "inherit"] });
    const ended = new Promise((resolve) => source.once("exit", resolve));
    try {
      await Promise.race([
        new Promise((resolve) => source.stdout.once("data", resolve)),
        ended.then((code) => {
          throw new Error(`drag-files ended (${code}) before showing its window`);
        }),
      ]);
      const [from] = await waitFor(async () => {
        const found = await this.windowsOf(source.pid);
        return found.length > 0 && found;
      }, { what: "the drag source's window" });
      const a = await windowGeometry(from);
      const b = await windowGeometry(target);
      const start = [a.X + 20, a.Y + 20];
      const end = [b.X + Math.round(b.WIDTH / 2), b.Y + Math.round(b.HEIGHT / 2)];
      await run("xdotool", ["mousemove", ...start.map(String), "sleep", "0.2", "mousedown", "1"]);
      // Small steps, so both sides see the pointer move as a drag.
      for (let step = 1; step <= 10; step++) {
        const at = start.map((from, i) => Math.round(from + ((end[i] - from) * step) / 10));
        await run("xdotool", ["mousemove", ...at.map(String), "sleep", "0.05"]);
      }
      await run("xdotool", ["sleep", "0.2", "mouseup", "1"]);
      // The source ends once the target has taken the drop.
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 10000))]);
    } finally {
      if (source.exitCode === null) source.kill();
    }
  }

  /** Ends the session (the app then ends) and removes the app's temporary home. */
  async stop() {
    try {
      await this.driver.quit();
    } catch {
      // The app may already be gone; it is made sure of below.
    }
    try {
      await waitFor(() => !isRunning(this.pid), { timeout: 5000, what: "the app to end" });
    } catch {
      process.kill(this.pid, "SIGKILL");
    }
    if (existsSync(this.home)) rmSync(this.home, { recursive: true, force: true });
  }
}
