// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { chmodSync, linkSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { listFolder } from "../../framework/fsExtra";
import { startHost, withoutReadingAll, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { addSync, addSyncInfo, execute, select, type UploadRow } from "../db";
import { folderPaths } from "./folderPaths";
import { startFolderWatch, uploadRows } from "./startFolderWatch";
import type { WatchedFolder } from "./watchedFolder";
import { createWatchSteps } from "./watchSteps";
import { eventually } from "../../framework/testing/waits";

// The whole chain against the host: real inotify events through the fs-watch service,
// the real path helpers and the real database. The rename decision waits 200 ms here
// instead of 10 s.

let host: RunningHost;
let root: string;
let docs: string;
let outside: string;
let stop: () => void;
let folder: WatchedFolder;

const rowsOf = () => select<UploadRow>("SELECT * FROM uploads ORDER BY id");
const summary = (rows: UploadRow[]) => rows.map((r) => `${r.action} ${r.type} ${path.relative(docs, r.local_path ?? "")}`);

beforeAll(async () => {
  host = startHost({ launcher: withoutReadingAll() });
  setTransport(host.transport);
  root = mkdtempSync(path.join(tmpdir(), "qs-watch-"));
  docs = path.join(root, "Docs");
  outside = path.join(root, "elsewhere");
  mkdirSync(path.join(docs, "sub"), { recursive: true });
  mkdirSync(outside);

  const info = await addSyncInfo("ann", "Docs", "");
  const sync = await addSync(docs, 12, "/ann/Docs", info.lastInsertId, "ann");
  folder = {
    status: "active",
    id: sync.lastInsertId,
    localPath: docs,
    folder_id: 12,
    remoteBaseDir: "/ann/Docs",
    user: "ann",
  };
  stop = await startFolderWatch(folder, {
    reloadCounts: () => undefined,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms / 50)),
  });
});

afterAll(async () => {
  stop?.();
  setTransport(null);
  expect(await host.stop()).toBe(0);
  rmSync(root, { recursive: true, force: true });
});

describe("a watched folder", () => {
  it("refuses to start on a folder that does not exist", async () => {
    const missing: WatchedFolder = { status: "active", id: 1, localPath: path.join(root, "nope"), folder_id: 1, remoteBaseDir: "/x", user: "ann" };
    await expect(startFolderWatch(missing, { reloadCounts: () => undefined })).rejects.toEqual(expect.any(String));
  });

  it("queues creates, moves and deletions of files and leaves hidden files alone", async () => {
    const a = path.join(docs, "sub", "a.txt");
    writeFileSync(path.join(docs, ".secret"), "x");
    writeFileSync(a, "hello");
    await eventually(async () => expect(summary(await rowsOf())).toEqual(["create file sub/a.txt"]));
    const [created] = await rowsOf();
    expect(created).toMatchObject({
      filename: "a.txt",
      remote_base: "/ann/Docs/sub/a.txt",
      remote_folder: "/ann/Docs/sub",
      status: "in_queue",
      folder_id: 12,
      user: "ann",
    });
    expect(created.checksum).toMatch(/-5$/);

    // Renamed inside the folder before its upload went: nothing of it is on the service
    // to move, so its upload is queued again at the new place, and the decision on the
    // old name deletes nothing.
    const b = path.join(docs, "b.txt");
    renameSync(a, b);
    await eventually(async () => {
      expect(summary(await rowsOf())).toEqual(["create file b.txt"]);
      expect((await rowsOf())[0]).toMatchObject({ local_path: b, remote_base: "/ann/Docs/b.txt", checksum: created.checksum });
    });
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(summary(await rowsOf())).toEqual(["create file b.txt"]);

    // Once uploaded, a rename is a move of the service's copy, and the rows follow the file.
    await execute("UPDATE uploads SET status = 'completed' WHERE local_path = $1", [b]);
    const d = path.join(docs, "sub", "d.txt");
    renameSync(b, d);
    await eventually(async () => expect(summary(await rowsOf())).toEqual(["create file sub/d.txt", "move file sub/d.txt"]));
    const move = (await rowsOf())[1];
    expect(JSON.parse(move.remote_base ?? "")).toEqual({ to: d, remoteFrom: "/ann/Docs/b.txt", remoteTo: "/ann/Docs/sub/d.txt" });

    // Deleted: a delete row. The upload's row goes; the move still carries the old remote
    // path until it is carried out, so it stays, and the deletion goes after it.
    rmSync(d);
    await eventually(async () =>
      expect(summary(await rowsOf())).toEqual(["move file sub/d.txt", "delete file sub/d.txt"]),
    );

    // Moved out of the folder: deleted once the decision comes.
    const c = path.join(docs, "c.txt");
    writeFileSync(c, "c");
    await eventually(async () => expect(summary(await rowsOf())).toContain("create file c.txt"));
    renameSync(c, path.join(outside, "c.txt"));
    await eventually(async () =>
      expect(summary(await rowsOf()).slice(2)).toEqual(["delete file c.txt"]),
    );
    expect((await rowsOf()).some((r) => r.filename === ".secret")).toBe(false);
  });

  it("queues what was written in a folder while it could not be read once it can be again, and watches what was made there", async ({ skip }) => {
    const locked = path.join(docs, "locked");
    mkdirSync(locked);
    writeFileSync(path.join(locked, "old.txt"), "old");
    await eventually(async () => expect(summary(await rowsOf())).toContain("create file locked/old.txt"));
    chmodSync(locked, 0o000);
    try {
      const readable = await listFolder(locked).then(() => true, () => false);
      skip(readable, "the host reads any folder whatever its mode: it runs as root, and setpriv can't take that from it");
      // Its upload used up its tries meanwhile.
      await execute("UPDATE uploads SET status = 'failed', retry_count = 3, fail_reason = 'Permission denied' WHERE local_path = $1", [
        path.join(locked, "old.txt"),
      ]);
      writeFileSync(path.join(locked, "new.txt"), "new");
      mkdirSync(path.join(locked, "made"));
      writeFileSync(path.join(locked, "made", "inner.txt"), "inner");
      await new Promise((resolve) => setTimeout(resolve, 500));
      expect(summary(await rowsOf()).filter((row) => row.includes("locked/"))).toEqual(["create file locked/old.txt"]);
    } finally {
      chmodSync(locked, 0o755);
    }
    await eventually(async () =>
      expect(summary(await rowsOf()).filter((row) => row.includes("locked/")).sort()).toEqual([
        "create file locked/made/inner.txt",
        "create file locked/new.txt",
        "create file locked/old.txt",
      ]),
    );
    // Its tries are given back once the folder's rescan is through (after the new rows).
    await eventually(async () =>
      expect((await rowsOf()).find((row) => row.local_path === path.join(locked, "old.txt"))).toMatchObject({ status: "in_queue", retry_count: 0 }),
    );
    writeFileSync(path.join(locked, "made", "later.txt"), "later");
    await eventually(async () => expect(summary(await rowsOf())).toContain("create file locked/made/later.txt"));
  });

  it("a watch that could not start at first catches up with what changed meanwhile once it runs", async () => {
    const late = path.join(root, "Late");
    mkdirSync(late);
    writeFileSync(path.join(late, "meanwhile.txt"), "m");
    const info = await addSyncInfo("ann", "Late", "");
    const sync = await addSync(late, 14, "/ann/Late", info.lastInsertId, "ann");
    const lateFolder: WatchedFolder = { ...folder, id: sync.lastInsertId, localPath: late, folder_id: 14, remoteBaseDir: "/ann/Late" };
    const lateRows = async () => (await rowsOf()).filter((row) => row.sync_id === lateFolder.id).map((row) => `${row.action} ${row.filename}`);
    const quick = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms / 50));
    const first = await startFolderWatch(lateFolder, { reloadCounts: () => undefined, sleep: quick });
    await new Promise((resolve) => setTimeout(resolve, 300));
    first();
    expect(await lateRows()).toEqual([]);
    const again = await startFolderWatch(lateFolder, { reloadCounts: () => undefined, sleep: quick, catchUp: true });
    await eventually(async () => expect(await lateRows()).toEqual(["create meanwhile.txt"]));
    again();
  });

  it("queues files that arrive by a rename from a hidden or temporary name, and links", async () => {
    const at = (name: string) => path.join(docs, "arrivals", name);
    mkdirSync(at("."), { recursive: true });
    writeFileSync(at("kept.txt"), "first");
    await eventually(async () => expect(summary(await rowsOf())).toContain("create file arrivals/kept.txt"));

    // A sync tool's temporary, a download's, an atomic save over a file already
    // queued, a folder filled under a hidden name, a hard link and a symbolic link.
    writeFileSync(at(".report.txt.Ab12Cd"), "report");
    renameSync(at(".report.txt.Ab12Cd"), at("report.txt"));
    writeFileSync(at("~download.tmp"), "download");
    renameSync(at("~download.tmp"), at("download.bin"));
    writeFileSync(at(".kept.txt.swp"), "second!");
    renameSync(at(".kept.txt.swp"), at("kept.txt"));
    mkdirSync(at(".album.partial/2024"), { recursive: true });
    writeFileSync(at(".album.partial/2024/p.jpg"), "jpg");
    renameSync(at(".album.partial"), at("album"));
    linkSync(at("report.txt"), at("hard.txt"));
    symlinkSync("download.bin", at("soft.bin"));

    await eventually(async () =>
      expect(summary(await rowsOf()).filter((r) => r.includes(" arrivals/")).sort()).toEqual([
        "create file arrivals/album/2024/p.jpg",
        "create file arrivals/download.bin",
        "create file arrivals/hard.txt",
        "create file arrivals/kept.txt",
        "create file arrivals/report.txt",
        "create file arrivals/soft.bin",
      ]),
    );
    // The atomic save replaced the waiting row of the first state: one upload, of the second.
    const kept = (await rowsOf()).filter((r) => r.local_path === at("kept.txt"));
    expect(kept.map((r) => r.checksum?.replace(/.*-/, ""))).toEqual(["7"]);
  });

  it("queues a file whose name is not UTF-8 under a name that leads back to it", async () => {
    const latin1 = Buffer.concat([Buffer.from(path.join(docs, "caf")), Buffer.from([0xe9]), Buffer.from(".txt")]);
    writeFileSync(latin1, "latin-1");
    await eventually(async () =>
      expect((await rowsOf()).map((r) => r.filename)).toContain(`caf${String.fromCharCode(0xefe9)}.txt`),
    );
    const [row] = (await rowsOf()).filter((r) => r.filename?.startsWith("caf"));
    expect(row).toMatchObject({ local_path: path.join(docs, "caf\uefe9.txt"), remote_base: "/ann/Docs/caf\uefe9.txt" });
    expect(readFileSync(latin1, "utf8")).toBe("latin-1");
  });

  it("after events were lost, queues every file written meanwhile, also in folders made meanwhile", async () => {
    const limit = Number(readFileSync("/proc/sys/fs/inotify/max_queued_events", "utf8"));
    // Three events a file (create, modify, close-write): well past the system's queue.
    const count = Math.ceil(limit / 2);
    const burst = path.join(docs, "burst");
    process.kill(host.pid, "SIGSTOP");
    try {
      mkdirSync(path.join(burst, "made"), { recursive: true });
      for (let i = 0; i < count; i++) writeFileSync(path.join(burst, `f${i}.txt`), "x");
    } finally {
      process.kill(host.pid, "SIGCONT");
    }
    const queued = async () =>
      (await select<{ n: number }>("SELECT COUNT(*) AS n FROM uploads WHERE local_path GLOB $1 AND action = 'create'", [`${burst}/*`]))[0].n;
    await vi.waitFor(async () => expect(await queued()).toBe(count), { timeout: 120_000, interval: 250 });
    // The folder made while events were lost is watched.
    writeFileSync(path.join(burst, "made", "later.txt"), "x");
    // The rescan that follows the lost events may still be under way: as long as the wait above.
    await vi.waitFor(async () => expect(summary(await rowsOf())).toContain("create file burst/made/later.txt"), { timeout: 120_000, interval: 250 });
  }, 300_000);

  it("queues files moved in from outside, also inside a folder moved in", async () => {
    writeFileSync(path.join(outside, "in.txt"), "in");
    mkdirSync(path.join(outside, "box", "inner"), { recursive: true });
    writeFileSync(path.join(outside, "box", "inner", "packed.txt"), "packed");
    const before = (await rowsOf()).length;
    renameSync(path.join(outside, "in.txt"), path.join(docs, "in.txt"));
    renameSync(path.join(outside, "box"), path.join(docs, "box"));
    await eventually(async () =>
      expect(summary(await rowsOf()).slice(before).sort()).toEqual(["create file box/inner/packed.txt", "create file in.txt"]),
    );
  });

  // The events of a burst are handled side by side: the deletes of a removed folder's
  // rows each read the rows first, and a row another event queues meanwhile can take
  // the id of one deleted already. Here a folder goes while a file is renamed (steps
  // on a folder nobody watches, so that only these events queue rows).
  it("keeps the rows events queue side by side with the deletes of another", async () => {
    const quiet = path.join(root, "Quiet");
    mkdirSync(quiet);
    const info = await addSyncInfo("ann", "Quiet", "");
    const sync = await addSync(quiet, 13, "/ann/Quiet", info.lastInsertId, "ann");
    const target: WatchedFolder = { ...folder, id: sync.lastInsertId, localPath: quiet, folder_id: 13, remoteBaseDir: "/ann/Quiet" };
    const steps = createWatchSteps(target, folderPaths(target), uploadRows);
    const quietRows = async () =>
      (await rowsOf()).filter((row) => row.sync_id === target.id).map((r) => `${r.action} ${r.type} ${path.relative(quiet, r.local_path ?? "")}`);
    for (let round = 0; round < 5; round++) {
      const gone = path.join(quiet, `gone${round}`);
      const files = ["one.txt", "two.txt", "three.txt"].map((name) => path.join(gone, name));
      mkdirSync(gone);
      for (const file of files) {
        writeFileSync(file, file);
        await steps.queueFileCreate({ path: file });
      }
      writeFileSync(path.join(quiet, `final${round}.txt`), "final");
      rmSync(gone, { recursive: true });

      await Promise.all([
        ...files.map((file) => steps.queueDeletion({ path: file })),
        steps.queueMove({ from: path.join(quiet, `draft${round}.txt`), to: path.join(quiet, `final${round}.txt`) }),
      ]);
      expect((await quietRows()).filter((row) => row.endsWith(`${round}.txt`) || row.endsWith(`gone${round}`)).sort()).toEqual([
        `delete folder gone${round}`,
        `move file final${round}.txt`,
      ]);
    }
  });
});
