// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { useTestHost } from "../../framework/testing/useTestHost";
import { setTransport } from "../../framework/transport";
import {
  addSync,
  addSyncInfo,
  deleteSyncInfo,
  getActiveUserSyncs,
  getDuplicateSync,
  getSyncInfo,
  getUserSyncs,
  getUserSyncsByInfoId,
  updateSyncInfo,
  updateUploadsStatus,
} from "./backupSetQueries";
import { execute, openDatabase, select } from "./database";
import { escapeLike } from "./pathPattern";
import { getFailedUploads, getLatestUpdatedAt, hasCompletedInFolder, pickQueuedUpload } from "./queueStatements";
import { resetOngoingUploads } from "./resetOngoingUploads";
import { requeueFailed } from "../queue/requeueFailed";
import {
  countFolderCompleted,
  countFolderUploads,
  countHistory,
  countUploads,
  getHistoryPage,
  searchHistoryCount,
  searchHistoryPage,
} from "./uploadCounts";
import {
  addItem,
  addItemUsingCon,
  deleteItem,
  deleteItemsUsingCon,
  getCreatedLocalPathsLike,
  getLocalPathsLike,
  getRemoteBasesLike,
  moveStatus,
  normaliseUploadPaths,
  setLocalPath,
  updateItem,
  updateOutcome,
} from "./uploadRows";
import type { NewUploadRow, UploadRow, UploadStatus } from "./types";

const host = useTestHost();

// A backup of `user` with one folder; answers the folder's id (the uploads' sync_id).
async function backupFolder(user: string, status: "active" | "inactive" = "inactive") {
  const { lastInsertId: infoId } = await addSyncInfo(user, `${user} backup`, "");
  if (status === "active") await updateSyncInfo(infoId, `${user} backup`, "", "active");
  const { lastInsertId: syncId } = await addSync(`/home/${user}`, 7, `/${user}`, infoId, user);
  return { infoId, syncId };
}

type Transport = ReturnType<typeof host>["transport"];

// Runs `work` with every call going through `call`, which passes it on to the host.
async function throughSpy(call: (message: Parameters<Transport["call"]>[0], inner: Transport) => ReturnType<Transport["call"]>, work: () => Promise<unknown>) {
  const inner = host().transport;
  setTransport({ call: (message) => call(message, inner), subscribe: inner.subscribe });
  try {
    await work();
  } finally {
    setTransport(inner);
  }
}

// The plan of the select statement `run` sends, exactly as sent and with the same values.
async function planOf(run: () => Promise<unknown>): Promise<string[]> {
  let sent: { query: string; values: unknown[] } | undefined;
  await throughSpy((message, inner) => {
    if (message.cmd === "plugin:sql|select") sent = message.args as typeof sent;
    return inner.call(message);
  }, run);
  const plan = await select<{ detail: string }>(`EXPLAIN QUERY PLAN ${sent!.query}`, sent!.values as string[]);
  return plan.map((step) => step.detail);
}

let fileNo = 0;
function upload(sync_id: number, fields: Partial<NewUploadRow> = {}): NewUploadRow {
  const name = `file${++fileNo}.txt`;
  return {
    sync_id,
    user: "ann",
    filename: name,
    local_path: `/home/ann/${name}`,
    remote_base: `/ann/${name}`,
    folder_id: 7,
    remote_folder: "/ann",
    type: "file",
    action: "create",
    checksum: `stamp-${fileNo}`,
    status: "in_queue",
    ...fields,
  };
}

const rowById = async (id: number) => (await select<UploadRow>("SELECT * FROM uploads WHERE id = $1", [id]))[0];
const statusesOf = async (sync_id: number) =>
  (await select<UploadRow>("SELECT * FROM uploads WHERE sync_id = $1 ORDER BY id", [sync_id])).map((r) => r.status);

describe("backups and their folders", () => {
  it("joins a folder to its backup with the folder row's id, user and info_id", async () => {
    // Two backups so that folder ids and backup ids differ.
    const { lastInsertId: first } = await addSyncInfo("joe", "first", "one");
    const { lastInsertId: second, rowsAffected } = await addSyncInfo("joe", "second", "two");
    expect(rowsAffected).toBe(1);
    const { lastInsertId: folderOfSecond } = await addSync("/home/joe/b", 3, "/joe/b", second, "joe-folder");
    const { lastInsertId: folderOfFirst } = await addSync("/home/joe/a", 4, "/joe/a", first, "joe-folder");
    await updateSyncInfo(second, "second", "two", "active");

    const rows = await getUserSyncs("joe");
    expect(rows.map((r) => [r.id, r.info_id, r.title, r.user, r.folder_id])).toEqual([
      [folderOfFirst, first, "first", "joe-folder", 4],
      [folderOfSecond, second, "second", "joe-folder", 3],
    ]);
    expect(folderOfFirst).not.toBe(first);
    expect((await getActiveUserSyncs("joe")).map((r) => r.id)).toEqual([folderOfSecond]);
    expect((await getUserSyncsByInfoId(first)).map((r) => [r.id, r.local_path])).toEqual([[folderOfFirst, "/home/joe/a"]]);
    expect((await getSyncInfo("joe")).map((r) => [r.id, r.status])).toEqual([
      [second, "active"],
      [first, "inactive"],
    ]);
    expect(await getSyncInfo("nobody")).toEqual([]);
    expect((await getDuplicateSync("/home/joe/a", "joe-folder")).map((r) => r.id)).toEqual([folderOfFirst]);
    expect(await getDuplicateSync("/home/joe/A", "joe-folder")).toEqual([]);
    expect(await getDuplicateSync("/home/joe/a", "joe")).toEqual([]);
  });

  it("refuses a folder of a missing backup and an upload of a missing folder", async () => {
    await expect(addSync("/x", 1, "/x", 999999, "joe")).rejects.toMatch(/FOREIGN KEY/i);
    await expect(addItem(upload(999999))).rejects.toMatch(/FOREIGN KEY/i);
    await expect(addItem(upload((await backupFolder("ann")).syncId, { status: "done" as UploadStatus }))).rejects.toMatch(
      /CHECK/i,
    );
  });

  it("switches every row of a folder but the completed ones, and says whether any changed", async () => {
    const { syncId } = await backupFolder("ann");
    const { syncId: other } = await backupFolder("ann");
    for (const status of ["in_queue", "ongoing", "failed", "paused", "completed"] as const)
      await addItem(upload(syncId, { status }));
    await addItem(upload(other, { status: "completed" }));

    expect(await updateUploadsStatus(syncId, "paused")).toBe(true);
    expect(await statusesOf(syncId)).toEqual(["paused", "paused", "paused", "paused", "completed"]);
    expect(await updateUploadsStatus(syncId, "in_queue")).toBe(true);
    expect(await statusesOf(syncId)).toEqual(["in_queue", "in_queue", "in_queue", "in_queue", "completed"]);
    expect(await updateUploadsStatus(other, "paused")).toBe(false);
    expect(await statusesOf(other)).toEqual(["completed"]);
  });

  it("deletes a backup with its folders and their uploads in one statement", async () => {
    const doomed = await backupFolder("cas");
    const { lastInsertId: secondFolder } = await addSync("/home/cas/2", 8, "/cas/2", doomed.infoId, "cas");
    const kept = await backupFolder("cas");
    await addItem(upload(doomed.syncId, { user: "cas" }));
    await addItem(upload(secondFolder, { user: "cas" }));
    await addItem(upload(kept.syncId, { user: "cas" }));

    expect((await deleteSyncInfo(doomed.infoId)).rowsAffected).toBe(1);
    expect((await getUserSyncs("cas")).map((r) => r.id)).toEqual([kept.syncId]);
    const left = await select<UploadRow>("SELECT * FROM uploads WHERE user = 'cas'");
    expect(left.map((r) => r.sync_id)).toEqual([kept.syncId]);
  });
});

describe("upload rows", () => {
  it("upserts: an equal row only takes the new status, everything else stays", async () => {
    const { syncId } = await backupFolder("ann");
    const { syncId: otherFolder } = await backupFolder("ann");
    const first = upload(syncId, { remote_file_id: 41 });
    const { lastInsertId: id } = await addItem(first);
    await updateItem(await rowById(id), { retry_count: 2, fail_reason: "boom" });
    const before = await rowById(id);
    const count = async () => (await select<{ n: number }>("SELECT COUNT(*) AS n FROM uploads"))[0].n;
    const rows = await count();

    await addItem({ ...first, status: "paused", sync_id: otherFolder, local_path: "/elsewhere", remote_file_id: 99 });
    expect(await count()).toBe(rows);
    expect(await rowById(id)).toEqual({ ...before, status: "paused" });

    // A different change stamp is another row.
    await addItem({ ...first, checksum: "newer" });
    expect(await count()).toBe(rows + 1);
  });

  it("stores a left-out remote_file_id as NULL through addItem and as 0 through addItemUsingCon, numbers as numbers", async () => {
    const { syncId } = await backupFolder("ann");
    const viaAddItem = await addItem(upload(syncId));
    const viaCon = await addItemUsingCon({ data: upload(syncId), conn: await openDatabase() });
    const a = await rowById(viaAddItem.lastInsertId);
    const b = await rowById(viaCon.lastInsertId);
    expect([a.remote_file_id, b.remote_file_id]).toEqual([null, 0]);
    expect([a.sync_id, a.folder_id, a.retry_count]).toEqual([syncId, 7, 0]);
    expect(a.created_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  it("updateItem rewrites its nine columns of one row only; deleteItem reports what it removed", async () => {
    const { syncId } = await backupFolder("ann");
    const { lastInsertId: id } = await addItem(upload(syncId));
    const { lastInsertId: neighbour } = await addItem(upload(syncId));
    const untouched = await rowById(neighbour);
    const row = await rowById(id);
    const changed: UploadRow = {
      ...row,
      local_path: "/new/place",
      remote_base: "/ann/new",
      type: "folder",
      action: "move",
      checksum: "folder",
      status: "failed",
      retry_count: 3,
      fail_reason: "gone",
      remote_file_id: 12,
      filename: "ignored by the update",
    };
    expect((await updateItem(row, changed)).rowsAffected).toBe(1);
    expect(await rowById(id)).toEqual({ ...changed, filename: row.filename });
    expect(await rowById(neighbour)).toEqual(untouched);

    expect((await deleteItem(changed)).rowsAffected).toBe(1);
    expect((await deleteItem(changed)).rowsAffected).toBe(0);
  });

  it("turns only the first separator of each path around before the insert", async () => {
    expect(normaliseUploadPaths({ local_path: "C:/a/b", remote_base: "\\u\\a\\b" }, "\\")).toEqual({
      local_path: "C:\\a/b",
      remote_base: "/u\\a\\b",
    });
    // With "/" as the separator, paths are stored as given.
    const { syncId } = await backupFolder("ann");
    const { lastInsertId } = await addItem(upload(syncId, { local_path: "/a/b\\c", remote_base: "/r/b\\c" }));
    const row = await rowById(lastInsertId);
    expect([row.local_path, row.remote_base]).toEqual(["/a/b\\c", "/r/b\\c"]);
  });
});

describe("lookups by path match the path literally", () => {
  // Each case: rows stored, the pattern as a caller builds it, the paths it must find.
  const cases: { name: string; stored: string[]; pattern: string; found: string[] }[] = [
    { name: "underscore", stored: ["/p1/abc.txt", "/p1/a_c.txt"], pattern: escapeLike("/p1/a_c.txt"), found: ["/p1/a_c.txt"] },
    { name: "underscore, no row of its own", stored: ["/p2/abc.txt"], pattern: escapeLike("/p2/a_c.txt"), found: [] },
    { name: "percent", stored: ["/p3/100 days.txt", "/p3/1000"], pattern: escapeLike("/p3/100%"), found: [] },
    { name: "letter case", stored: ["/p4/report.txt", "/p4/REPORT.TXT"], pattern: escapeLike("/p4/Report.txt"), found: [] },
    { name: "backslash", stored: ["/p5/x\\y", "/p5/xy", "/p5/x\\\\y"], pattern: escapeLike("/p5/x\\y"), found: ["/p5/x\\y"] },
    { name: "glob characters", stored: ["/p6/a.txt", "/p6/[ab].txt", "/p6/z*"], pattern: escapeLike("/p6/[ab].txt"), found: ["/p6/[ab].txt"] },
    { name: "star and question mark", stored: ["/p7/ab", "/p7/a?", "/p7/a*"], pattern: escapeLike("/p7/a*"), found: ["/p7/a*"] },
    {
      name: "everything below a folder",
      stored: ["/p8/dir_1", "/p8/dir_1/f", "/p8/dir_1/s/g", "/p8/dirX1/f", "/p8/DIR_1/f", "/p8/dir_10/f"],
      pattern: escapeLike("/p8/dir_1/") + "%",
      found: ["/p8/dir_1/f", "/p8/dir_1/s/g"],
    },
    {
      name: "the path and everything that starts with it",
      stored: ["/p9/50%", "/p9/50%/x", "/p9/50%off", "/p9/500", "/p9/50%OFF"],
      pattern: escapeLike("/p9/50%") + "%",
      found: ["/p9/50%", "/p9/50%/x", "/p9/50%off", "/p9/50%OFF"],
    },
  ];

  const lookups = [
    { name: "getRemoteBasesLike", run: getRemoteBasesLike, column: "remote_base" as const },
    { name: "getLocalPathsLike", run: getLocalPathsLike, column: "local_path" as const },
    { name: "getCreatedLocalPathsLike", run: getCreatedLocalPathsLike, column: "local_path" as const },
  ];

  it.each(lookups)("$name finds exactly the rows of the path, of its own backup folder", async ({ name: lookup, run, column }) => {
    const { syncId } = await backupFolder("lit");
    // A backup folder inside the first one has rows of the same local paths.
    const { syncId: inner } = await backupFolder("lit");
    const prefix = `/${lookup}/in_here`;
    for (const { stored } of cases)
      for (const path of stored) {
        await addItem(upload(syncId, { user: "lit", local_path: prefix + path, remote_base: prefix + path }));
        await addItem(upload(inner, { user: "lit", local_path: prefix + path, remote_base: prefix + path, checksum: "inner" }));
      }
    // A row that is not a create is never answered by getCreatedLocalPathsLike.
    await addItem(upload(syncId, { user: "lit", action: "delete", local_path: `${prefix}/p8/dir_1/f`, remote_base: `${prefix}/p8/dir_1/f` }));

    for (const { name, pattern, found } of cases) {
      const rows = await run(escapeLike(prefix) + pattern, syncId);
      expect(rows.every((r) => r.sync_id === syncId), name).toBe(true);
      const expected = found.map((p) => prefix + p);
      if (run === getCreatedLocalPathsLike) expect(rows.every((r) => r.action === "create"), name).toBe(true);
      else if (name === "everything below a folder") expected.push(`${prefix}/p8/dir_1/f`);
      expect(rows.map((r) => r[column]).sort(), name).toEqual(expected.sort());
    }
  });

  it.each(lookups)("$name finds its rows through an index and answers them in the order they were written", async ({ run }) => {
    const { syncId } = await backupFolder("idx");
    const prefix = `/idx-${run.name}`;
    const ids: number[] = [];
    for (const name of ["b", "a", "c[1]", "c"]) {
      const path = `${prefix}/${name}`;
      ids.push((await addItem(upload(syncId, { user: "idx", local_path: path, remote_base: path }))).lastInsertId);
    }
    expect((await run(escapeLike(prefix) + "/%", syncId)).map((r) => r.id)).toEqual(ids);

    for (const pattern of [escapeLike(`${prefix}/a`), escapeLike(`${prefix}/`) + "%", escapeLike(`${prefix}/c[1]`)]) {
      expect((await planOf(() => run(pattern, syncId))).join("; "), pattern).toMatch(
        /^SEARCH uploads USING INDEX uploads_(local_path|remote_base) \(\1>\? AND \1<\?\)/,
      );
    }
  });

  it("deleting the rows below a folder leaves look-alike folders alone", async () => {
    const { syncId } = await backupFolder("del");
    const paths = ["/del/a_b/1", "/del/a_b/2", "/del/axb/1", "/del/A_B/1", "/del/a_b%/1"];
    for (const path of paths) await addItem(upload(syncId, { user: "del", remote_base: path, local_path: path }));

    for (const row of await getRemoteBasesLike(escapeLike("/del/a_b") + "/%", syncId)) await deleteItem(row);

    const left = await select<UploadRow>("SELECT * FROM uploads WHERE user = 'del' ORDER BY remote_base");
    expect(left.map((r) => r.remote_base)).toEqual(["/del/A_B/1", "/del/a_b%/1", "/del/axb/1"]);
  });

  it("the history search keeps LIKE: '_' is any character and case does not count", async () => {
    const { syncId } = await backupFolder("his");
    for (const path of ["/h/a_c", "/h/abc", "/h/ABC", "/h/xyz"])
      await addItem(upload(syncId, { user: "his", local_path: path, status: "completed" }));
    const pattern = "%" + "a_c" + "%";
    const page = await searchHistoryPage("his", "completed", 10, 0, pattern);
    expect(page.map((r) => r.local_path)).toEqual(["/h/a_c", "/h/abc", "/h/ABC"]);
    expect(await searchHistoryCount("his", "completed", pattern)).toEqual([{ total: 3 }]);
    expect((await searchHistoryPage("his", "completed", 2, 2, pattern)).map((r) => r.local_path)).toEqual(["/h/ABC"]);
  });
});

describe("queue statements", () => {
  it("pickQueuedUpload answers a queued row of the user that is not in flight", async () => {
    const { syncId } = await backupFolder("pia");
    const queued: number[] = [];
    for (let i = 0; i < 3; i++) queued.push((await addItem(upload(syncId, { user: "pia" }))).lastInsertId);
    await addItem(upload(syncId, { user: "pia", status: "ongoing" }));
    await addItem(upload(syncId, { user: "pia", status: "failed" }));
    await addItem(upload(syncId, { user: "someone else" }));

    const pick = async (ids: number[]) => (await pickQueuedUpload("pia", ids, 3)).map((r) => r.id);
    const anyOne = await pick([]);
    expect(anyOne).toHaveLength(1);
    expect(queued).toContain(anyOne[0]);
    expect(await pick(queued.slice(0, 2))).toEqual([queued[2]]);
    expect(await pick(queued)).toEqual([]);
    // Many ids, the queued ones among them, as many parameters.
    const many = [...Array.from({ length: 300 }, (_, i) => 900000 + i), ...queued];
    expect(await pick(many)).toEqual([]);
    expect(await pick(many.slice(0, 301))).toHaveLength(1);
  });

  // Moves and deletes change the remote tree that the rows after them name: a backup's
  // move or delete goes only once every row before it has ended, and a row after an open
  // move or delete waits for it. A failed row with attempts left is still open.
  it.each<[string, [UploadRow["action"], UploadStatus, number?, number?][], number | undefined]>([
    ["the oldest queued row first", [["create", "completed"], ["move", "in_queue"], ["create", "in_queue"]], 1],
    ["uploads side by side", [["create", "ongoing"], ["create", "in_queue"]], 1],
    ["a move after a running upload waits", [["create", "ongoing"], ["move", "in_queue"], ["create", "in_queue"]], undefined],
    ["a delete after a failed upload with attempts left waits", [["create", "failed", 1], ["delete", "in_queue"]], undefined],
    ["an upload after a failed move with attempts left waits", [["move", "failed", 2], ["create", "in_queue"]], undefined],
    ["an upload after a running delete waits", [["delete", "ongoing"], ["create", "in_queue"]], undefined],
    ["a row that failed for good holds nothing", [["move", "failed", 3], ["create", "in_queue"]], 1],
    ["another backup's open move holds nothing", [["move", "failed", 1, 1], ["create", "in_queue"]], 1],
  ])("pickQueuedUpload keeps moves and deletes in order: %s", async (_name, rows, expected) => {
    const user = `order${++fileNo}`;
    const folders = [(await backupFolder(user)).syncId, (await backupFolder(user)).syncId];
    const ids: number[] = [];
    for (const [action, status, retry_count = 0, folder = 0] of rows) {
      const { lastInsertId } = await addItem(upload(folders[folder], { user, action, status }));
      if (retry_count) await execute("UPDATE uploads SET retry_count = $1 WHERE id = $2", [retry_count, lastInsertId]);
      ids.push(lastInsertId);
    }
    expect((await pickQueuedUpload(user, [], 3)).map((r) => r.id)).toEqual(expected === undefined ? [] : [ids[expected]]);
  });

  // The runner asks on every tick: at 100,000 rows a pass over the whole table would cost
  // it tens of milliseconds each time, also with nothing queued.
  it("the runner's statements reach their rows through indexes, never a pass over the table", async () => {
    const user = `plan${++fileNo}`;
    const { syncId } = await backupFolder(user);
    await addItem(upload(syncId, { user, status: "failed" }));
    await addItem(upload(syncId, { user, action: "move" }));
    for (const [name, run] of [
      ["pickQueuedUpload", () => pickQueuedUpload(user, [1, 2], 3)],
      ["getFailedUploads", () => getFailedUploads(user)],
    ] as const) {
      const plan = await planOf(run);
      expect(plan.filter((step) => /^SCAN /.test(step) && !step.includes("USING INDEX uploads_open_changes")), name).toEqual([]);
      expect(plan.join("; "), name).toMatch(/USING INDEX uploads_user_status/);
    }
  });

  it("the folder gate sees a completed row of the same backup folder and remote folder only", async () => {
    const { syncId } = await backupFolder("gate");
    const { syncId: otherFolder } = await backupFolder("gate");
    await addItem(upload(syncId, { user: "gate", status: "ongoing", remote_folder: "/g/a" }));
    await addItem(upload(otherFolder, { user: "gate", status: "completed", remote_folder: "/g/a" }));
    await addItem(upload(syncId, { user: "gate", status: "completed", remote_folder: "/g/b" }));

    const completed = async (folder: string) => (await hasCompletedInFolder(syncId, folder)).length > 0;
    expect(await completed("/g/a")).toBe(false);
    expect(await completed("/g/b")).toBe(true);
    expect(await completed("/g/B")).toBe(false);
  });

  it("resetOngoingUploads queues the user's ongoing rows not in flight again and logs how many", async () => {
    const { syncId } = await backupFolder("res");
    const ids: number[] = [];
    for (const status of ["ongoing", "ongoing", "completed"] as const)
      ids.push((await addItem(upload(syncId, { user: "res", status }))).lastInsertId);
    await addItem(upload(syncId, { user: "res-other", status: "ongoing" }));
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const updates: Promise<unknown>[] = [];
    const track = (row: UploadRow) => {
      const p = moveStatus(row, "in_queue");
      updates.push(p);
      return p;
    };
    try {
      // The first row's run goes on: its own outcome will be written.
      await resetOngoingUploads("res", () => [ids[0]], track);
      expect(updates).toHaveLength(1); // issued before the reset answered
      await Promise.all(updates);
      await resetOngoingUploads("nobody", () => [], track);
      expect(log.mock.calls).toEqual([["Queue is cleared"], ["1 items"], ["Queue is cleared"], ["0 items"]]);
    } finally {
      log.mockRestore();
    }
    expect(await statusesOf(syncId)).toEqual(["ongoing", "in_queue", "completed", "ongoing"]);
  });

  // The requeues read the rows, then write them: a rename (the watcher) or a run's outcome
  // written in between must stay. Only the status moves, and only from the one read.
  // (A failed row's pause is over at once here.)
  const pauseOver = () => ({ isDue: () => true, forget: () => undefined });
  it.each<[string, UploadStatus, (user: string) => Promise<unknown>, (row: UploadRow) => Promise<unknown>, Partial<UploadRow>]>([
    ["a failed row renamed meanwhile is queued at its new path", "failed", (user) => requeueFailed(user, pauseOver()),
      (row) => setLocalPath({ ...row, local_path: "/renamed.txt" }), { status: "in_queue", local_path: "/renamed.txt" }],
    ["an ongoing row whose run ended meanwhile stays done", "ongoing", (user) => resetOngoingUploads(user),
      (row) => updateOutcome({ ...row, status: "completed", remote_file_id: 42 }), { status: "completed", remote_file_id: 42 }],
    ["an ongoing row renamed meanwhile is queued at its new path", "ongoing", (user) => resetOngoingUploads(user),
      (row) => setLocalPath({ ...row, local_path: "/renamed.txt" }), { status: "in_queue", local_path: "/renamed.txt" }],
  ])("requeues keep what was written since the read: %s", async (_name, status, requeue, meanwhile, expected) => {
    const user = `race${++fileNo}`;
    const { syncId } = await backupFolder(user);
    const { lastInsertId: id } = await addItem(upload(syncId, { user, status }));
    const row = await rowById(id);
    // The change lands just before the requeue's own write.
    let written: Promise<unknown> | undefined;
    let seen = false;
    await throughSpy((message, inner) => {
      if (seen || message.cmd !== "plugin:sql|execute" || !String((message.args as { query: string }).query).startsWith("UPDATE"))
        return inner.call(message);
      seen = true; // the change's own statement passes straight on
      const answer = meanwhile(row).then(() => inner.call(message));
      written = answer;
      return answer;
    }, () => requeue(user));
    expect(written).toBeDefined();
    await written; // the reset does not wait for its writes
    expect(await rowById(id)).toMatchObject(expected);
  });

  // A row read, then removed by another writer, and a new row that took its id (SQLite
  // reuses the newest id): the run's outcome and delete, the watcher's rename and
  // deletes, the scans' rewrites and batch delete, all of the row as read, leave the
  // new row alone, and each still writes its own row.
  it.each<[string, (row: UploadRow) => Promise<unknown>, Partial<UploadRow> | null]>([
    ["a run's outcome", (row) => updateOutcome({ ...row, status: "completed", remote_file_id: 85 }), { status: "completed", remote_file_id: 85 }],
    ["a rewrite of every column", (row) => updateItem(row, { local_path: "/moved", status: "failed" }), { local_path: "/moved", status: "failed" }],
    ["a rename", (row) => setLocalPath({ ...row, local_path: "/renamed.txt" }), { local_path: "/renamed.txt" }],
    ["a delete", (row) => deleteItem(row), null],
    ["a batch delete", async (row) => deleteItemsUsingCon({ rows: [row], conn: await openDatabase() }), null],
  ])("%s of a row as read leaves alone a later row that took its id", async (_name, write, written) => {
    const user = `reuse${++fileNo}`;
    const { syncId } = await backupFolder(user);
    const { lastInsertId: id } = await addItem(upload(syncId, { user, status: "ongoing", remote_base: "/reuse/dir/f.txt" }));
    const read = await rowById(id);
    await deleteItem(read);
    const folderDelete = { action: "delete", type: "folder", remote_base: "/reuse/dir", checksum: "" } as const;
    expect((await addItem(upload(syncId, { user, ...folderDelete }))).lastInsertId).toBe(id);
    const later = await rowById(id);

    await write(read);
    expect(await rowById(id)).toEqual(later);
    // Its own row it still writes.
    await write(later);
    expect(await rowById(id)).toEqual(written ? { ...later, ...written } : undefined);
  });

  it("reads failed rows and the newest insert time of a folder", async () => {
    const { syncId } = await backupFolder("fay");
    expect(await getLatestUpdatedAt(syncId)).toEqual([]);
    await addItem(upload(syncId, { user: "fay", status: "failed" }));
    await addItem(upload(syncId, { user: "fay", status: "completed" }));
    expect((await getFailedUploads("fay")).map((r) => r.status)).toEqual(["failed"]);
    const [{ updated_at }] = await getLatestUpdatedAt(syncId);
    expect(Math.abs(Date.parse(updated_at.replace(" ", "T") + "Z") - Date.now())).toBeLessThan(60_000);
  });
});

describe("counts", () => {
  it("counts a user's totals, a folder's progress and its history", async () => {
    expect(await countUploads("nobody at all")).toEqual({ totalCount: 0, totalUploaded: 0 });

    const { syncId } = await backupFolder("cnt");
    const rows: [UploadStatus, number][] = [
      ["in_queue", 0],
      ["ongoing", 0],
      ["completed", 0],
      ["completed", 0],
      ["failed", 2],
      ["failed", 3],
      ["paused", 0],
    ];
    for (const [status, retry_count] of rows) {
      const { lastInsertId } = await addItem(upload(syncId, { user: "cnt", status }));
      if (retry_count) await updateItem(await rowById(lastInsertId), { retry_count });
    }
    expect(await countUploads("cnt")).toEqual({ totalCount: 4, totalUploaded: 2 });
    expect(await countFolderUploads(syncId)).toEqual([{ total: 6 }]);
    expect(await countFolderCompleted(syncId)).toEqual([{ total: 2 }]);
    expect(await countHistory("cnt", "completed")).toEqual([{ total: 2 }]);
    const pages = [await getHistoryPage("cnt", "failed", 1, 0), await getHistoryPage("cnt", "failed", 1, 1)];
    expect(pages.map((p) => p.map((r) => r.retry_count))).toEqual([[2], [3]]);
  });
});
