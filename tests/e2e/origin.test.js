// The window shows only the app's own pages, and the command channel answers only
// the app's top-level page: not a frame inside it, not a page of another origin.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, test } from "node:test";
import { By } from "selenium-webdriver";
import { APP_ORIGIN, startApp, waitFor } from "./lib/app.js";

const NAME_CALL = JSON.stringify({ id: 1, cmd: "page:app|name", args: {} });
const NAME_ANSWER = JSON.stringify({ id: 1, ok: "QuillsafeDrive" });

// Tries the channel from the current browsing context, through the bridge and straight
// through the script message handler; null where there was nothing to try.
const TRY_CHANNEL = `
  const done = arguments[arguments.length - 1];
  const attempt = (post) => (post ? post(arguments[0]).then(String, (e) => "rejected: " + e) : Promise.resolve(null));
  const bridge = window.__QUILLSAFE__;
  const handler = window.webkit?.messageHandlers?.quillsafe;
  Promise.all([attempt(bridge && ((t) => bridge.post(t))), attempt(handler && ((t) => handler.postMessage(t)))])
    .then(([viaBridge, viaHandler]) => done({ viaBridge, viaHandler }));`;

describe("confinement to the app's origin", () => {
  let app;
  let server;
  let foreign;
  const requests = [];
  before(async () => {
    server = createServer((request, response) => {
      requests.push(request.url);
      response.setHeader("content-type", "text/html");
      response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    foreign = `http://127.0.0.1:${server.address().port}`;
    app = await startApp({ keepLog: true });
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });

  const refusals = () => app.log().split("\n").filter((line) => line.includes(`refused`) && line.includes(foreign));

  test("the top-level page reaches the host through its bridge only", async () => {
    assert.deepEqual(await app.driver.executeAsyncScript(TRY_CHANNEL, NAME_CALL), {
      viaBridge: NAME_ANSWER,
      viaHandler: null,
    });
  });

  test("a frame inside the app page has no bridge and no way to the handler", async () => {
    await app.script(`
      const frame = document.createElement("iframe");
      frame.id = "e2e-frame";
      document.body.append(frame);`);
    await app.driver.switchTo().frame(await app.find("#e2e-frame"));
    try {
      assert.deepEqual(await app.driver.executeAsyncScript(TRY_CHANNEL, NAME_CALL), { viaBridge: null, viaHandler: null });
    } finally {
      await app.driver.switchTo().defaultContent();
      await app.script(`document.getElementById("e2e-frame").remove()`);
    }
  });

  test("pages of another origin are refused in a frame, a new window and the window itself", async () => {
    const steps = [
      [
        "a frame",
        `const frame = document.createElement("iframe");
         frame.src = arguments[0] + "/frame.html";
         document.body.append(frame);`,
      ],
      [
        "a link to a new window",
        `const link = document.createElement("a");
         link.id = "e2e-away"; link.href = arguments[0] + "/popup.html"; link.target = "_blank"; link.textContent = "away";
         document.body.prepend(link);`,
        "#e2e-away",
      ],
      ["the window", `location.href = arguments[0] + "/away.html?token=secret-e2e-token";`],
    ];
    for (const [what, script, click] of steps) {
      const before = refusals().length;
      await app.script(script, foreign);
      if (click) await app.find(click).click();
      await waitFor(() => refusals().length > before || requests.length > 0, { what: `the refusal of ${what}` });
    }
    assert.deepEqual(requests, [], "the other origin was asked for a page");
    assert.match(refusals().join("\n"), /refused a new window for http:\/\/127\.0\.0\.1:\d+/);
    assert.ok(!app.log().includes("secret-e2e-token"), "an address's query went to the log");

    // The app's page stayed, and its channel works.
    assert.ok((await app.script("return document.URL")).startsWith(`${APP_ORIGIN}/`));
    assert.deepEqual(await app.invoke("page:app|version", {}, 3), { id: 3, ok: "0.1.3" });
    await app.script(`document.querySelectorAll("iframe, #e2e-away").forEach((node) => node.remove())`);
  });

  test("another page of the app's own origin loads and gets the bridge again", async () => {
    await app.script(`location.href = "/index.html?again"`);
    await waitFor(async () => {
      const [url, state] = await app.script("return [document.URL, document.readyState]");
      return url === `${APP_ORIGIN}/index.html?again` && state === "complete";
    }, { what: "the app's page to load again" });
    assert.deepEqual(await app.invoke("page:app|name", {}, 4), { id: 4, ok: "QuillsafeDrive" });
  });
});
