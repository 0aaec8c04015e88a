// Accounts in the real window against the local cloud: sign in, add a second account,
// switch to it and back, delete it. The app trusts the cloud's CA through SSL_CERT_FILE and
// keeps re-login passwords in the keyring of the test session.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { startApp, waitFor } from "./lib/app.js";
import { cloudRequest, reachCloud } from "./lib/cloud.js";

function control(caFile, method, target, json) {
  return cloudRequest(caFile, method, `/__control${target}`, { json });
}

const byRoleAndText = (role, text) => By.xpath(`//*[@role='${role}' and contains(normalize-space(.), '${text}')]`);

describe("accounts", () => {
  let cloud;
  let app;
  const stamp = `${process.pid}_${Date.now().toString(36)}`;
  const erin = { username: `erin_${stamp}`, password: "erin-password", display_name: "Erin Example" };
  const finn = { username: `finn_${stamp}`, password: "finn-password", display_name: "Finn Example" };

  before(async () => {
    cloud = reachCloud();
    for (const user of [erin, finn]) assert.equal((await control(cloud.caFile, "POST", "/users", user)).status, 201);
    app = await startApp({ env: { SSL_CERT_FILE: cloud.caFile } });
  });
  after(async () => {
    await app?.stop();
    cloud?.stop();
  });

  const bodyText = () => app.script("return document.body.innerText");
  const waitForText = (text) => waitFor(async () => (await bodyText()).includes(text), { what: `the text ${text}` });
  const switcher = () => app.find("[role=combobox][aria-label='Select a team']");
  const switcherText = () => app.script("return document.querySelector(\"[role=combobox][aria-label='Select a team']\")?.textContent ?? ''");
  const settings = () => app.invoke("plugin:store|get", { path: ".settings.dat", key: "accounts" });

  async function fill(values, button) {
    for (const [placeholder, text] of Object.entries(values)) {
      const field = app.find(`input[placeholder='${placeholder}']`);
      await field.clear();
      await field.sendKeys(text);
    }
    await app.driver.findElement(By.xpath(`//button[@type='submit' and normalize-space(.)='${button}']`)).click();
  }

  // Opens the account list and picks an item. The header is drawn again after an account
  // change, so the trigger or the item may be replaced while we reach for it: try again
  // with the new ones until the click lands.
  async function choose(item) {
    await waitFor(
      async () => {
        try {
          const option = (await app.driver.findElements(byRoleAndText("option", item)))[0];
          if (option) {
            await option.click();
            return true;
          }
          const trigger = await switcher();
          if ((await trigger.getAttribute("aria-expanded")) !== "true") await trigger.click();
        } catch (error) {
          if (error?.name !== "StaleElementReferenceError") throw error;
        }
        return false;
      },
      { what: `the list item ${item}` },
    );
  }

  // The account manager, opened from the list. A pick made while the header is being
  // redrawn can be lost, so pick again until the dialog shows.
  async function openAccountManager() {
    // Known by its delete buttons: the account list's own popup is a dialog too.
    const dialogOpen = async () =>
      (await app.driver.findElements(By.css("[role=dialog] button[aria-label^='Delete ']"))).length > 0;
    await waitFor(
      async () => {
        if (await dialogOpen()) return true;
        await choose("Manage Accounts");
        return false;
      },
      { what: "the account manager", interval: 1000 },
    );
  }

  test("signs in and shows the main window with the account's display name", async () => {
    await app.waitForElement("[data-testid=sign-in-page]");
    assert.deepEqual(
      await app.script("return [...document.querySelectorAll('[data-testid=sign-in-page] img')].map((img) => [img.alt, img.naturalWidth, img.naturalHeight])"),
      [["security", 183, 207], ["logo", 394, 67]],
    );
    await app.screenshot("sign-in");

    await fill({ Username: erin.username, Password: erin.password }, "Sign in");
    await app.waitForElement("[data-screen=main]");
    await waitFor(async () => (await switcherText()).includes(erin.display_name), { what: "Erin's name in the header" });
    assert.deepEqual(await app.invoke("plugin:store|get", { path: ".settings.dat", key: "currentUser" }), { id: 1, ok: erin.username });
    await app.screenshot("main");
  });

  test("adds a second account without switching to it", async () => {
    await choose("Add Account");
    await waitFor(async () => (await app.script("return document.querySelector('h2')?.textContent")) === "Add New Account", {
      what: "the add-account tab",
    });
    await fill({ Username: finn.username, Password: finn.password }, "Add Account");
    await waitForText("Account added successfully");
    // Toasts are drawn in the page's embedded font, not the toast library's system fonts.
    const toastFont = await app.script(`const title = document.querySelector('[data-sonner-toast] [data-title]');
      return [getComputedStyle(title).fontFamily, document.fonts.check('13px "Inter Variable"', title.textContent)]`);
    assert.match(toastFont[0], /^"?Inter Variable"?,/);
    assert.equal(toastFont[1], true);
    assert.equal(await app.script("return document.querySelector('h2')?.textContent"), "Dashboard");
    assert.ok((await switcherText()).includes(erin.display_name));
    assert.deepEqual(await settings(), { id: 1, ok: JSON.stringify([erin.username, finn.username]) });
    assert.deepEqual(await app.invoke("plugin:credentials|get", { login: finn.username }), { id: 1, ok: finn.password });
  });

  test("switches to the new account, may not delete it while current, deletes it from the first", async () => {
    // The list picks the new name up when the window next regains focus, at most once in 5 s
    // (the clicks above may have counted as one).
    await new Promise((resolve) => setTimeout(resolve, 5500));
    await app.script("window.dispatchEvent(new Event('focus'))");
    await choose(finn.username);
    await waitFor(async () => (await switcherText()).includes(finn.display_name), { what: "Finn's name in the header" });

    await openAccountManager();
    const deleteButton = (name) => app.waitForElement(`[role=dialog] button[aria-label='Delete ${name}']`);
    await (await deleteButton(finn.username)).click();
    await waitForText("Cannot delete current user");
    await app.driver.actions().sendKeys("\uE00C").perform(); // Escape closes the dialog
    await waitFor(async () => (await app.driver.findElements(By.css("[role=dialog]"))).length === 0, { what: "the dialog to close" });

    await choose(erin.username);
    await waitFor(async () => (await switcherText()).includes(erin.display_name), { what: "Erin's name again" });
    await openAccountManager();
    await (await deleteButton(finn.username)).click();
    await waitForText("Account deleted successfully");
    assert.deepEqual(await settings(), { id: 1, ok: JSON.stringify([erin.username]) });
    assert.deepEqual(await app.invoke("plugin:credentials|get", { login: finn.username }), { id: 1, ok: null });
    assert.deepEqual(
      await app.script("return [...document.querySelectorAll('[role=dialog] li')].map((row) => row.textContent)"),
      [erin.username],
    );
  });
});
