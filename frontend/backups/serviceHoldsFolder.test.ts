// @vitest-environment node
// What the service ends holding: the real watcher (inotify through the host), the scans,
// the queue and the item runs against the real host and the local cloud. After every
// sequence of changes, each backup's remote folder holds exactly its local folder's
// files (path and content), and every row has ended.
import { mkdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { StopWatching } from "../framework/fsWatch";
import type { UploadRow } from "./db/types";
import { moveItem } from "./process/webDav";
import { scanDbSyncItems } from "./scan/queueMissingFiles";
import { scanFolder } from "./scan/scanFolder";
import {
  addBackup,
  localFiles,
  remoteEntry,
  remoteFiles,
  runner,
  startCloudQueue,
  type CloudQueue,
  type TestBackup,
  type TestRunner,
} from "./testing/cloudQueue";
import { startFolderWatch } from "./watch/startFolderWatch";

let q: CloudQueue;
beforeAll(async () => {
  q = await startCloudQueue();
}, 120_000);
afterAll(async () => {
  await q?.stop();
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// How long the watcher may take to queue what it saw, on a busy machine.
const seen = { timeout: 10_000, interval: 50 };

interface Account {
  username: string;
  token: { value: string };
  backups: TestBackup[];
  r: TestRunner;
  watches: StopWatching[];
}

// A user with these backups (each: its remote folder's name, its local folder — a new
// one unless `inside` names a folder of an earlier backup — and its files). The files
// are scanned, uploaded and, with `watch`, the folders watched (the rename decision
// waits 200 ms here instead of 10 s).
async function account(prefix: string, specs: { name: string; inside?: [number, string]; files: Record<string, string> }[], watch = true) {
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  const user = await q.cloud.newUser(prefix);
  const backups: TestBackup[] = [];
  for (const spec of specs) {
    const local = spec.inside ? path.join(backups[spec.inside[0]].local, spec.inside[1]) : undefined;
    backups.push(await addBackup(q, user, spec.files, { name: spec.name, local }));
  }
  const token = { value: user.token };
  const r = runner(q, user.username, token);
  await r.queue.loadSyncMap();
  const me: Account = { username: user.username, token, backups, r, watches: [] };
  for (const b of backups) await (await scanFolder(user.username, target(b))).settled;
  await settle(me);
  if (watch) {
    for (const b of backups) {
      const folder = { status: "active" as const, id: b.syncId, localPath: b.local, folder_id: b.folderId, remoteBaseDir: b.remotePath, user: user.username };
      me.watches.push(await startFolderWatch(folder, { reloadCounts: () => undefined, sleep: async (ms) => void (await sleep(ms / 50)) }));
    }
  }
  return me;
}

const target = (b: TestBackup) => ({ local_path: b.local, remote_path: b.remotePath, sync_id: b.syncId, folder_id: b.folderId });

const rowsOf = (a: Account) => q.page.select<UploadRow>("SELECT * FROM uploads WHERE user = $1 ORDER BY id", [a.username]);
const isOpen = (row: UploadRow) =>
  row.status === "in_queue" || row.status === "ongoing" || row.status === "paused" || (row.status === "failed" && (row.retry_count ?? 0) < 3);

// Runs the queue until no row is open and the watchers have been quiet for a while;
// pauses before failed rows go again pass at once.
async function settle(a: Account, { quietMs = 1000 } = {}) {
  let quietSince = Date.now();
  for (let round = 0; round < 2000; round++) {
    const ran = (await a.r.step()).length;
    const open = (await rowsOf(a)).filter(isOpen);
    if (ran || open.length) quietSince = Date.now();
    if (!ran && open.length) a.r.clock.now += 200_000;
    if (!open.length && Date.now() - quietSince >= quietMs) return;
    if (!ran) await sleep(50);
  }
  throw new Error(`the queue did not settle: ${JSON.stringify((await rowsOf(a)).filter(isOpen))}`);
}

async function expectServiceHoldsFolders(a: Account) {
  for (const b of a.backups) expect(await remoteFiles(q, a.username, b.remoteNames), b.local).toEqual(localFiles(b.local));
}

function stop(a: Account) {
  for (const unwatch of a.watches) unwatch();
}

describe("nested backups: each backup's rows act in its own remote folder", () => {
  const nested = (prefix: string, watch: boolean) =>
    account(prefix, [{ name: "Docs", files: { "a.txt": "outer", "Sub/a.txt": "inner" } }, { name: "Sub", inside: [0, "Sub"], files: {} }], watch);

  it.each([
    ["outer first", [0, 1]],
    ["inner first", [1, 0]],
  ])("a file deleted while the app was closed goes from both remote folders, %s", async (_, order) => {
    const a = await nested(`nest-${order.join("")}`, false);
    expect(await remoteFiles(q, a.username, ["Test Linux", "Sub"])).toEqual({ "a.txt": expect.any(String) });
    rmSync(path.join(a.backups[0].local, "Sub", "a.txt"));
    const folders = await q.page.getUserSyncs(a.username);
    await scanDbSyncItems(order.map((i) => folders[i]), undefined, async () => true);
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect(await remoteEntry(q, a.username, ["Test Linux", "Docs", "a.txt"])).toBeDefined();
  }, 120_000);

  it("renames and deletes seen by both watchers reach both remote folders", async () => {
    const a = await nested("nest-watch", true);
    const sub = path.join(a.backups[0].local, "Sub");
    writeFileSync(path.join(sub, "new.txt"), "new");
    renameSync(path.join(sub, "a.txt"), path.join(sub, "b.txt"));
    await settle(a);
    await expectServiceHoldsFolders(a);
    rmSync(path.join(sub, "b.txt"));
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect(Object.keys(await remoteFiles(q, a.username, ["Test Linux", "Sub"]))).toEqual(["new.txt"]);
    stop(a);
  }, 120_000);
});

describe("renames and moves end with only the last place on the service", () => {
  // Each case: files, then changes made one after the other (with a pause in ms between
  // them where one is given), faster than the queue runs.
  type Change = [string, ...string[]] | number;
  const cases: [string, Record<string, string>, Change[]][] = [
    ["a rename chain faster than the watcher", { "A.txt": "a" }, [["mv", "A.txt", "B.txt"], ["mv", "B.txt", "C.txt"]]],
    ["a longer chain of a folder", { "x/f.txt": "f", "x/g.txt": "g" }, [["mv", "x", "y"], ["mv", "y", "z"], ["mv", "z", "w"]]],
    ["a rename, then another 1.4 s later", { "A.txt": "a" }, [["mv", "A.txt", "B.txt"], 1400, ["mv", "B.txt", "C.txt"]]],
    ["a rename, then a move of its folder", { "d/A.txt": "a" }, [["mv", "d/A.txt", "d/B.txt"], 300, ["mv", "d", "e"]]],
    ["a move into a new folder that is removed a second later", { "A.txt": "a", "keep.txt": "k" }, [["mkdir", "n"], ["mv", "A.txt", "n/A.txt"], 1000, ["rm", "n"]]],
    ["a folder moved, then a file inside renamed", { "d/f.txt": "f" }, [["mv", "d", "e"], ["mv", "e/f.txt", "e/g.txt"]]],
    ["a file moved back where it was", { "A.txt": "a" }, [["mv", "A.txt", "B.txt"], ["mv", "B.txt", "A.txt"]]],
    ["a file renamed over another", { "A.txt": "a", "B.txt": "b" }, [["mv", "A.txt", "B.txt"]]],
    ["a folder moved out of the backup folder", { "d/f.txt": "f", "keep.txt": "k" }, [["out", "d"]]],
    ["a file moved out of the backup folder", { "d/f.txt": "f", "keep.txt": "k" }, [["out", "d/f.txt"]]],
    ["a folder moved out, then the folder it was in renamed", { "d/x/f.txt": "f", "d/keep.txt": "k" }, [["out", "d/x"], ["mv", "d", "e"]]],
    ["a file moved out, then the folder it was in renamed twice", { "d/f.txt": "f", "d/keep.txt": "k" }, [["out", "d/f.txt"], ["mv", "d", "e"], ["mv", "e", "g"]]],
  ];

  async function apply(a: Account, changes: Change[]) {
    const at = (p: string) => path.join(a.backups[0].local, p);
    for (const change of changes) {
      if (typeof change === "number") await sleep(change);
      else if (change[0] === "mv") renameSync(at(change[1]), at(change[2]));
      else if (change[0] === "out") renameSync(at(change[1]), path.join(q.scratch, `out-${Date.now()}-${path.basename(change[1])}`));
      else if (change[0] === "mkdir") mkdirSync(at(change[1]));
      else if (change[0] === "write") writeFileSync(at(change[1]), change[2] ?? "");
      else rmSync(at(change[1]), { recursive: true });
    }
  }

  it.each(cases)("%s", async (name, files, changes) => {
    const a = await account(`chain-${cases.findIndex(([n]) => n === name)}`, [{ name: "Docs", files }]);
    await apply(a, changes);
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect((await rowsOf(a)).filter((row) => row.status === "failed")).toEqual([]);
    stop(a);
  }, 120_000);

  it("a new file at a moved file's old name keeps its own rows, and a later rename of it reaches the service", async () => {
    const a = await account("old-name", [{ name: "Docs", files: { "A.txt": "a", "keep.txt": "k" } }]);
    await apply(a, [["mv", "A.txt", "S.txt"], ["write", "A.txt", "new"], ["out", "S.txt"]]);
    await settle(a);
    await expectServiceHoldsFolders(a);
    await apply(a, [["mv", "A.txt", "B.txt"], ["out", "B.txt"]]);
    await settle(a);
    await expectServiceHoldsFolders(a);
    stop(a);
  }, 120_000);
});

describe("moves the service refuses", () => {
  it("a folder move refused until its attempts are used up leaves the files at the new place only", async () => {
    const a = await account("refused", [{ name: "Docs", files: { "d/f.txt": "f", "d/g.txt": "g" } }]);
    const fault = await q.cloud.control("POST", "/faults", {
      method: "MOVE",
      path: `/remote.php/dav/files/${a.username}/*`,
      status: 503,
      count: 3,
    });
    expect(fault.status).toBe(201);
    renameSync(path.join(a.backups[0].local, "d"), path.join(a.backups[0].local, "e"));
    await settle(a);
    await expectServiceHoldsFolders(a);
    // The move keeps its failure in the history.
    expect((await rowsOf(a)).filter((row) => row.action === "move")).toMatchObject([
      { status: "failed", retry_count: 3, fail_reason: expect.stringContaining("503") },
    ]);
    // Later edits land at the new place.
    writeFileSync(path.join(a.backups[0].local, "e", "f.txt"), "edited");
    await settle(a);
    await expectServiceHoldsFolders(a);
    stop(a);
  }, 120_000);

  it("a move whose old place the service holds under another name takes that copy away", async () => {
    const a = await account("renamed", [{ name: "Docs", files: { "x.txt": "x" } }], false);
    const [b] = a.backups;
    // Renamed on the service by other means.
    await moveItem(q.davRoot, { username: a.username, password: a.token.value }, { from: `${b.remotePath}/x.txt`, to: `${b.remotePath}/other.txt` });
    expect(await remoteFiles(q, a.username, b.remoteNames)).toEqual({ "other.txt": expect.any(String) });
    // Then renamed in the folder: the watcher's rows of it.
    renameSync(path.join(b.local, "x.txt"), path.join(b.local, "y.txt"));
    for (const row of await q.page.getLocalPathsLike(q.page.escapeLike(path.join(b.local, "x.txt")), b.syncId))
      await q.page.setLocalPath({ ...row, local_path: path.join(b.local, "y.txt") });
    await b.queue("y.txt", {
      action: "move",
      checksum: "",
      remote_base: JSON.stringify({ to: path.join(b.local, "y.txt"), remoteFrom: `${b.remotePath}/x.txt`, remoteTo: `${b.remotePath}/y.txt` }),
    });
    await settle(a);
    await expectServiceHoldsFolders(a);
  }, 120_000);
});

describe("a failed change holds its backup back only for its pause", () => {
  it("a deletion refused once goes again after its pause while another backup's long queue runs", async () => {
    const a = await account("stall", [
      { name: "First", files: { "gone.txt": "g" } },
      { name: "Second", files: {} },
    ], false);
    const [first, second] = a.backups;
    const entry = (await remoteEntry(q, a.username, [...first.remoteNames, "gone.txt"]))!;
    expect((await q.cloud.control("POST", "/faults", { method: "DELETE", path: `/api/v1/file-entries/${entry.id}`, status: 503 })).status).toBe(201);
    rmSync(path.join(first.local, "gone.txt"));
    await first.queue("gone.txt", { action: "delete", checksum: "", remote_file_id: entry.id });
    writeFileSync(path.join(first.local, "after.txt"), "after");
    const after = await first.queue("after.txt", { checksum: "2-5" });
    for (let i = 0; i < 60; i++) {
      writeFileSync(path.join(second.local, `f${i}.txt`), `${i}`);
      await second.queue(`f${i}.txt`, { checksum: `3-${i}` });
    }
    const rowOf = async (id: number) => (await q.page.select<UploadRow>("SELECT * FROM uploads WHERE id = $1", [id]))[0];
    await a.r.step();
    expect((await rowsOf(a)).find((row) => row.action === "delete")).toMatchObject({ status: "failed", retry_count: 1 });
    // The second backup's queue keeps the runner busy; the pause ends meanwhile.
    for (let i = 0; i < 3; i++) await a.r.step();
    a.r.clock.now += 30_000;
    for (let i = 0; i < 6 && (await rowOf(after)).status !== "completed"; i++) await a.r.step();
    expect(await rowOf(after)).toMatchObject({ status: "completed" });
    expect((await rowsOf(a)).filter((row) => row.sync_id === second.syncId && row.status === "in_queue").length).toBeGreaterThan(0);
    await settle(a);
    await expectServiceHoldsFolders(a);
  }, 120_000);
});

describe("a file renamed or removed around its first upload", () => {
  it("a file renamed before its first upload goes up once, at its new name", async () => {
    const a = await account("once", [{ name: "Docs", files: {} }]);
    const [b] = a.backups;
    writeFileSync(path.join(b.local, "draft.txt"), "draft");
    await vi.waitFor(async () => expect((await rowsOf(a)).map((row) => row.action)).toEqual(["create"]), seen);
    renameSync(path.join(b.local, "draft.txt"), path.join(b.local, "final.txt"));
    // The watcher has taken the rename in (on a busy machine it may lag the queue's quiet spell).
    await vi.waitFor(async () => expect((await rowsOf(a)).map((row) => row.local_path)).toContain(path.join(b.local, "final.txt")), seen);
    q.uploaded.length = 0;
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect(q.uploaded).toEqual([path.join(b.local, "final.txt")]);
    stop(a);
  }, 120_000);

  // Renamed just as its upload was picked (so its old name gets a move), and then its
  // folder renamed before the queue reaches either move: nothing goes up at the folder's
  // new name ahead of the folder's own move, which would land on top of it.
  it.each([
    ["a file renamed, then its folder renamed", "d/draft.txt", [["d/draft.txt", "d/final.txt"], ["d", "e"]]],
    ["a file renamed, then its folder renamed twice", "d/draft.txt", [["d/draft.txt", "d/final.txt"], ["d", "e"], ["e", "f"]]],
    ["a new folder renamed twice", "n/draft.txt", [["n", "m"], ["m", "k"]]],
  ])("as its first upload starts: %s", async (name, written, renames) => {
    const a = await account(`ahead-${name.length}`, [{ name: "Docs", files: { "d/keep.txt": "k" } }]);
    const [b] = a.backups;
    mkdirSync(path.join(b.local, path.dirname(written)), { recursive: true });
    writeFileSync(path.join(b.local, written), "draft");
    await vi.waitFor(async () => expect((await rowsOf(a)).filter((row) => row.status === "in_queue")).toHaveLength(1), seen);
    await a.r.queue.tick();
    expect(a.r.queue.inFlightRows).toHaveLength(1);
    for (const [i, [from, to]] of renames.entries()) {
      renameSync(path.join(b.local, from), path.join(b.local, to));
      await vi.waitFor(async () => expect((await rowsOf(a)).filter((row) => row.action === "move")).toHaveLength(i + 1), seen);
    }
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect((await rowsOf(a)).filter((row) => row.status === "failed")).toEqual([]);
    stop(a);
  }, 120_000);

  it("a file renamed and then removed while its upload waits ends without a failure", async () => {
    const a = await account("vanish", [{ name: "Docs", files: { "keep.txt": "k" } }]);
    const [b] = a.backups;
    writeFileSync(path.join(b.local, "a.txt"), "a");
    await vi.waitFor(async () => expect((await rowsOf(a)).filter((row) => row.status === "in_queue")).toHaveLength(1), seen);
    // Picked, and then the file goes before its run reads it.
    await a.r.queue.tick();
    expect(a.r.queue.inFlightRows).toHaveLength(1);
    renameSync(path.join(b.local, "a.txt"), path.join(b.local, "b.txt"));
    rmSync(path.join(b.local, "b.txt"));
    await sleep(300);
    await settle(a);
    await expectServiceHoldsFolders(a);
    expect((await rowsOf(a)).filter((row) => row.status === "failed")).toEqual([]);
    stop(a);
  }, 120_000);
});
