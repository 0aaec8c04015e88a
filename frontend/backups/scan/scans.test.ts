// @vitest-environment node
import { execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { afterAll, beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { listFolder } from "../../framework/fsExtra";
import { startHost, withoutReadingAll, type RunningHost } from "../../framework/testing/host";
import { setTransport, type Transport } from "../../framework/transport";
import { addSync, addSyncInfo, getUserSyncs } from "../db/backupSetQueries";
import { execute, openDatabase, select } from "../db/database";
import type { JoinedBackupFolder, NewUploadRow, UploadRow } from "../db/types";
import { addItem, addItemsUsingCon } from "../db/uploadRows";
import { inTimeZone } from "../testing/timeZone";
import { foldersListedAtOnce } from "../paths/listFiles";
import { changeTestOnce, hasFolderChanged, sqliteSeconds } from "./hasFolderChanged";
import { missingFilePageSize, queueMissingFiles, scanDbSyncItems } from "./queueMissingFiles";
import { scanBatchSize, scanFolder } from "./scanFolder";
import { scanStorageSyncs } from "./scanStorageSyncs";

let host: RunningHost;
let root: string;
beforeAll(() => {
  host = startHost({ launcher: withoutReadingAll() });
  setTransport(host.transport);
  root = mkdtempSync(join(tmpdir(), "qs-scan-"));
});
afterAll(async () => {
  setTransport(null);
  // rm, as paths longer than the system takes are below it.
  execFileSync("rm", ["-rf", root]);
  expect(await host.stop()).toBe(0);
});

function writeFiles(folder: string, names: string[]) {
  for (const name of names) {
    const path = join(folder, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, `contents of ${name}`);
  }
}

let folderNo = 0;
// A backup of `user` with one folder; the folder is created unless `create` is false.
async function backupFolder(user: string, name: string, { create = true } = {}): Promise<JoinedBackupFolder> {
  const local = join(root, `${++folderNo}`, name);
  if (create) mkdirSync(local, { recursive: true });
  const { lastInsertId: infoId } = await addSyncInfo(user, name, "");
  const { lastInsertId: id } = await addSync(local, 100 + folderNo, `/${user}/${folderNo}/${name}`, infoId, user);
  return (await getUserSyncs(user)).find((row) => row.id === id)!;
}

const target = (folder: JoinedBackupFolder) => ({
  local_path: folder.local_path,
  remote_path: folder.remote_path,
  sync_id: folder.id,
  folder_id: folder.folder_id,
});

const rowsOf = (folder: JoinedBackupFolder) =>
  select<UploadRow>("SELECT * FROM uploads WHERE sync_id = $1 ORDER BY id", [folder.id]);
const remoteNames = async (folder: JoinedBackupFolder) =>
  (await rowsOf(folder)).map((row) => row.remote_base!.slice(folder.remote_path!.length + 1)).sort();

function row(folder: JoinedBackupFolder, relative: string, fields: Partial<NewUploadRow> = {}): NewUploadRow {
  return {
    sync_id: folder.id,
    user: folder.user,
    filename: relative.slice(relative.lastIndexOf("/") + 1),
    local_path: `${folder.local_path}/${relative}`,
    remote_base: `${folder.remote_path}/${relative}`,
    folder_id: folder.folder_id,
    remote_folder: folder.remote_path,
    type: "file",
    action: "create",
    checksum: "stamp",
    status: "completed",
    ...fields,
  };
}

const stampOf = (path: string) => {
  const { mtimeMs, size } = statSync(path);
  return `${new Date(mtimeMs).toString()}-${size}`;
};

// The time the file system gives a change made now, in milliseconds.
function fileSystemNow(): number {
  const probe = join(root, "clock");
  writeFileSync(probe, "");
  const { ctimeMs } = statSync(probe);
  rmSync(probe);
  return ctimeMs;
}

// Waits until a change made now falls in a later second than `seconds` (a row's time).
const clockPast = (seconds: number) =>
  vi.waitFor(() => expect(Math.floor(fileSystemNow() / 1000)).toBeGreaterThan(seconds), { timeout: 5000, interval: 20 });

const newestRowSeconds = async (folder: JoinedBackupFolder) =>
  sqliteSeconds((await select<UploadRow>("SELECT max(updated_at) AS updated_at FROM uploads WHERE sync_id = $1", [folder.id]))[0].updated_at);

// Makes the changes as if while the app was closed: after the folder's newest row, and
// in an earlier second than the rows the next start writes.
async function whileClosed(folder: JoinedBackupFolder, changes: () => void) {
  await clockPast(await newestRowSeconds(folder));
  changes();
  await clockPast(Math.floor(fileSystemNow() / 1000));
}

// The rows as a run long ago left them: every change in the folder since counts as new.
const rowsFromLongAgo = (folder: JoinedBackupFolder) =>
  execute("UPDATE uploads SET updated_at = datetime('now', '-1 hour') WHERE sync_id = $1", [folder.id]);

// The two start-up scans, the missing-file scan first and to its end, sharing their
// change tests as the main screen's start-up does.
async function startUp(user: string, folders: JoinedBackupFolder[]) {
  const changed = changeTestOnce();
  await scanDbSyncItems(folders, undefined, changed);
  await (await scanStorageSyncs(user, folders, changed)).settled;
}

describe("folder scan", () => {
  it("queues every file that passes the filters and has no row for its present state in this folder", async () => {
    const docs = await backupFolder("ann", "Docs");
    const other = await backupFolder("ann", "Other");
    writeFiles(docs.local_path!, [
      "a.txt",
      "sub/b.txt",
      ".git/config",
      "sub/.env",
      "~$Budget.xlsx",
      "~old/c.txt",
      "Thumbs.db",
      "sub/DESKTOP.INI",
      "a.plist",
      "A.PLIST",
      "a.plist.bak",
      "a#1.txt",
      "a_b.txt",
      "100%.txt",
      "Report.PDF",
      "known.txt",
      "changed#2.txt",
      "changed-before-upload.txt",
      "deleted-and-back.txt",
      "in-other-backup.txt",
    ]);
    mkdirSync(join(docs.local_path!, "void"));
    const local = (name: string) => join(docs.local_path!, name);
    const known = (name: string, fields: Partial<NewUploadRow> = {}) =>
      addItem(row(docs, name, { checksum: stampOf(local(name)), ...fields }));
    // Rows whose paths would match files' paths as patterns or without case count for nothing.
    for (const lookalike of ["axb.txt", "report.pdf", "100x.txt", "1000%.txt"]) await addItem(row(docs, lookalike));
    await known("known.txt");
    await known("changed#2.txt", { checksum: "an older stamp" });
    await known("changed-before-upload.txt", { checksum: "an older stamp", status: "in_queue" });
    await known("deleted-and-back.txt", { action: "delete", status: "in_queue" });
    await addItem(row(other, "in-other-backup.txt", { local_path: local("in-other-backup.txt"), checksum: stampOf(local("in-other-backup.txt")) }));
    const before = await rowsOf(docs);
    const log = vi.spyOn(console, "log").mockImplementation(() => {});

    const scan = await scanFolder("ann", target(docs));
    await scan.settled;

    const queued = (await rowsOf(docs)).filter((r) => !before.some((b) => b.id === r.id));
    expect(queued.map((r) => r.remote_base!.slice(docs.remote_path!.length + 1)).sort()).toEqual(
      [
        "100%.txt",
        "A.PLIST",
        "Report.PDF",
        "a#1.txt",
        "a.plist.bak",
        "a.txt",
        "a_b.txt",
        "sub/b.txt",
        "changed2.txt",
        "changed-before-upload.txt",
        "deleted-and-back.txt",
        "in-other-backup.txt",
      ].sort(),
    );
    expect(log.mock.calls.filter(([line]) => line === "blocked ext")).toHaveLength(1);

    const fields = (name: string) => ({
      user: "ann",
      sync_id: docs.id,
      type: "file",
      local_path: local(name),
      folder_id: docs.folder_id,
      status: "in_queue",
      action: "create",
      checksum: stampOf(local(name)),
      remote_file_id: 0,
    });
    // A new file: the plain remote form.
    expect(queued.find((r) => r.local_path === local("sub/b.txt"))).toMatchObject({
      ...fields("sub/b.txt"),
      filename: "b.txt",
      remote_base: `${docs.remote_path}/sub/b.txt`,
      remote_folder: `${docs.remote_path}/sub`,
    });
    // A changed file: the row the watcher gives a written file, its name sanitised.
    expect(queued.find((r) => r.local_path === local("changed#2.txt"))).toMatchObject({
      ...fields("changed#2.txt"),
      filename: "changed#2.txt",
      remote_base: `${docs.remote_path}/changed2.txt`,
      remote_folder: docs.remote_path,
    });

    // Rows of earlier states stay, but for one still waiting to go: the new row replaces it.
    const kept = (await rowsOf(docs)).filter((r) => before.some((b) => b.id === r.id));
    expect(before.filter((b) => !kept.some((r) => r.id === b.id)).map((r) => [r.local_path, r.status])).toEqual([
      [local("changed-before-upload.txt"), "in_queue"],
    ]);

    // A second scan finds every file known.
    const after = await rowsOf(docs);
    await (await scanFolder("ann", target(docs))).settled;
    expect(await rowsOf(docs)).toEqual(after);
    log.mockRestore();
  });

  it("works through a large folder in batches, never with more than a few calls on their way", async () => {
    const big = await backupFolder("ann", "Big");
    const files = Array.from({ length: 2 * scanBatchSize + 7 }, (_, i) => `d${i % 30}/f${i}.txt`);
    writeFiles(big.local_path!, files);
    const inner = host.transport;
    let inFlight = 0;
    let most = 0;
    let inserts = 0;
    const counting: Transport = {
      async call(message) {
        most = Math.max(most, ++inFlight);
        if (message.cmd === "plugin:sql|execute") inserts++;
        try {
          return await inner.call(message);
        } finally {
          inFlight--;
        }
      },
      subscribe: inner.subscribe,
    };
    setTransport(counting);
    try {
      await (await scanFolder("ann", target(big))).settled;
    } finally {
      setTransport(inner);
    }
    expect((await rowsOf(big)).length).toBe(files.length);
    expect(inserts).toBe(3);
    expect(most).toBeLessThanOrEqual(foldersListedAtOnce);
  });

  it("writes nothing for an empty folder and fails for a folder that is gone", async () => {
    const empty = await backupFolder("ann", "Empty");
    await (await scanFolder("ann", target(empty))).settled;
    expect(await rowsOf(empty)).toEqual([]);

    const gone = await backupFolder("ann", "Gone", { create: false });
    await expect(scanFolder("ann", target(gone))).rejects.toMatch(/No such file or directory/);
  });
});

describe("change test", () => {
  it("sees a change anywhere below the folder since its newest row, but none in hidden or temporary names", async () => {
    const folder = await backupFolder("ann", "Changing");
    const local = folder.local_path!;
    writeFiles(local, ["sub/deep/a.txt", ".git/config", "~old/b.txt"]);
    expect(await hasFolderChanged(local, folder.id)).toBe(true);

    await addItem(row(folder, "sub/deep/a.txt"));
    expect(await hasFolderChanged(local, folder.id)).toBe(false);

    await clockPast(await newestRowSeconds(folder));
    writeFiles(local, [".git/index", "~old/c.txt"]);
    expect(await hasFolderChanged(local, folder.id)).toBe(false);
    appendFileSync(join(local, "sub/deep/a.txt"), "more");
    expect(await hasFolderChanged(local, folder.id)).toBe(true);

    const gone = await backupFolder("ann", "Gone", { create: false });
    await expect(hasFolderChanged(gone.local_path!, gone.id)).rejects.toMatch(/No such file or directory/);
  });

  it("answers each folder once for all who ask", async () => {
    const test = vi.fn(async () => true);
    const changed = changeTestOnce(test);
    const answers = await Promise.all([changed("/a", 1), changed("/a", 1), changed("/b", 2)]);
    expect(answers).toEqual([true, true, true]);
    expect(test.mock.calls).toEqual([
      ["/a", 1],
      ["/b", 2],
    ]);
  });
});

describe("start-up after changes made while the app was closed", () => {
  it("queues every file added, changed or deleted below the folder, and nothing when nothing changed", async () => {
    const docs = await backupFolder("fay", "Docs");
    const local = docs.local_path!;
    writeFiles(local, ["top.txt", "sub/keep.txt", "sub/change#1.txt", "sub/gone.txt"]);
    await startUp("fay", [docs]);
    await execute("UPDATE uploads SET status = 'completed' WHERE sync_id = $1", [docs.id]);
    const before = await rowsOf(docs);
    expect(before).toHaveLength(4);

    // Only a sub-folder changes.
    await whileClosed(docs, () => {
      writeFiles(local, ["sub/new.txt"]);
      appendFileSync(join(local, "sub/change#1.txt"), " and more");
      rmSync(join(local, "sub/gone.txt"));
    });
    await startUp("fay", [docs]);

    const after = await rowsOf(docs);
    const summary = (rows: UploadRow[]) => rows.map((r) => `${r.action} ${r.remote_base} ${r.status}`).sort();
    const remote = docs.remote_path!;
    expect(summary(after.filter((r) => !before.some((b) => b.id === r.id)))).toEqual([
      `create ${remote}/sub/change1.txt in_queue`,
      `create ${remote}/sub/new.txt in_queue`,
      `delete ${remote}/sub/gone.txt in_queue`,
    ]);
    expect(after.find((r) => r.remote_base === `${remote}/sub/change1.txt`)?.checksum).toBe(stampOf(join(local, "sub/change#1.txt")));
    expect(before.filter((b) => !after.some((r) => r.id === b.id)).map((r) => r.local_path)).toEqual([join(local, "sub/gone.txt")]);

    await startUp("fay", [docs]);
    expect(await rowsOf(docs)).toEqual(after);
  });

  it("in another time zone queues only the files that changed", async () => {
    inTimeZone("America/New_York");
    const docs = await backupFolder("ivy", "Docs");
    const local = docs.local_path!;
    writeFiles(local, ["same.txt", "sub/same.txt", "waiting.txt", "change.txt"]);
    await startUp("ivy", [docs]);
    await execute("UPDATE uploads SET status = 'completed' WHERE sync_id = $1 AND filename != 'waiting.txt'", [docs.id]);
    const before = await rowsOf(docs);
    expect(before.map((r) => r.checksum)).toEqual(Array(4).fill(expect.stringMatching(/ GMT-0[45]00 /)));

    // The laptop travelled while the app was closed; one file was added, one changed.
    await whileClosed(docs, () => {
      writeFiles(local, ["new.txt"]);
      appendFileSync(join(local, "change.txt"), " and more");
    });
    inTimeZone("Asia/Tokyo");
    await startUp("ivy", [docs]);

    const after = await rowsOf(docs);
    expect(after.filter((r) => before.some((b) => b.id === r.id))).toEqual(before);
    expect(after.filter((r) => !before.some((b) => b.id === r.id)).map((r) => [r.local_path, r.checksum])).toEqual(
      ["change.txt", "new.txt"].map((name) => [join(local, name), stampOf(join(local, name))]),
    );
  });
});

// A folder below `top` whose path is longer than the system takes: made one step at a
// time from the folder before, it can never be named whole.
function tooLongFolder(top: string) {
  const name = "d".repeat(200);
  const steps = Math.ceil(4096 / (name.length + 1)) + 1;
  mkdirSync(top, { recursive: true });
  const make = `for (let i = 0; i < ${steps}; i++) { fs.mkdirSync("${name}"); process.chdir("${name}"); }`;
  execFileSync(process.execPath, ["-e", `const fs = require("fs"); ${make} fs.writeFileSync("inside.txt", "x");`], { cwd: top });
  return { named: join(top, name), inside: top + `/${name}`.repeat(steps) + "/inside.txt" };
}

function lockedFolder(top: string) {
  const named = join(top, "locked");
  writeFiles(named, ["inside.txt"]);
  chmodSync(named, 0);
  onTestFinished(() => chmodSync(named, 0o755));
  return { named, inside: join(named, "inside.txt") };
}

describe("start-up with a folder below that can't be read", () => {
  it.for([
    ["no permission", lockedFolder],
    ["a path too long", tooLongFolder],
  ] as const)(
    "%s: it is left out with a log line; the rest, and later backups, are queued, and nothing below it deleted",
    async ([, makeUnreadable], { skip }) => {
      const docs = await backupFolder("hal", "Docs");
      const later = await backupFolder("hal", "Later");
      const local = docs.local_path!;
      writeFiles(local, ["keep.txt", "sub/change.txt"]);
      const { named, inside } = makeUnreadable(join(local, "sub"));
      const readable = await listFolder(dirname(inside)).then(() => true, () => false);
      skip(readable, "the host reads any folder whatever its mode: it runs as root, and setpriv can't take that from it");
      for (const name of ["keep.txt", "sub/change.txt"]) await addItem(row(docs, name, { checksum: stampOf(join(local, name)) }));
      await addItem(row(docs, relative(local, inside)));
      const before = await rowsOf(docs);

      await whileClosed(docs, () => {
        writeFiles(local, ["new.txt"]);
        appendFileSync(join(local, "sub/change.txt"), " and more");
        writeFiles(later.local_path!, ["later.txt"]);
      });
      const hostLines = host.stderr.length;
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      onTestFinished(() => warn.mockRestore());
      await startUp("hal", [docs, later]);

      const after = await rowsOf(docs);
      expect(after.filter((r) => before.some((b) => b.id === r.id))).toEqual(before);
      const added = after.filter((r) => !before.some((b) => b.id === r.id));
      expect(added.map((r) => `${r.action} ${r.local_path}`).sort()).toEqual([`create ${local}/new.txt`, `create ${local}/sub/change.txt`]);
      expect(await remoteNames(later)).toEqual(["later.txt"]);
      // One line from each step that had to leave it out: the change test, the rows
      // kept, the listing.
      expect(host.stderr.slice(hostLines).filter((line) => line.includes(named))).toHaveLength(1);
      expect(warn.mock.calls.map(([line]) => String(line))).toEqual([
        expect.stringContaining(inside),
        expect.stringContaining(`Left out ${named}`),
      ]);
    },
  );
});

describe("scan of changed folders", () => {
  it("scans changed folders in order, skips unchanged ones and goes on past a folder that is gone", async () => {
    const changed = await backupFolder("cy", "A");
    const unchanged = await backupFolder("cy", "B");
    const gone = await backupFolder("cy", "C", { create: false });
    const after = await backupFolder("cy", "D");
    writeFiles(changed.local_path!, ["new.txt"]);
    writeFiles(unchanged.local_path!, ["new.txt"]);
    writeFiles(after.local_path!, ["new.txt"]);
    await clockPast(Math.floor(fileSystemNow() / 1000));
    await addItem(row(unchanged, "old.txt"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    onTestFinished(() => error.mockRestore());

    await (await scanStorageSyncs("cy", await getUserSyncs("cy"))).settled;
    expect(await remoteNames(changed)).toEqual(["new.txt"]);
    // The backup is inactive; its rows are queued all the same.
    expect((await rowsOf(changed))[0].status).toBe("in_queue");
    expect(await remoteNames(unchanged)).toEqual(["old.txt"]);
    expect(error.mock.calls.map((args) => args.join(" "))).toEqual([
      expect.stringMatching(new RegExp(`${gone.local_path}.*No such file or directory`)),
    ]);
    expect(await remoteNames(after)).toEqual(["new.txt"]);
  });
});

describe("missing-file scan", () => {
  it("turns rows of files that are gone below the folder into queued delete rows", async () => {
    const docs = await backupFolder("dee", "Docs");
    const sibling = await backupFolder("dee", "Docs2");
    const docsRoot = docs.local_path!;
    // The sibling's rows sit next to Docs, so that their paths begin with the text of Docs' path.
    const siblingPath = `${docsRoot}2`;
    writeFiles(docsRoot, ["here.txt"]);

    await addItem(row(docs, "gone.txt", { checksum: "c1", remote_file_id: 55 }));
    await addItem(row(docs, "sub/gone2.txt", { status: "failed" }));
    await addItem(row(docs, "here.txt"));
    await addItem(row(docs, "queued-delete.txt", { action: "delete", status: "in_queue" }));
    await addItem(row(sibling, "gone.txt", { local_path: `${siblingPath}/gone.txt` }));
    await addItem(row(docs, "upper.txt", { local_path: `${docsRoot.toUpperCase()}/upper.txt` }));
    const before = await rowsOf(docs);
    const byName = (rows: UploadRow[], name: string) => rows.find((r) => r.local_path === `${docsRoot}/${name}`)!;

    // A folder whose name is a pattern for Docs touches none of Docs' rows.
    const lookalike = join(dirname(docsRoot), "D_cs%");
    mkdirSync(lookalike);
    await queueMissingFiles({ local_path: lookalike, remote_path: "/dee/x", sync_id: docs.id, folder_id: 1 });
    expect(await rowsOf(docs)).toEqual(before);

    await queueMissingFiles(target(docs));
    const after = await rowsOf(docs);
    expect(after.find((r) => r.id === byName(before, "gone.txt").id)).toBeUndefined();
    expect(byName(after, "gone.txt")).toMatchObject({
      sync_id: docs.id,
      user: "dee",
      filename: "gone.txt",
      type: "file",
      remote_base: `${docs.remote_path}/gone.txt`,
      folder_id: docs.folder_id,
      remote_folder: docs.remote_path,
      action: "delete",
      status: "in_queue",
      checksum: "c1",
      remote_file_id: 55,
    });
    expect(byName(after, "sub/gone2.txt")).toMatchObject({
      filename: "gone2.txt",
      remote_folder: `${docs.remote_path}/sub`,
      action: "delete",
      status: "in_queue",
    });
    // Untouched: the file that is still there, the delete already queued, the row whose
    // path differs only in case, and the sibling folder's row.
    for (const kept of [byName(before, "here.txt"), byName(before, "queued-delete.txt")]) expect(after).toContainEqual(kept);
    expect(after.filter((r) => r.local_path === `${docsRoot.toUpperCase()}/upper.txt`)).toMatchObject([{ action: "create" }]);
    expect(after).toHaveLength(before.length);
    expect(await rowsOf(sibling)).toMatchObject([{ action: "create", status: "completed" }]);
  });

  it("reads the rows a page at a time and misses none at the edges of a page", async () => {
    const many = await backupFolder("gil", "Many");
    const names = Array.from({ length: missingFilePageSize + 2 }, (_, i) => `f${i}.txt`);
    const gone = [names[0], names[missingFilePageSize - 1], names[missingFilePageSize]];
    writeFiles(many.local_path!, names.filter((name) => !gone.includes(name)));
    await addItemsUsingCon({ rows: names.map((name) => row(many, name)), conn: await openDatabase() });

    await queueMissingFiles(target(many));
    const rows = await rowsOf(many);
    expect(rows.filter((r) => r.action === "delete").map((r) => r.filename)).toEqual(gone);
    expect(rows).toHaveLength(names.length);
  });

  it("queues failed deletions of files still gone and failed uploads of files still there again, also in unchanged folders", async () => {
    const folder = await backupFolder("fay", "Docs");
    writeFiles(folder.local_path!, ["back.txt", "here.txt"]);
    const failed = { action: "delete" as const, status: "failed" as const, checksum: "" };
    await addItem(row(folder, "gone.txt", failed));
    await addItem(row(folder, "back.txt", failed));
    await addItem(row(folder, "here.txt", { status: "failed" }));
    await addItem(row(folder, "left.txt", { status: "failed" }));
    await execute("UPDATE uploads SET retry_count = 3, fail_reason = 'Request failed' WHERE sync_id = $1", [folder.id]);

    // Whatever the change test says of the folder.
    await scanDbSyncItems(await getUserSyncs("fay"), undefined, async () => false);
    const states = (await rowsOf(folder)).map((r) => [r.filename, r.action, r.status, r.retry_count]);
    expect(states).toEqual([
      ["gone.txt", "delete", "in_queue", 0],
      ["back.txt", "delete", "failed", 3],
      ["here.txt", "create", "in_queue", 0],
      ["left.txt", "create", "failed", 3],
    ]);
  });

  it("visits changed folders in order and goes on past a folder that is gone, whose rows it keeps", async () => {
    const first = await backupFolder("eve", "First");
    const gone = await backupFolder("eve", "Gone", { create: false });
    const last = await backupFolder("eve", "Last");
    for (const folder of [first, gone, last]) {
      await addItem(row(folder, "gone.txt"));
      await rowsFromLongAgo(folder);
    }
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    onTestFinished(() => error.mockRestore());

    await scanDbSyncItems(await getUserSyncs("eve"));
    expect((await rowsOf(first)).map((r) => r.action)).toEqual(["delete"]);
    expect((await rowsOf(last)).map((r) => r.action)).toEqual(["delete"]);
    expect(error.mock.calls.map((args) => args.join(" "))).toEqual([
      expect.stringMatching(new RegExp(`${gone.local_path}.*No such file or directory`)),
    ]);
    // Not even asked without the change test: a folder that isn't there says nothing of its files.
    await expect(queueMissingFiles(target(gone))).rejects.toMatch(/No such file or directory/);
    expect((await rowsOf(gone)).map((r) => r.action)).toEqual(["create"]);
  });
});
