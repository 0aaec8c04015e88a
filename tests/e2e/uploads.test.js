// The Uploads and Logs screens in the real window, over rows written into the app's
// own database through the page's channel.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { By, Key } from "selenium-webdriver";
import { startApp, waitFor, writeSignedInSettings } from "./lib/app.js";

const DB = "sqlite:qsdbnew.sqlite";
const USER = "ann";

function dataHomeSignedIn() {
  const dataHome = mkdtempSync(path.join(tmpdir(), "qs-e2e-uploads-"));
  writeSignedInSettings(dataHome, USER);
  return dataHome;
}

async function execute(app, query, values = []) {
  const reply = await app.invoke("plugin:sql|execute", { db: DB, query, values });
  assert.equal(reply.err, undefined, reply.err);
  return reply.ok;
}

// 150 completed rows (/home/ann/docs/file-1.txt …), 2 in the queue and one failed
// row whose retries are used up.
async function seed(app) {
  assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
  const [, infoId] = await execute(app, "INSERT INTO sync_info (title, description, user) VALUES ($1, '', $2)", ["Docs", USER]);
  const [, syncId] = await execute(
    app,
    "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ('/home/ann/docs', 7, 'pc/docs', $1, $2)",
    [infoId, USER],
  );
  const insert = (count, prefix, status) =>
    execute(
      app,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
       INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, checksum, status, retry_count, fail_reason)
       SELECT $1, $2, '${prefix}-' || i || '.txt', '/home/ann/docs/${prefix}-' || i || '.txt', 'pc/docs/${prefix}-' || i || '.txt',
              7, 'pc/docs', 'file', 'create', '${prefix}' || i, $3, 3, CASE $3 WHEN 'failed' THEN 'Error opening file' END FROM n`,
      [syncId, USER, status],
    );
  await insert(150, "file", "completed");
  await insert(2, "queued", "in_queue");
  await insert(1, "broken", "failed");
}

const text = (app) => app.script("return document.body.innerText");
const logNames = (app) =>
  app.script("return [...document.querySelectorAll('tbody tr')].map((row) => row.querySelector('td').textContent)");

const homes = [];
after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })));

test("Uploads shows the counts; Logs pages at the end of the list, searches and switches status", async () => {
  const dataHome = dataHomeSignedIn();
  homes.push(dataHome);
  const app = await startApp({ env: { XDG_DATA_HOME: dataHome } });
  try {
    await waitFor(async () => (await text(app)).includes("Online"), { what: "the main window" });
    await seed(app);

    await app.driver.findElement(By.xpath("//*[@role='tab' and normalize-space()='Uploads']")).click();
    const status = await waitFor(
      () => app.script("return document.querySelector('[data-testid=upload-status]')?.textContent ?? null"),
      { what: "the status line" },
    );
    assert.equal(status, "Loading...\u00a0Uploading 150 from 152");
    assert.ok((await text(app)).includes("No actions in queue"));

    await app.find("[role=menubar] [role=menuitem]").click();
    await app.driver.findElement(By.xpath("//*[@role='menuitem' and normalize-space()='Logs']")).click();
    // The end marker may come into view at once and fetch the next page: the first page is
    // whatever came before it.
    await waitFor(async () => (await logNames(app)).length >= 100, { what: "the first page" });
    assert.equal((await logNames(app))[0], "file-1.txt");

    await app.script("document.querySelector('[data-testid=end-of-list]').scrollIntoView()");
    await waitFor(async () => (await logNames(app)).length === 150, { what: "the second page" });
    assert.equal((await logNames(app)).at(-1), "file-150.txt");

    const search = await app.find("input[placeholder='Search logs']");
    await search.sendKeys("FILE-12_.");
    await waitFor(async () => (await logNames(app)).length === 10, { what: "the search" });
    assert.deepEqual(await logNames(app), Array.from({ length: 10 }, (_, i) => `file-12${i}.txt`));

    // Typed away, so the page sees the input events.
    await search.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await app.driver.findElement(By.xpath("//button[normalize-space()='Failed']")).click();
    // The two queued rows have no files: once the queue runner's first beat has come, they
    // fail too. Either way the broken row is listed and nothing but failed rows is.
    const failedNames = new Set(["broken-1.txt", "queued-1.txt", "queued-2.txt"]);
    await waitFor(
      async () => {
        const names = await logNames(app);
        return names.includes("broken-1.txt") && names.every((name) => failedNames.has(name));
      },
      { what: "the failed rows" },
    );
    assert.ok((await text(app)).includes("Error opening file"));
  } finally {
    await app.stop();
  }
});
