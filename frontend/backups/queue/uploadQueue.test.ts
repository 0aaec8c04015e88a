// @vitest-environment node
// The queue runner's steps and the item runs against the real host (database, upload
// command, HTTP service, keyring) and the local cloud.
import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { newCloudUser, type TestHost } from "../../accounts/testing/cloudHost";
import type { TestCloud } from "../../framework/testing/cloud";
import type { NewUploadRow, UploadRow } from "../db/types";
import { processItem, type ProcessDeps } from "../process/processItem";
import { eventually } from "../../framework/testing/waits";
import { addBackup, remoteEntry as remoteEntryOf, runner as runnerOf, startCloudQueue, type CloudQueue } from "../testing/cloudQueue";
import { RetrySchedule, retryDelayMs } from "./retrySchedule";
import { RunsInFlight } from "./runsInFlight";

let harness: CloudQueue;
let cloud: TestCloud;
let test: TestHost;
let davRoot: string;
let page: CloudQueue["page"];
const maxInFlight = 5;

beforeAll(async () => {
  harness = await startCloudQueue();
  ({ cloud, test, davRoot, page } = harness);
}, 120_000);
afterAll(async () => {
  await harness?.stop();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const addItem = (row: NewUploadRow) => page.addItem(row);
const addSync: CloudQueue["page"]["addSync"] = (...args) => page.addSync(...args);
const addSyncInfo: CloudQueue["page"]["addSyncInfo"] = (...args) => page.addSyncInfo(...args);
const select: CloudQueue["page"]["select"] = (...args) => page.select(...args);
const updateItem: CloudQueue["page"]["updateItem"] = (...args) => page.updateItem(...args);
const newQueue = (...args: ConstructorParameters<CloudQueue["page"]["UploadQueue"]>) => new page.UploadQueue(...args);

// The id of a row just queued, by its unique key.
async function idOf(row: NewUploadRow): Promise<number> {
  const [found] = await select<{ id: number }>(
    "SELECT id FROM uploads WHERE user = $1 AND filename = $2 AND checksum = $3 AND action = $4 AND type = $5 AND remote_base = $6",
    [row.user, row.filename, row.checksum, row.action, row.type, row.remote_base],
  );
  return found.id;
}

const rowById = async (id: number) => (await select<UploadRow>("SELECT * FROM uploads WHERE id = $1", [id]))[0];
const remoteEntry = (username: string, names: string[]) => remoteEntryOf(harness, username, names);

// A cloud user's backup "Docs" with these files, and the rows queued for it.
const backup = async (username: string, token: string, files: Record<string, string>) => {
  const b = await addBackup(harness, { username, token }, files);
  return { ...b, docsId: b.folderId };
};
const runner = (username: string, token: { value: string }, deps: Partial<ProcessDeps> = {}) => runnerOf(harness, username, token, deps);

async function signedInUser(prefix: string) {
  const user = await cloud.newUser(prefix);
  return { ...user, token: { value: user.token } };
}

describe("creating files", () => {
  it("uploads a queued file into its folder and below it, and completes each row with its remote id", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("create");
    const b = await backup(username, token.value, { "a.txt": "top", "sub/deeper/b.txt": "below" });
    const top = await b.queue("a.txt");
    const below = await b.queue("sub/deeper/b.txt");
    const r = runner(username, token);
    await r.queue.loadSyncMap();

    expect(await r.step()).toEqual([true]);
    expect(await r.step()).toEqual([true]);

    const a = await remoteEntry(username, ["Test Linux", "Docs", "a.txt"]);
    const bFile = await remoteEntry(username, ["Test Linux", "Docs", "sub", "deeper", "b.txt"]);
    expect(await rowById(top)).toMatchObject({ status: "completed", remote_file_id: a?.id, retry_count: 0 });
    expect(await rowById(below)).toMatchObject({ status: "completed", remote_file_id: bFile?.id });
    expect(a?.id).toEqual(expect.any(Number));
    expect(r.queue.inFlightRows).toEqual([]);
    expect(r.processing.rows).toEqual([]);
  }, 60_000);

  it("counts a failed upload and queues it again after a pause that grows, while it has had fewer than 3 attempts", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("retry");
    // A remote folder the service does not have refuses every attempt (armed cloud
    // failures would be shared with other test files).
    const b = await backup(username, token.value, { "a.txt": "a" });
    const id = await b.queue("a.txt", { folder_id: 999_999_999 });
    const r = runner(username, token);
    await r.queue.loadSyncMap();

    // Two ticks a step: a row whose pause is over goes back into the queue on one, and is
    // picked on the next.
    const seen: [number, string, number | null][] = [];
    for (const wait of [0, 29_999, 1, 119_999, 1, 1_000_000]) {
      r.clock.now += wait;
      await r.step();
      await r.step();
      const row = await rowById(id);
      seen.push([r.clock.now, row.status, row.retry_count]);
    }
    // Each failed attempt is followed by a pause: 30 s after the first, 2 min after the
    // second; the third is the last.
    expect(seen).toEqual([
      [0, "failed", 1],
      [29_999, "failed", 1],
      [30_000, "failed", 2],
      [149_999, "failed", 2],
      [150_000, "failed", 3],
      [1_150_000, "failed", 3],
    ]);
    expect((await rowById(id)).fail_reason).toMatch(/^Request failed with status code: 422/);
    expect(errors).not.toHaveBeenCalled();
  }, 60_000);

  it("a file that is no longer where its upload looks goes again from where it is now, or its row goes with it", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("missing");
    const b = await backup(username, token.value, { "moved.txt": "m" });
    // The watcher pointed the row at the new path after the pick: the run looks at the old one.
    const moved = await b.queue("was.txt");
    await updateItem(await rowById(moved), { local_path: path.join(b.local, "moved.txt") });
    const gone = await b.queue("gone.txt");
    const r = runner(username, token);
    await r.queue.loadSyncMap();
    const run = (item: UploadRow) => processItem({ item, local_folder: b.local, remote_path: `/${username}/Docs` }, r.deps);
    expect(await run({ ...(await rowById(moved)), local_path: path.join(b.local, "was.txt") })).toBe(true);
    // It goes again as a new row, behind whatever was queued since (the moves of the rename).
    expect(await rowById(moved)).toBeUndefined();
    const again = () => select<UploadRow>("SELECT * FROM uploads WHERE local_path = $1", [path.join(b.local, "moved.txt")]);
    expect(await again()).toMatchObject([{ action: "create", status: "in_queue", retry_count: 0, remote_base: `/${username}/Docs/moved.txt` }]);
    expect((await again())[0].id).toBeGreaterThan(gone);
    expect(await run(await rowById(gone))).toBe(true);
    expect(await rowById(gone)).toBeUndefined();

    await r.step();
    expect(await again()).toMatchObject([{ status: "completed", retry_count: 0 }]);
    expect(await remoteEntry(username, ["Test Linux", "Docs", "moved.txt"])).toBeDefined();
  }, 60_000);

  it("renews an expired token silently, fails the attempt with its text, and the next attempt uses the new token", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const account = await newCloudUser(cloud, "renew");
    const { getAccount, setAccount, addToAccounts, setCurrentUser, removeAccount } = await import("../../accounts/accountStore");
    const { refreshAccessToken } = await import("../../accounts/refreshAccessToken");
    const { postSignIn, signInRequest, signedInUser: userOf, accountRecord } = await import("../../accounts/signInRequest");
    const { appPassword: _, ...record } = accountRecord(
      userOf((await postSignIn(signInRequest(account.username, account.password, "linux"))).data),
      account.password,
    );
    await setAccount({ username: account.username, account: { ...record, appPassword: account.password } });
    await addToAccounts({ username: account.username });
    await setCurrentUser(account.username);
    try {
      const token = { value: record.access_token };
      const b = await backup(account.username, token.value, { "a.txt": "x" });
      const id = await b.queue("a.txt");
      await cloud.control("POST", `/users/${account.username}/expire-tokens`);
      const renewals: string[] = [];
      const r = runner(account.username, token, {
        // What the processor does, with reading the account again in place of the cache.
        renewToken: async () => {
          await refreshAccessToken();
          token.value = (await getAccount(account.username))?.access_token ?? "";
          renewals.push(token.value);
        },
      });
      await r.queue.loadSyncMap();

      await r.step();
      const failed = await rowById(id);
      expect(failed).toMatchObject({ status: "failed", retry_count: 1 });
      expect(failed.fail_reason).toContain("401 Unauthorized");
      expect(renewals).toHaveLength(1);
      expect(renewals[0]).not.toBe(record.access_token);

      r.clock.now += retryDelayMs(1); // the pause: back into the queue
      await r.step();
      await r.step();
      const file = await remoteEntry(account.username, ["Test Linux", "Docs", "a.txt"]);
      expect(await rowById(id)).toMatchObject({ status: "completed", remote_file_id: file?.id, retry_count: 1 });
      expect(renewals).toHaveLength(1);
    } finally {
      await removeAccount(account.username);
    }
  }, 60_000);
});

describe("remote deletes and moves", () => {
  it("deletes a folder's rows below it, the remote folder found by its path, and the delete row itself", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("delete");
    const b = await backup(username, token.value, { "keep.txt": "k", "sub/a.txt": "a" });
    const keep = await b.queue("keep.txt");
    const below = await b.queue("sub/a.txt");
    const r = runner(username, token);
    await r.queue.loadSyncMap();
    await r.step();
    await r.step();
    const sub = await remoteEntry(username, ["Test Linux", "Docs", "sub"]);
    expect(sub?.type).toBe("folder");

    // The watcher queues a folder's deletion without a remote id.
    const del = await b.queue("sub", { type: "folder", action: "delete", checksum: "folder", remote_file_id: 0 });
    rmSync(path.join(b.local, "sub"), { recursive: true });
    expect(await r.step()).toEqual([true]);

    expect(await remoteEntry(username, ["Test Linux", "Docs", "sub"])).toBeUndefined();
    expect(await remoteEntry(username, ["Test Linux", "Docs", "keep.txt"])).toBeDefined();
    expect(await rowById(del)).toBeUndefined();
    expect(await rowById(below)).toBeUndefined();
    expect((await rowById(keep)).status).toBe("completed");
  }, 60_000);

  it("moves the remote file with the Basic credential and a Destination, keeping its id, also to a target gone again locally", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("move");
    const b = await backup(username, token.value, { "old name.txt": "m", "gone.txt": "g" });
    await b.queue("old name.txt");
    await b.queue("gone.txt");
    const r = runner(username, token);
    await r.queue.loadSyncMap();
    await r.step();
    await r.step();
    const before = await remoteEntry(username, ["Test Linux", "Docs", "old name.txt"]);

    renameSync(path.join(b.local, "old name.txt"), path.join(b.local, "new #1.txt"));
    const target = (to: string, from: string, dest: string) =>
      JSON.stringify({ to: path.join(b.local, to), remoteFrom: `/${username}/Docs/${from}`, remoteTo: `/${username}/Docs/${dest}` });
    const move = await b.queue("new #1.txt", {
      action: "move",
      checksum: "",
      local_path: path.join(b.local, "new #1.txt"),
      remote_base: target("new #1.txt", "old name.txt", "new #1.txt"),
    });
    test.sent.length = 0;
    harness.httpAnswers.length = 0;
    expect(await r.step()).toEqual([true]);

    expect(test.sent).toEqual([
      {
        method: "MOVE",
        url: `${davRoot}/${username}/Docs/old%20name.txt`,
        headers: {
          Authorization: `Basic ${Buffer.from(`${username}:${token.value}`, "latin1").toString("base64")}`,
          Destination: `${davRoot}/${username}/Docs/new%20%231.txt`,
        },
        responseType: "text",
      },
    ]);
    expect(harness.httpAnswers.map((a) => a.status)).toEqual([201]);
    expect((await remoteEntry(username, ["Test Linux", "Docs", "new #1.txt"]))?.id).toBe(before?.id);
    expect((await rowById(move)).status).toBe("completed");

    // Renamed and then removed before the move ran: the service's copy goes where the
    // file went, and the deletion queued after the move takes it from there.
    const moved = (await remoteEntry(username, ["Test Linux", "Docs", "gone.txt"]))!;
    rmSync(path.join(b.local, "gone.txt"));
    const vanished = await b.queue("elsewhere.txt", { action: "move", checksum: "", remote_base: target("elsewhere.txt", "gone.txt", "elsewhere.txt") });
    test.sent.length = 0;
    expect(await r.step()).toEqual([true]);
    expect(test.sent.map((sent) => sent.method)).toEqual(["MOVE"]);
    expect((await rowById(vanished)).status).toBe("completed");
    expect(await remoteEntry(username, ["Test Linux", "Docs", "gone.txt"])).toBeUndefined();
    expect((await remoteEntry(username, ["Test Linux", "Docs", "elsewhere.txt"]))?.id).toBe(moved.id);
  }, 60_000);
});

describe("every row ends", () => {
  const fault = async (spec: Record<string, unknown>) => expect((await cloud.control("POST", "/faults", spec)).status).toBe(201);

  it("a failed remote delete is counted and tried again, a 401 renews the token first, and an entry already gone counts as done", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("delfail");
    const b = await backup(username, token.value, { "a.txt": "a", "b.txt": "b" });
    await b.queue("a.txt");
    await b.queue("b.txt");
    let renewals = 0;
    const r = runner(username, token, { renewToken: async () => void renewals++ });
    await r.queue.loadSyncMap();
    await r.step();
    await r.step();
    const a = (await remoteEntry(username, ["Test Linux", "Docs", "a.txt"]))!;

    rmSync(path.join(b.local, "a.txt"));
    const del = await b.queue("a.txt", { action: "delete", checksum: "", remote_file_id: a.id });
    await fault({ method: "DELETE", path: `/api/v1/file-entries/${a.id}`, status: 500 });
    expect(await r.step()).toEqual([true]);
    expect(await rowById(del)).toMatchObject({ status: "failed", retry_count: 1, fail_reason: `Error: Cannot remove item ${a.id}: status 500 (Internal Server Error)` });
    expect(await remoteEntry(username, ["Test Linux", "Docs", "a.txt"])).toBeDefined();

    await fault({ method: "DELETE", path: `/api/v1/file-entries/${a.id}`, status: 401 });
    r.clock.now += retryDelayMs(1); // the pause: back into the queue
    await r.step();
    await r.step();
    expect(await rowById(del)).toMatchObject({ status: "failed", retry_count: 2, fail_reason: "Error: Unauthenticated" });
    expect(renewals).toBe(1);

    r.clock.now += retryDelayMs(2);
    await r.step();
    await r.step();
    expect(await rowById(del)).toBeUndefined();
    expect(await remoteEntry(username, ["Test Linux", "Docs", "a.txt"])).toBeUndefined();

    // Removed on the service by other means before the row ran.
    const bEntry = (await remoteEntry(username, ["Test Linux", "Docs", "b.txt"]))!;
    expect((await cloud.call("DELETE", `/api/v1/file-entries/${bEntry.id}`, { token: token.value })).status).toBe(200);
    rmSync(path.join(b.local, "b.txt"));
    const gone = await b.queue("b.txt", { action: "delete", checksum: "", remote_file_id: bEntry.id });
    expect(await r.step()).toEqual([true]);
    expect(await rowById(gone)).toBeUndefined();
    expect(r.processing.rows).toEqual([]);
  }, 60_000);

  it("a delete removes the copy the service holds now, after an edit uploaded it again under a new id", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("edited");
    const b = await backup(username, token.value, { "a.txt": "first" });
    await b.queue("a.txt");
    const r = runner(username, token);
    await r.queue.loadSyncMap();
    await r.step();
    const first = (await remoteEntry(username, ["Test Linux", "Docs", "a.txt"]))!;

    writeFileSync(path.join(b.local, "a.txt"), "edited");
    await b.queue("a.txt", { checksum: "2-6" });
    await r.step();
    const now = (await remoteEntry(username, ["Test Linux", "Docs", "a.txt"]))!;
    expect(now.id).not.toBe(first.id);

    rmSync(path.join(b.local, "a.txt"));
    // The watcher takes the remote id of the file's first upload.
    const del = await b.queue("a.txt", { action: "delete", checksum: "", remote_file_id: first.id });
    expect(await r.step()).toEqual([true]);
    expect(await rowById(del)).toBeUndefined();
    expect(await remoteEntry(username, ["Test Linux", "Docs", "a.txt"])).toBeUndefined();
  }, 60_000);

  it("a refused MOVE fails with its status and reason, renews the token on 401, and a move into a new folder makes it first", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("movefail");
    const b = await backup(username, token.value, { "a.txt": "a" });
    await b.queue("a.txt");
    let renewals = 0;
    const r = runner(username, token, { renewToken: async () => void renewals++ });
    await r.queue.loadSyncMap();
    await r.step();
    const before = (await remoteEntry(username, ["Test Linux", "Docs", "a.txt"]))!;

    mkdirSync(path.join(b.local, "new", "deeper"), { recursive: true });
    renameSync(path.join(b.local, "a.txt"), path.join(b.local, "new", "deeper", "a.txt"));
    const move = await b.queue("new/deeper/a.txt", {
      action: "move",
      checksum: "",
      remote_base: JSON.stringify({
        to: path.join(b.local, "new", "deeper", "a.txt"),
        remoteFrom: `/${username}/Docs/a.txt`,
        remoteTo: `/${username}/Docs/new/deeper/a.txt`,
      }),
    });
    const davPath = `/remote.php/dav/files/${username}/*`;
    // A status outside the client's own table reads with the service's reason phrase.
    await fault({ method: "MOVE", path: davPath, status: 418 });
    await r.step();
    expect(await rowById(move)).toMatchObject({ status: "failed", retry_count: 1, fail_reason: "Error: Invalid response: 418 I'm a Teapot" });

    await fault({ method: "MOVE", path: davPath, status: 401 });
    r.clock.now += retryDelayMs(1);
    await r.step();
    await r.step();
    expect(await rowById(move)).toMatchObject({ status: "failed", retry_count: 2, fail_reason: "Error: Invalid response: 401 Unauthorized" });
    expect(renewals).toBe(1);

    // The target folder is missing on the service (409): it is made, then the move goes.
    r.clock.now += retryDelayMs(2);
    await r.step();
    await r.step();
    expect(await rowById(move)).toMatchObject({ status: "completed", retry_count: 2 });
    expect((await remoteEntry(username, ["Test Linux", "Docs", "new", "deeper", "a.txt"]))?.id).toBe(before.id);
    expect(await remoteEntry(username, ["Test Linux", "Docs", "a.txt"])).toBeUndefined();
    expect(r.processing.rows).toEqual([]);
  }, 60_000);

  it("a move whose source never reached the service becomes an upload at the new place, for a file and for a folder", async () => {
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    const { username, token } = await signedInUser("neverup");
    // draft.txt was renamed to final.txt before anything went up; folder d (with f.txt) to e.
    const b = await backup(username, token.value, { "final.txt": "x", "e/f.txt": "f" });
    const target = (to: string, from: string) =>
      JSON.stringify({ to: path.join(b.local, to), remoteFrom: `/${username}/Docs/${from}`, remoteTo: `/${username}/Docs/${to}` });
    const fileMove = await b.queue("final.txt", { action: "move", checksum: "", remote_base: target("final.txt", "draft.txt") });
    // The watcher has pointed f.txt's create row at its new local path; its remote path moves with the folder.
    const below = await b.queue("d/f.txt", { local_path: path.join(b.local, "e", "f.txt") });
    const folderMove = await b.queue("e", { type: "folder", action: "move", checksum: "folder", remote_base: target("e", "d") });
    const r = runner(username, token);
    await r.queue.loadSyncMap();
    for (let i = 0; i < 6; i++) await r.step();

    const final = await remoteEntry(username, ["Test Linux", "Docs", "final.txt"]);
    expect(await rowById(fileMove)).toMatchObject({ status: "completed", retry_count: 0, remote_file_id: final?.id });
    expect(await rowById(folderMove)).toMatchObject({ status: "completed", retry_count: 0 });
    expect(await rowById(below)).toMatchObject({ status: "completed", remote_base: `/${username}/Docs/e/f.txt` });
    expect(await remoteEntry(username, ["Test Linux", "Docs", "e", "f.txt"])).toBeDefined();
    expect(await remoteEntry(username, ["Test Linux", "Docs", "draft.txt"])).toBeUndefined();
    expect(await remoteEntry(username, ["Test Linux", "Docs", "d"])).toBeUndefined();
  }, 60_000);
});

describe("picking rows", () => {
  // Rows of a backup without remote counterpart: these tests never process.
  async function localBackup(prefix: string) {
    const username = `${prefix}-${process.pid}-${Date.now().toString(36)}`;
    const { lastInsertId: infoId } = await addSyncInfo(username, "Docs", "");
    const { lastInsertId: syncId } = await addSync(`/tmp/${username}`, 1, `/${username}/Docs`, infoId, username);
    const queue = async (name: string, status: NewUploadRow["status"] = "in_queue") => {
      const row: NewUploadRow = {
          sync_id: syncId,
          user: username,
          filename: name,
          local_path: `/tmp/${username}/${name}`,
          remote_base: `/${username}/Docs/${name}`,
          folder_id: 1,
          remote_folder: `/${username}/Docs`,
          type: "file",
          action: "create",
          checksum: "1-1",
          status,
        };
      await addItem(row);
      return idOf(row);
    };
    return { username, queue };
  }

  it("lets one row into a folder without completed rows; an ongoing row not in flight does not hold it", async () => {
    const { username, queue } = await localBackup("gate");
    const first = await queue("a.txt");
    const second = await queue("b.txt");
    const q = newQueue(username, { checkFailed: async () => undefined }, new RunsInFlight());

    await q.tick();
    await q.tick();
    // The pick has no order: either row may go first.
    expect(q.inFlightRows).toHaveLength(1);
    const [going, waiting] = q.inFlightRows[0].id === first ? [first, second] : [second, first];
    expect((await rowById(going)).status).toBe("ongoing");
    expect((await rowById(waiting)).status).toBe("in_queue");

    // The first row's run ended in an error: it stays "ongoing" but leaves the flight.
    q.setItems(() => []);
    await q.tick();
    expect(q.inFlightRows.map((row) => row.id)).toEqual([waiting]);
    expect((await rowById(going)).status).toBe("ongoing");
  });

  it("a run that outlives its runner is not picked again and holds its folder for the next runner until it ends", async () => {
    const { username, queue } = await localBackup("outlive");
    const first = await queue("a.txt");
    const second = await queue("b.txt");
    const runs = new RunsInFlight();
    const old = newQueue(username, { checkFailed: async () => undefined }, runs);
    await old.tick();
    const [row] = old.inFlightRows;
    let endRun = () => {};
    void runs.run(row, () => new Promise<void>((resolve) => (endRun = resolve)));
    old.stop();
    // A reset meanwhile (the window went offline) put the row back into the queue.
    await updateItem(row, { status: "in_queue" });

    const next = newQueue(username, { checkFailed: async () => undefined }, runs);
    await next.tick();
    await next.tick();
    expect(next.inFlightRows).toEqual([]);
    expect(await rowById(row.id === first ? second : first)).toMatchObject({ status: "in_queue" });

    endRun();
    await eventually(() => expect(runs.rows()).toEqual([]));
    await next.tick();
    expect(next.inFlightRows).toHaveLength(1);
  });

  it("a tick under way when its runner is removed marks nothing", async () => {
    const { username, queue } = await localBackup("removed");
    const id = await queue("a.txt");
    const q = newQueue(username, { checkFailed: async () => undefined }, new RunsInFlight());
    const tick = q.tick();
    q.stop();
    await tick;
    expect(q.inFlightRows).toEqual([]);
    expect((await rowById(id)).status).toBe("in_queue");
  });

  it("keeps at most 5 rows in flight, reads nothing while full, and runs none before the folder map is loaded", async () => {
    const { username, queue } = await localBackup("limit");
    await queue("done.txt", "completed");
    for (let i = 0; i < 7; i++) await queue(`f${i}.txt`);
    const q = newQueue(username, { checkFailed: async () => undefined });

    for (let i = 0; i < maxInFlight; i++) await q.tick();
    expect(q.inFlightRows).toHaveLength(maxInFlight);
    harness.commands.length = 0;
    await q.tick();
    expect(harness.commands).toEqual([]);
    expect(q.inFlightRows).toHaveLength(maxInFlight);

    const statuses = await select<{ status: string }>("SELECT status FROM uploads WHERE user = $1 AND filename != 'done.txt'", [username]);
    expect(statuses.filter((row) => row.status === "ongoing")).toHaveLength(maxInFlight);
    expect(statuses.filter((row) => row.status === "in_queue")).toHaveLength(2);

    expect(q.runnable()).toEqual([]);
    await q.loadSyncMap();
    expect(q.runnable().map((p) => [p.item.id, p.local_folder])).toEqual(
      q.inFlightRows.map((row) => [row.id, `/tmp/${username}`]),
    );
  });

  it("resets on its first idle tick and on the first after work, never while a run goes on; requeues failed rows with attempts left after their pause", async () => {
    const { username, queue } = await localBackup("idle");
    await queue("done.txt", "completed");
    // Left "ongoing" by a runner that is gone; and one whose run still goes on.
    const stuck = await queue("stuck.txt", "ongoing");
    const held = await queue("held.txt", "ongoing");
    // Failed in an earlier run of the app.
    const twice = await queue("twice.txt", "failed");
    const thrice = await queue("thrice.txt", "failed");
    await updateItem(await rowById(twice), { retry_count: 2 });
    await updateItem(await rowById(thrice), { retry_count: 3 });
    const runs = new RunsInFlight();
    let endRun = () => {};
    void runs.run(await rowById(held), () => new Promise<void>((resolve) => (endRun = resolve)));
    let requeues = 0;
    const clock = { now: 0 };
    const retries = new RetrySchedule(() => clock.now);
    const q = newQueue(username, { checkFailed: () => (requeues++, page.requeueFailed(username, retries)) }, runs, retries);
    const logs = vi.spyOn(console, "log").mockImplementation(() => undefined);
    const statuses = () => Promise.all([stuck, held, twice, thrice].map(async (id) => (await rowById(id)).status));

    // A run goes on: not idle.
    await q.tick();
    expect(requeues).toBe(0);
    expect((await rowById(stuck)).status).toBe("ongoing");

    endRun();
    await eventually(() => expect(runs.rows()).toEqual([]));
    await q.tick();
    await eventually(() => expect(logs.mock.calls).toEqual([["Queue is cleared"], ["2 items"]]));
    // The row failed before this start waits out its pause from the moment it is seen.
    await eventually(async () => expect(await statuses()).toEqual(["in_queue", "in_queue", "failed", "failed"]));
    clock.now += retryDelayMs(2);
    await q.tick();
    await eventually(async () => expect(await statuses()).toEqual([expect.any(String), expect.any(String), "in_queue", "failed"]));

    for (let i = 0; i < 3; i++) await q.tick();
    expect(q.inFlightRows).toHaveLength(3);
    q.setItems(() => []); // their runs ended in errors
    await q.tick(); // idle after work: reset
    await eventually(() => expect(logs.mock.calls).toEqual([["Queue is cleared"], ["2 items"], ["Queue is cleared"], ["3 items"]]));
    expect(requeues).toBe(3);
  });
});
