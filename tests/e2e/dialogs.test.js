// The Settings and About dialogs in the real window: start at login written to the
// XDG autostart folder of a temporary config home, and the About box's texts.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { appBinary, startApp, waitFor, writeSignedInSettings } from "./lib/app.js";

// A fresh home whose settings file names a signed-in user, so the main window opens.
function signedInHome(user) {
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-dialogs-"));
  writeSignedInSettings(path.join(home, "data"), user);
  mkdirSync(path.join(home, "config"), { recursive: true });
  return { home, env: { XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config") } };
}

const byText = (role, text) => By.xpath(`//*[@role='${role}' and normalize-space(.)='${text}']`);

async function chooseFromMainMenu(app, item) {
  await app.driver.findElement(byText("menuitem", "Main")).click();
  const entry = await waitFor(async () => (await app.driver.findElements(byText("menuitem", item)))[0], {
    what: `the menu item ${item}`,
  });
  await entry.click();
  return waitFor(async () => (await app.driver.findElements(By.css("[role=dialog]")))[0], { what: "a dialog" });
}

const switchState = (app) => app.script("return document.querySelector('[role=switch]')?.getAttribute('aria-checked')");

describe("dialogs", () => {
  let app;
  let home;
  let autostartEntry;

  before(async () => {
    const signedIn = signedInHome("alice");
    home = signedIn.home;
    autostartEntry = path.join(signedIn.env.XDG_CONFIG_HOME, "autostart", "QuillsafeDrive.desktop");
    app = await startApp({ env: signedIn.env });
    await waitFor(async () => (await app.script("return document.querySelector('[data-screen]')?.dataset.screen")) === "main", {
      what: "the main window",
    });
  });
  after(async () => {
    await app?.stop();
    rmSync(home, { recursive: true, force: true });
  });

  test("Preferences turns start at login on and off through the autostart entry", async () => {
    const dialog = await chooseFromMainMenu(app, "Preferences");
    assert.match(await dialog.getText(), /App Settings/);
    await waitFor(async () => (await switchState(app)) === "false", { what: "the switch off" });
    assert.equal(existsSync(autostartEntry), false);

    await app.find("[role=switch]").click();
    await waitFor(async () => (await switchState(app)) === "true", { what: "the switch on" });
    const entry = readFileSync(autostartEntry, "utf8");
    assert.match(entry, /^\[Desktop Entry\]$/m);
    assert.ok(entry.split("\n").includes(`Exec=${realpathSync(appBinary())} --quiet`), entry);
    assert.deepEqual(await app.invoke("plugin:autostart|is_enabled"), { id: 1, ok: true });

    await app.find("[role=switch]").click();
    await waitFor(async () => (await switchState(app)) === "false", { what: "the switch off again" });
    assert.equal(existsSync(autostartEntry), false);

    await app.driver.actions().sendKeys("\uE00C").perform(); // Escape
    await waitFor(async () => (await app.driver.findElements(By.css("[role=dialog]"))).length === 0, {
      what: "the dialog to close",
    });
  });

  test("About App shows the build's name, version and architecture and answers Check for Updates", async () => {
    const dialog = await chooseFromMainMenu(app, "About App");
    await waitFor(async () => (await dialog.getText()).includes("Quillsafe Desktop Client (QuillsafeDrive)"), {
      what: "the title with the app name",
    });
    assert.match(await dialog.getText(), /Version 0\.1\.3 \(x86_64\)/);
    // The footer's buttons as drawn (the close cross, known by its hidden label, aside).
    const footerButtons = await app.script(`return [...document.querySelectorAll('[role=dialog] button')]
      .filter((button) => !button.querySelector('.sr-only'))
      .map((button) => [button.textContent.trim(), button.getBoundingClientRect().height])`);
    assert.deepEqual(footerButtons, [["Check for Updates", 28], ["Close", 28]]);
    await app.screenshot("about");

    await dialog.findElement(By.xpath(".//button[normalize-space(.)='Check for Updates']")).click();
    await waitFor(async () => (await dialog.getText()).includes("You have the latest version."), {
      what: "the update answer",
    });
  });
});
