// Accounts in the real window against the local cloud: sign in, add a second account,
// switch to it and back, delete it. The app trusts the cloud's CA through SSL_CERT_FILE and
// keeps re-login passwords in the keyring of the test session.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { repoRoot, startApp, waitFor } from "./lib/app.js";

// The app is built against the cloud at this address (the build's default).
const CLOUD_URL = "https://localhost:8443";

// The cloud the test command runs, or one of our own on the same port.
function reachCloud() {
  if (process.env.QS_CLOUD_URL) {
    assert.equal(process.env.QS_CLOUD_URL.replace(/\/$/, ""), CLOUD_URL, "the app talks to the cloud at its built-in address");
    return { caFile: process.env.SSL_CERT_FILE, stop() {} };
  }
  const state = mkdtempSync(path.join(tmpdir(), "qs-e2e-cloud-"));
  const start = path.join(repoRoot, "tools/local-cloud/start.sh");
  const caFile = execFileSync(start, ["--state", state, "--port", "8443", "--background"], { encoding: "utf8" }).trim();
  return {
    caFile,
    stop() {
      execFileSync(start, ["--state", state, "--stop"], { stdio: "ignore" });
      rmSync(state, { recursive: true, force: true });
    },
  };
}

function control(caFile, method, target, json) {
  return new Promise((resolve, reject) => {
    const body = json === undefined ? "" : JSON.stringify(json);
    const req = request(
      {
        host: "127.0.0.1",
        servername: "localhost",
        port: 8443,
        ca: readFileSync(caFile),
        method,
        path: `/__control${target}`,
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
      },
      (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => resolve({ status: res.statusCode, text }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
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

  async function choose(item) {
    await (await switcher()).click();
    const option = await waitFor(async () => (await app.driver.findElements(byRoleAndText("option", item)))[0], {
      what: `the list item ${item}`,
    });
    await option.click();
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

    await choose("Manage Accounts");
    const deleteButton = (name) => app.find(`[role=dialog] button[aria-label='Delete ${name}']`);
    await (await deleteButton(finn.username)).click();
    await waitForText("Cannot delete current user");
    await app.driver.actions().sendKeys("\uE00C").perform(); // Escape closes the dialog
    await waitFor(async () => (await app.driver.findElements(By.css("[role=dialog]"))).length === 0, { what: "the dialog to close" });

    await choose(erin.username);
    await waitFor(async () => (await switcherText()).includes(erin.display_name), { what: "Erin's name again" });
    await choose("Manage Accounts");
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
