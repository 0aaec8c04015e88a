import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NewUploadRow, UploadRow } from "../db";
import { inTimeZone } from "../testing/timeZone";
import { folderPaths } from "./folderPaths";
import { handleWatchEvent, inTurn, renameDecisionDelayMs, type WatchContext } from "./handleWatchEvent";
import { coalesced, gatheredRescans } from "./rescan";
import type { WatchedFolder } from "./watchedFolder";
import { createWatchSteps, type RowStore } from "./watchSteps";

// The event-to-rows logic with the real path helpers, a file system and a database
// held in memory (the statements' answers are given per pattern), and fake timers.

const folder: WatchedFolder = {
  status: "active",
  id: 7,
  localPath: "/home/ann/Docs",
  folder_id: 99,
  remoteBaseDir: "/ann/Docs",
  user: "ann",
};
const L = folder.localPath;
const modifiedAt = new Date(2026, 0, 2, 3, 4, 5);
const stamp = (size: number) => `${modifiedAt.toString()}-${size}`;

type Entry = "file" | "dir";
const row = (id: number, fields: Partial<UploadRow>) => ({ id, ...fields }) as UploadRow;

function setup(files: Record<string, Entry>, answers: Record<string, UploadRow[]> = {}, status = folder.status) {
  const log: string[] = [];
  const added: NewUploadRow[] = [];
  const lookup = (kind: string) => async (pattern: string) => {
    log.push(`${kind} ${pattern}`);
    return answers[`${kind} ${pattern}`] ?? [];
  };
  const store: RowStore = {
    addItem: async (r) => void added.push(r),
    deleteItem: async ({ id }) => void log.push(`delete ${id}`),
    deleteWaitingItem: async ({ id }) => (log.push(`delete ${id}`), { rowsAffected: 1 }),
    setLocalPath: async (r) => void log.push(`update ${r.id} ${r.local_path}`),
    getRemoteBasesLike: lookup("remote"),
    getLocalPathsLike: lookup("local"),
    getCreatedLocalPathsLike: lookup("created"),
  };
  const watched = { ...folder, status };
  const paths = {
    ...folderPaths(watched),
    exists: async (p: string) => p in files,
    getItemMeta: async (p: string) =>
      p in files && { isFile: files[p] === "file", isDir: files[p] === "dir", modifiedAt, size: p.length },
    listFiles: async (p: string) => Object.keys(files).filter((f) => f.startsWith(`${p}/`) && files[f] === "file"),
  };
  const ctx: WatchContext = {
    paths,
    steps: createWatchSteps(watched, paths, store),
    pendingRenames: [],
    platform: async () => "linux",
    reloadCounts: vi.fn(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    rescan: vi.fn(async () => undefined),
    inTurn: inTurn(),
    rescanBelow: vi.fn(),
    unsettled: { begin: vi.fn(), end: vi.fn() },
  };
  const send = (type: unknown, ...eventPaths: string[]) =>
    ctx.inTurn(() => handleWatchEvent({ type, paths: eventPaths, attrs: {} }, ctx));
  return { ctx, store, log, added, send };
}

const closeWrite = { access: { kind: "close", mode: "write" } };
const removeFile = { remove: { kind: "file" } };
const removeAny = { remove: { kind: "any" } };
const renameFrom = { modify: { kind: "rename", mode: "from" } };
const renameTo = { modify: { kind: "rename", mode: "to" } };
const renameBoth = { modify: { kind: "rename", mode: "both" } };
const common = { user: "ann", sync_id: 7, folder_id: 99, status: "in_queue" };

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe("a file written and closed", () => {
  it.each([
    ["a file", `${L}/tax/2023.pdf`, "in_queue" as const, "active" as const],
    ["a file of a paused backup", `${L}/tax/2023.pdf`, "paused" as const, "inactive" as const],
  ])("queues a create row for %s", async (_, path, rowStatus, backupStatus) => {
    const { added, send, ctx } = setup({ [path]: "file" }, {}, backupStatus);
    await send(closeWrite, path);
    expect(added).toEqual([
      {
        ...common,
        status: rowStatus,
        filename: "2023.pdf",
        type: "file",
        local_path: path,
        remote_base: "/ann/Docs/tax/2023.pdf",
        remote_folder: "/ann/Docs/tax",
        action: "create",
        checksum: stamp(path.length),
        remote_file_id: 0,
      },
    ]);
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(1);
  });

  it("keeps the plain name in filename and the sanitised one in the remote path", async () => {
    const path = `${L}/a#1.txt`;
    const { added, send } = setup({ [path]: "file" });
    await send(closeWrite, path);
    expect(added.map((r) => [r.filename, r.remote_base])).toEqual([["a#1.txt", "/ann/Docs/a1.txt"]]);
  });

  it.each([
    ["hidden", `${L}/.git/config`, "file" as Entry],
    ["temporary", `${L}/~$Budget.xlsx`, "file" as Entry],
    ["below a temporary folder", `${L}/~old/a.txt`, "file" as Entry],
    ["a system file", `${L}/Thumbs.db`, "file" as Entry],
    ["a folder", `${L}/sub`, "dir" as Entry],
  ])("queues nothing for %s", async (_, path, entry) => {
    const { added, send } = setup({ [path]: entry });
    await send(closeWrite, path);
    expect(added).toEqual([]);
  });

  it("queues nothing once the file is gone again", async () => {
    const { added, send } = setup({});
    await send(closeWrite, `${L}/a.txt`);
    expect(added).toEqual([]);
  });

  it("replaces the create rows of earlier states that have not gone yet", async () => {
    const path = `${L}/a.txt`;
    const base = "/ann/Docs/a.txt";
    // What the look-up of create rows answers.
    const created = (id: number, fields: Partial<UploadRow>) => row(id, { action: "create", ...fields });
    inTimeZone("Asia/Kathmandu");
    const sameStateElsewhere = stamp(path.length);
    inTimeZone("UTC");
    const { added, log, send } = setup(
      { [path]: "file" },
      {
        [`created ${path}`]: [
          created(1, { status: "in_queue", checksum: stamp(3), remote_base: base }),
          created(2, { status: "failed", checksum: stamp(4), remote_base: base }),
          created(3, { status: "paused", checksum: stamp(5), remote_base: base }),
          created(4, { status: "completed", checksum: stamp(6), remote_base: base }),
          created(5, { status: "ongoing", checksum: stamp(7), remote_base: base }),
          // The same state (the upsert queues it again), and the row of another backup's remote path.
          created(6, { status: "in_queue", checksum: stamp(path.length), remote_base: base }),
          created(7, { status: "in_queue", checksum: stamp(3), remote_base: "/ann/Other/a.txt" }),
          // The same state written in another zone: the upsert would not meet it, and the file would go up twice.
          created(8, { status: "in_queue", checksum: sameStateElsewhere, remote_base: base }),
        ],
      },
    );
    await send(closeWrite, path);
    expect(log.filter((l) => l.startsWith("delete"))).toEqual(["delete 1", "delete 2", "delete 3", "delete 8"]);
    expect(added.map((r) => r.checksum)).toEqual([stamp(path.length)]);
  });
});

describe("a removal", () => {
  it("drops the file's rows and queues a delete row with the remote id of its first create row", async () => {
    const path = `${L}/sub/a.txt`;
    const { added, log, send, ctx } = setup(
      { [`${L}/sub`]: "dir" },
      {
        [`created ${path}`]: [row(3, { remote_file_id: 42 }), row(4, { remote_file_id: 43 })],
        "remote /ann/Docs/sub/a.txt": [row(3, {}), row(5, {})],
        // Found by the local path: an upload that followed a rename here (its remote path
        // is still the old one) goes; one under way ends on its own, and a move not
        // carried out yet must still be.
        [`local ${path}`]: [
          row(6, { action: "create", status: "completed", remote_base: "/ann/Docs/old.txt" }),
          row(7, { action: "create", status: "ongoing" }),
          row(8, { action: "move", status: "in_queue" }),
          row(9, { action: "move", status: "completed" }),
        ],
      },
    );
    await send(removeFile, path);
    expect(log).toEqual([
      `created ${path}`,
      "remote /ann/Docs/sub/a.txt",
      "delete 3",
      "delete 5",
      "remote /ann/Docs/sub/a.txt/%",
      `local ${path}/%`,
      `local ${path}`,
      "delete 6",
      "delete 9",
    ]);
    expect(added).toEqual([
      {
        ...common,
        filename: "a.txt",
        type: "file",
        local_path: path,
        remote_base: "/ann/Docs/sub/a.txt",
        remote_folder: "/ann/Docs/sub",
        action: "delete",
        checksum: "",
        remote_file_id: 42,
      },
    ]);
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(1);
  });

  it("below a folder that is gone, queues the folder's deletion and drops the rows below it", async () => {
    const path = `${L}/old/deep/a.txt`;
    const { added, log, send } = setup(
      {},
      { [`created ${path}`]: [row(3, { remote_file_id: 42 })], "remote /ann/Docs/old/%": [row(8, {}), row(9, {})] },
    );
    await send(removeAny, path);
    expect(log.slice(-5)).toEqual(["remote /ann/Docs/old/%", "delete 8", "delete 9", `local ${L}/old/%`, `local ${L}/old`]);
    expect(added).toEqual([
      expect.objectContaining({
        filename: "old",
        type: "folder",
        local_path: `${L}/old`,
        remote_base: "/ann/Docs/old",
        remote_folder: "/ann/Docs",
        action: "delete",
        checksum: "",
        remote_file_id: 0,
      }),
    ]);
  });

  it.each([
    ["a path that exists again", `${L}/a.txt`, { [`${L}/a.txt`]: "file" as Entry }],
    ["a hidden path", `${L}/.env`, {}],
  ])("queues nothing for %s", async (_, path, files) => {
    const { added, log, send } = setup(files);
    await send(removeFile, path);
    expect(added).toEqual([]);
    expect(log.filter((l) => l.startsWith("delete"))).toEqual([]);
  });

  it("matches a path holding pattern characters only by itself", async () => {
    const path = `${L}/100%_done.txt`;
    const { log, send } = setup({});
    await send(removeFile, path);
    expect(log).toEqual([
      `created ${L}/100\\%\\_done.txt`,
      "remote /ann/Docs/100\\%\\_done.txt",
      "remote /ann/Docs/100\\%\\_done.txt/%",
      `local ${L}/100\\%\\_done.txt/%`,
      `local ${L}/100\\%\\_done.txt`,
    ]);
  });
});

describe("renames", () => {
  it("inside the folder: one move row, the rows follow the new path, and no deletion", async () => {
    const from = `${L}/a.txt`;
    const to = `${L}/$&b.txt`;
    const { added, log, send, ctx } = setup(
      { [to]: "file" },
      { [`local ${from}`]: [row(3, { local_path: from })], [`local ${from}/%`]: [] },
    );
    await send(renameFrom, from);
    await send(renameTo, to);
    await send(renameBoth, from, to);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    expect(log).toEqual([`local ${from}`, `update 3 ${to}`, `local ${from}/%`]);
    expect(added).toEqual([
      {
        ...common,
        filename: "$&b.txt",
        type: "file",
        local_path: to,
        remote_base: JSON.stringify({ to, remoteFrom: "/ann/Docs/a.txt", remoteTo: "/ann/Docs/$&b.txt" }),
        remote_folder: "/ann/Docs",
        action: "move",
        checksum: stamp(to.length),
      },
    ]);
    expect(added[0].remote_base).toBe(`{"to":"${to}","remoteFrom":"/ann/Docs/a.txt","remoteTo":"/ann/Docs/$&b.txt"}`);
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(2);
  });

  it("of a folder: a move row of type folder, rows below it rewritten", async () => {
    const from = `${L}/old`;
    const to = `${L}/new`;
    const { added, log, send } = setup({ [to]: "dir" }, { [`local ${from}/%`]: [row(5, { local_path: `${from}/x/old/y` })] });
    await send(renameBoth, from, to);
    expect(log).toContain(`update 5 ${to}/x/old/y`);
    expect(added.map((r) => [r.type, r.action, r.checksum, r.filename])).toEqual([["folder", "move", "folder", "new"]]);
  });

  // Sent first, the upload would read the file at its new path and land at the new place
  // already, and the move of the old place would then be carried over it.
  it("a file whose upload has not gone yet is queued again after the move, at its new place", async () => {
    const from = `${L}/old`;
    const to = `${L}/new`;
    const { added, log, send } = setup(
      { [to]: "dir" },
      {
        [`local ${from}/%`]: [
          row(5, { local_path: `${from}/a.txt`, action: "create", status: "in_queue", checksum: "c1" }),
          row(6, { local_path: `${from}/b.txt`, action: "create", status: "completed", checksum: "c2" }),
          row(7, { local_path: `${from}/c.txt`, action: "create", status: "ongoing", checksum: "c3" }),
        ],
      },
    );
    await send(renameBoth, from, to);
    expect(log.filter((line) => line.startsWith("delete"))).toEqual(["delete 5"]);
    expect(added.map((r) => [r.action, r.local_path, r.remote_base, r.checksum])).toEqual([
      ["move", to, JSON.stringify({ to, remoteFrom: "/ann/Docs/old", remoteTo: "/ann/Docs/new" }), "folder"],
      ["create", `${to}/a.txt`, "/ann/Docs/new/a.txt", "c1"],
    ]);
  });

  it("of a folder out of the folder: the deletion is of the folder, told by its rows below", async () => {
    const from = `${L}/box`;
    const { added, send } = setup({}, { [`local ${from}/%`]: [row(5, { local_path: `${from}/in.txt` })] });
    await send(renameFrom, from);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    expect(added.map((r) => [r.action, r.type, r.local_path])).toEqual([["delete", "folder", from]]);
  });

  it("out of the folder: the deletion is queued 10 s after the old name, not before, and is held in hand till then", async () => {
    const from = `${L}/a.txt`;
    const { added, send, ctx } = setup({});
    await send(renameFrom, from);
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs - 1);
    expect(added).toEqual([]);
    expect([vi.mocked(ctx.unsettled.begin).mock.calls.length, vi.mocked(ctx.unsettled.end).mock.calls.length]).toEqual([1, 0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(added.map((r) => [r.action, r.local_path, r.type])).toEqual([["delete", from, "file"]]);
    expect(vi.mocked(ctx.unsettled.end)).toHaveBeenCalledTimes(1);
    expect(ctx.pendingRenames).toEqual([]);
  });

  it("a new file of an old name moved out later is still deleted", async () => {
    const from = `${L}/a.txt`;
    const to = `${L}/b.txt`;
    const { added, send } = setup({ [to]: "file" });
    await send(renameFrom, from);
    await send(renameBoth, from, to);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    // a.txt made again, then moved out of the folder.
    await send(renameFrom, from);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    expect(added.map((r) => [r.action, r.local_path])).toEqual([
      ["move", to],
      ["delete", from],
    ]);
  });

  // Renamed on (or removed) before this event was handled: the rows still follow, and
  // the service's copy is moved all the same; the events after this one carry on from
  // the new path.
  it.each([
    ["nothing of the old path known", {}, []],
    ["a file that went up", { [`local ${L}/x.txt`]: [row(3, { local_path: `${L}/x.txt`, action: "create", status: "completed", checksum: "c3" })] }, [["file", "c3"]]],
    [
      "a folder with a file that went up",
      { [`local ${L}/x.txt/%`]: [row(4, { local_path: `${L}/x.txt/in.txt`, action: "create", status: "completed", checksum: "c4" })] },
      [["folder", "folder"]],
    ],
  ])("a move whose new path is gone already: %s", async (_, answers: Record<string, UploadRow[]>, moves) => {
    const { added, log, send } = setup({}, answers);
    await send(renameBoth, `${L}/x.txt`, `${L}/gone.txt`);
    expect(added.map((r) => [r.type, r.checksum])).toEqual(moves);
    expect(added.every((r) => r.action === "move" && r.local_path === `${L}/gone.txt`)).toBe(true);
    expect(log.filter((l) => l.startsWith("update"))).toEqual(
      Object.values(answers).flat().map((r) => `update ${r.id} ${r.local_path!.replace(`${L}/x.txt`, `${L}/gone.txt`)}`),
    );
  });
});

describe("a rename from a hidden or temporary name", () => {
  // Downloads, sync tools and editors write under such a name and rename the result into
  // place; no close-write follows under the new name.
  it.each([
    ["a sync tool's hidden temporary", `${L}/sub/.report.txt.Ab12Cd`, `${L}/sub/report.txt`],
    ["a download's temporary name", `${L}/~report.tmp`, `${L}/sub/report.txt`],
    ["from inside a hidden folder", `${L}/.cache/report.txt`, `${L}/sub/report.txt`],
  ])("queues the new name as a written file: %s", async (_, from, to) => {
    const { added, send, ctx } = setup({ [to]: "file" });
    await send(renameFrom, from);
    await send(renameBoth, from, to);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    expect(added).toEqual([
      expect.objectContaining({
        ...common,
        filename: "report.txt",
        local_path: to,
        remote_base: "/ann/Docs/sub/report.txt",
        action: "create",
        checksum: stamp(to.length),
      }),
    ]);
    // Once for the old name at once, once after the new name's row.
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(2);
  });

  it("over an existing file (an atomic save): the new state is queued, the uploaded one kept", async () => {
    const to = `${L}/a.txt`;
    const uploaded = row(4, { status: "completed", checksum: "old", remote_base: "/ann/Docs/a.txt" });
    const { added, log, send } = setup({ [to]: "file" }, { [`created ${to}`]: [uploaded] });
    await send(renameBoth, `${L}/.a.txt.swp`, to);
    expect(added.map((r) => [r.action, r.local_path, r.checksum])).toEqual([["create", to, stamp(to.length)]]);
    expect(log).not.toContain("delete 4");
  });

  it("of a folder: every file below it, not the hidden ones", async () => {
    const dir = `${L}/photos`;
    const { added, send } = setup({
      [dir]: "dir",
      [`${dir}/a.jpg`]: "file",
      [`${dir}/2024/b.jpg`]: "file",
      [`${dir}/.thumbs/c.jpg`]: "file",
    });
    await send(renameBoth, `${L}/.photos.partial`, dir);
    expect(added.map((r) => r.remote_base).sort()).toEqual(["/ann/Docs/photos/2024/b.jpg", "/ann/Docs/photos/a.jpg"]);
  });

  it("to another hidden or temporary name, or to a path gone again: nothing", async () => {
    const { added, send } = setup({ [`${L}/.b`]: "file", [`${L}/~b`]: "file" });
    await send(renameBoth, `${L}/.a`, `${L}/.b`);
    await send(renameBoth, `${L}/.a`, `${L}/~b`);
    await send(renameBoth, `${L}/.a`, `${L}/gone.txt`);
    expect(added).toEqual([]);
  });
});

describe("lost events", () => {
  it("scan the whole folder again; the report itself queues nothing", async () => {
    const { added, log, ctx } = setup({ [`${L}/a.txt`]: "file" });
    await handleWatchEvent({ type: "other", paths: [], attrs: { flag: "rescan" } }, ctx);
    expect(ctx.rescan).toHaveBeenCalledOnce();
    expect([added, log]).toEqual([[], []]);
    expect(ctx.reloadCounts).toHaveBeenCalledOnce();
  });

  it("asked for while a scan runs: one more scan after it, however often asked", async () => {
    const runs: (() => void)[] = [];
    const job = vi.fn(() => new Promise<void>((resolve) => runs.push(resolve)));
    const rescan = coalesced(job);
    const first = rescan();
    const asked = [rescan(), rescan(), rescan()];
    expect(job).toHaveBeenCalledTimes(1);
    runs[0]();
    await vi.waitFor(() => expect(job).toHaveBeenCalledTimes(2));
    runs[1]();
    await Promise.all([first, ...asked]);
    expect(job).toHaveBeenCalledTimes(2);
    // Once it has ended, the next call scans again.
    const later = rescan();
    expect(job).toHaveBeenCalledTimes(3);
    runs[2]();
    await later;
  });
});

describe("events the watcher does not act on", () => {
  it.each([
    ["no paths", { type: closeWrite }],
    ["empty paths", { type: closeWrite, paths: [] }],
    ["no type", { paths: [`${L}/a.txt`] }],
    ["a data change", { type: { modify: { kind: "data", mode: "content" } }, paths: [`${L}/a.txt`] }],
    ["a created file (it is queued when closed)", { type: { create: { kind: "file" } }, paths: [`${L}/a.txt`] }],
    ["a removed folder", { type: { remove: { kind: "folder" } }, paths: [`${L}/gone`] }],
    ["an opaque kind", { type: "any", paths: [`${L}/a.txt`] }],
    ["another kind without paths", { type: "other", paths: [], attrs: {} }],
  ])("%s", async (_, event) => {
    const { added, log, ctx } = setup({ [`${L}/a.txt`]: "file" });
    await handleWatchEvent(event, ctx);
    await vi.advanceTimersByTimeAsync(renameDecisionDelayMs);
    expect([added, log]).toEqual([[], []]);
    expect(ctx.reloadCounts).not.toHaveBeenCalled();
  });

  it("a failing statement ends that event's handling only", async () => {
    const path = `${L}/a.txt`;
    const { send, ctx, store } = setup({ [path]: "file" });
    store.addItem = vi.fn().mockRejectedValueOnce("database is locked").mockResolvedValue(undefined);
    await expect(send(closeWrite, path)).resolves.toBeUndefined();
    expect(ctx.reloadCounts).not.toHaveBeenCalled();
    await send(closeWrite, path);
    expect(store.addItem).toHaveBeenCalledTimes(2);
    expect(ctx.reloadCounts).toHaveBeenCalledTimes(1);
  });
});

describe("a change of permissions", () => {
  const metadata = { modify: { kind: "metadata", mode: "any" } };

  it("of a folder asks for a scan of it, of a file or a path gone asks for nothing", async () => {
    const { ctx, send, added } = setup({ [`${L}/u`]: "dir", [`${L}/u/a.txt`]: "file" });
    for (const path of [`${L}/u`, `${L}/u/a.txt`, `${L}/gone`]) await send(metadata, path);
    expect(vi.mocked(ctx.rescanBelow).mock.calls).toEqual([[`${L}/u`]]);
    expect(added).toEqual([]);
  });

  it("scans are gathered for a moment, and a folder below another asked for is scanned with it", async () => {
    const scanned: string[] = [];
    const ask = gatheredRescans((tops) => void scanned.push(...tops), (run, ms) => setTimeout(run, ms), 1000);
    for (const path of [`${L}/u/v`, `${L}/u`, `${L}/u2`, `${L}/u/v/w`, `${L}/u`]) ask(path);
    await vi.advanceTimersByTimeAsync(999);
    expect(scanned).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(scanned).toEqual([`${L}/u`, `${L}/u2`]);
    ask(`${L}/u/v`);
    await vi.advanceTimersByTimeAsync(1000);
    expect(scanned).toEqual([`${L}/u`, `${L}/u2`, `${L}/u/v`]);
  });
});
