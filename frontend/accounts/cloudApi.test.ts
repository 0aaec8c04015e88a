// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startHost, type RunningHost } from "../framework/testing/host";
import { startTestCloud, type CloudUser, type TestCloud } from "../framework/testing/cloud";
import { startScriptedServer, type ScriptedAnswer, type ScriptedServer } from "../framework/testing/scriptedServer";
import { setTransport } from "../framework/transport";
import { createClient, dropClient, request } from "../framework/http";
import { restRequest } from "./restRequest";
import { createDirectory, deleteItem, findEntry, folderInfoFetcher, removeEntry, type CloudSession } from "./cloudApi";

let cloud: TestCloud;
let host: RunningHost;
let scripted: ScriptedServer;
let user: CloudUser;
let session: CloudSession;
let scriptedSession: CloudSession;
const consoleLines: unknown[][] = [];

beforeAll(async () => {
  cloud = await startTestCloud();
  host = startHost({ env: cloud.hostEnv });
  setTransport(host.transport);
  scripted = await startScriptedServer(cloud.tls);
  user = await cloud.newUser("rest");
  session = { apiBaseUrl: cloud.apiBaseUrl, accessToken: user.token };
  scriptedSession = { apiBaseUrl: `${scripted.url}/api/v1`, accessToken: "scripted-token" };
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void consoleLines.push(args));
}, 60_000);

afterEach(() => {
  // Whatever happened, no token reached the console.
  const printed = JSON.stringify(consoleLines.map((line) => line.map(String)));
  expect(printed).not.toContain(user.token);
  expect(printed).not.toContain("scripted-token");
  consoleLines.length = 0;
});

afterAll(async () => {
  vi.restoreAllMocks();
  setTransport(null);
  await scripted?.close();
  if (host) expect(await host.stop()).toBe(0);
  await cloud?.stop();
});

const names = (entries: Awaited<ReturnType<typeof folderInfoFetcher>>) => (entries ? entries.map((e) => e.folder) : entries);

describe("the request form", () => {
  it("sends the JSON headers, the bearer token and compact bodies, and the listing query in order", async () => {
    scripted.answerNext(
      { status: 200, body: '{"folder":{"id":5}}' },
      { status: 200, body: '{"data":[]}' },
      { status: 200, body: "{}" },
    );
    expect(await createDirectory(scriptedSession, { path: "My Docs", parentId: 42 })).toBe(5);
    expect(await folderInfoFetcher(scriptedSession, { path: "/p", folderId: 42 })).toBe(false);
    expect(await deleteItem(scriptedSession, { id: 7 })).toBe(true);

    const [create, list, remove] = scripted.received.splice(0);
    expect([create.method, create.target, create.body]).toEqual(["POST", "/api/v1/folders", '{"name":"My Docs","parentId":42}']);
    expect(list.method).toBe("GET");
    expect(list.target).toBe(
      "/api/v1/drive/file-entries?perPage=100&deletedOnly=false&starredOnly=false&recentOnly=false" +
        "&sharedOnly=false&query=&type=folder&workspaceId=0&parentIds=42",
    );
    expect([remove.method, remove.target, remove.body]).toEqual(["DELETE", "/api/v1/file-entries/7", ""]);
    for (const seen of [create, list, remove]) {
      expect(seen.headers).toMatchObject({
        "content-type": "application/json",
        accept: "application/json",
        authorization: "Bearer scripted-token",
      });
    }
  });

  it("sends parentId null for the root: 0, empty or missing", async () => {
    const cases: [unknown, unknown][] = [[0, null], ["", null], [undefined, null], [null, null], [42, 42]];
    for (const [parentId, sent] of cases) {
      scripted.answerNext({ status: 200, body: '{"folder":{"id":1}}' });
      await createDirectory(scriptedSession, { path: "x", parentId: parentId as number | undefined });
      expect(JSON.parse(scripted.received.pop()!.body), `parentId ${String(parentId)}`).toEqual({ name: "x", parentId: sent });
    }
  });

  it("reads 2xx bodies as JSON (empty as {}) and other answers as JSON or text", async () => {
    const cases: [ScriptedAnswer & { status: number }, unknown][] = [
      [{ status: 200, body: "" }, {}],
      [{ status: 204 }, {}],
      [{ status: 200, body: "[1,2]" }, [1, 2]],
      [{ status: 404, body: '{"message":"Not found."}' }, { message: "Not found." }],
      [{ status: 500, body: "Server on fire" }, "Server on fire"],
      [{ status: 503, body: "" }, ""],
    ];
    for (const [answer, data] of cases) {
      scripted.answerNext(answer);
      expect(await restRequest({ method: "GET", url: `${scripted.url}/x` }), `status ${answer.status}`).toEqual({
        status: answer.status,
        data,
      });
    }
    scripted.answerNext({ status: 200, body: "<html>not json</html>" });
    await expect(restRequest({ method: "GET", url: `${scripted.url}/x` })).rejects.toBeInstanceOf(SyntaxError);
    expect(scripted.received.splice(0).every((seen) => seen.headers.authorization === undefined)).toBe(true);
  });
});

describe("error mapping", () => {
  const sameName = JSON.stringify({ message: "taken", errors: { name: "Folder with same name already exists." } });
  const created = '{"folder":{"id":9},"data":[{"id":9,"name":"n"}]}';
  type Outcome = number | boolean | { error: string } | "entries";
  // answer → [create folder, list folders, delete entry]
  const table: [string, ScriptedAnswer, Outcome, Outcome, Outcome][] = [
    ["200", { status: 200, body: created }, 9, "entries", true],
    ["401", { status: 401, body: '{"message":"Unauthenticated."}' }, false, { error: "Unauthenticated" }, { error: "Unauthenticated" }],
    ["422 same name", { status: 422, body: sameName }, { error: "Folder with same name already exists." }, false, false],
    ["422 other text", { status: 422, body: '{"errors":{"name":"The name is too long."}}' }, false, false, false],
    ["201", { status: 201, body: created }, false, false, false],
    ["204", { status: 204 }, false, false, false],
    ["500 as text", { status: 500, body: "Internal trouble" }, false, false, false],
    ["200 empty", { status: 200, body: "" }, false, false, true],
    ["200 not JSON", { status: 200, body: "<html/>" }, false, false, false],
    ["dropped connection", { drop: true }, false, false, false],
  ];
  const logLine = ["An error occurs on folder creation", "Cannot get folders list", "Cannot remove item"];

  it.each(table)("%s", async (_name, answer, ...expected) => {
    const calls = [
      () => createDirectory(scriptedSession, { path: "n", parentId: 1 }),
      () => folderInfoFetcher(scriptedSession, { path: "/p", folderId: 1 }),
      () => deleteItem(scriptedSession, { id: 9 }),
    ];
    for (const [i, run] of calls.entries()) {
      consoleLines.length = 0;
      scripted.answerNext(answer);
      const outcome = await run().then(
        (value) => (Array.isArray(value) ? "entries" : value),
        (error: unknown) => ({ error: error instanceof Error ? error.message : String(error) }),
      );
      expect(outcome, logLine[i]).toEqual(expected[i]);
      // Every outcome but a success (and the same-name error, which the caller reports) leaves its line.
      const quiet = [9, true, "entries"].includes(expected[i] as number) || (i === 0 && typeof expected[i] === "object");
      expect(consoleLines.map((line) => line[0]), logLine[i]).toEqual(quiet ? [] : [logLine[i]]);
    }
  });

  it("reports a bare host error of folder creation as Unknown Error", async () => {
    scripted.answerNext({ drop: true });
    expect(await createDirectory(scriptedSession, { path: "n" })).toBe(false);
    expect(consoleLines).toEqual([["An error occurs on folder creation", "Unknown Error"]]);
  });
});

describe("the queue's entry calls", () => {
  const outcome = (call: Promise<unknown>) =>
    call.then(
      (value) => value,
      (error: unknown) => ({ error: error instanceof Error ? error.message : String(error) }),
    );

  it.each<[string, ScriptedAnswer, unknown]>([
    ["200", { status: 200, body: "{}" }, "removed"],
    ["404", { status: 404, body: '{"message":"No entry with that id."}' }, "gone"],
    ["401", { status: 401, body: '{"message":"Unauthenticated."}' }, { error: "Unauthenticated" }],
    ["500 with a message", { status: 500, body: '{"message":"Disk full"}' }, { error: "Cannot remove item 9: status 500 (Disk full)" }],
    ["503 as text", { status: 503, body: "busy" }, { error: "Cannot remove item 9: status 503" }],
  ])("removeEntry answered %s", async (_name, answer, expected) => {
    scripted.answerNext(answer);
    expect(await outcome(removeEntry(scriptedSession, { id: 9 }))).toEqual(expected);
    expect(scripted.received.pop()?.target).toBe("/api/v1/file-entries/9");
  });

  it("findEntry narrows by name and type, takes only the exact name, and reads on to the last page", async () => {
    scripted.received.length = 0;
    const page = (current: number, last: number, data: unknown[]) => ({
      status: 200,
      body: JSON.stringify({ data, current_page: current, last_page: last }),
    });
    scripted.answerNext(
      page(1, 2, [{ id: 1, name: "a.txt.bak", type: "file" }, { id: 2, name: "A.txt", type: "file" }]),
      page(2, 2, [{ id: 3, name: "a.txt", type: "file" }]),
      page(1, 1, [{ id: 4, name: "x", type: "file" }]),
      { status: 422, body: '{"message":"The perPage must be between 1 and 1000."}' },
    );
    expect(await findEntry(scriptedSession, { parentId: 42, name: "a.txt", type: "file" })).toBe(3);
    expect(await findEntry(scriptedSession, { parentId: null, name: "x", type: "folder" })).toBeUndefined();
    expect(await outcome(findEntry(scriptedSession, { parentId: 5, name: "y", type: "folder" }))).toEqual({
      error: "Cannot list folder 5: status 422 (The perPage must be between 1 and 1000.)",
    });
    expect(scripted.received.splice(0).map((seen) => seen.target)).toEqual([
      "/api/v1/drive/file-entries?perPage=100&page=1&query=a.txt&type=file&workspaceId=0&parentIds=42",
      "/api/v1/drive/file-entries?perPage=100&page=2&query=a.txt&type=file&workspaceId=0&parentIds=42",
      "/api/v1/drive/file-entries?perPage=100&page=1&query=x&type=folder&workspaceId=0&parentIds=",
      "/api/v1/drive/file-entries?perPage=100&page=1&query=y&type=folder&workspaceId=0&parentIds=5",
    ]);
  });
});

describe("against the local cloud", () => {
  it("creates folders at the root and below a parent, and lists them", async () => {
    const top = await createDirectory(session, { path: "Computer", parentId: 0 });
    expect(top).toEqual(expect.any(Number));
    const below = await createDirectory(session, { path: "Docs", parentId: top as number });
    expect(await folderInfoFetcher(session, { path: "/root", folderId: 0 })).toEqual([{ path: "/root", folder: "Computer", folderId: top }]);
    expect(await folderInfoFetcher(session, { path: "/Computer" , folderId: top as number })).toEqual([
      { path: "/Computer", folder: "Docs", folderId: below },
    ]);
    expect(await folderInfoFetcher(session, { path: "/Docs", folderId: below as number })).toBe(false);
    await expect(createDirectory(session, { path: "Docs", parentId: top as number })).rejects.toThrow(
      "Folder with same name already exists.",
    );
  });

  it("answers only the first 100 of 150 folders, in the service's order", async () => {
    const own = await cloud.newUser("many");
    const mine = { apiBaseUrl: cloud.apiBaseUrl, accessToken: own.token };
    const parent = (await createDirectory(mine, { path: "Many" })) as number;
    const all = Array.from({ length: 150 }, (_, i) => `f${String(i).padStart(3, "0")}`);
    for (const name of all) {
      const made = await cloud.call("POST", "/api/v1/folders", { token: own.token, json: { name, parentId: parent } });
      expect(made.status).toBe(200);
    }
    expect(names(await folderInfoFetcher(mine, { path: "/Many", folderId: parent }))).toEqual(all.slice(0, 100));
  }, 60_000);

  it("deletes an entry once; an expired token is Unauthenticated for listing and deleting", async () => {
    const own = await cloud.newUser("expiring");
    const mine = { apiBaseUrl: cloud.apiBaseUrl, accessToken: own.token };
    const id = (await createDirectory(mine, { path: "Gone" })) as number;
    const kept = (await createDirectory(mine, { path: "Kept" })) as number;
    expect(await deleteItem(mine, { id })).toBe(true);
    expect(await deleteItem(mine, { id })).toBe(false); // 404 now

    expect((await cloud.control("POST", `/users/${own.username}/expire-tokens`)).status).toBe(200);
    await expect(folderInfoFetcher(mine, { path: "/", folderId: 0 })).rejects.toThrow("Unauthenticated");
    await expect(deleteItem(mine, { id: kept })).rejects.toThrow("Unauthenticated");
    expect(await createDirectory(mine, { path: "Later" })).toBe(false);
  });
});

describe("the host's HTTP service", () => {
  it("refuses addresses that are not https", async () => {
    const client = await createClient();
    const url = cloud.url.replace("https:", "http:") + "/api/v1/folders";
    await expect(request(client, { method: "GET", url })).rejects.toBe(`url not allowed on the configured scope: ${url}`);
    await dropClient(client);
    expect(await createDirectory({ ...session, apiBaseUrl: cloud.apiBaseUrl.replace("https:", "http:") }, { path: "n" })).toBe(false);
  });

  it("rejects a failed transport with Network Error", async () => {
    scripted.answerNext({ drop: true });
    await expect(restRequest({ method: "GET", url: `${scripted.url}/x` })).rejects.toMatch(/^Network Error: /);
  });
});
