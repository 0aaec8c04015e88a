// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { addSync, addSyncInfo, select, type UploadRow } from "../db";
import { startFolderWatch } from "./startFolderWatch";
import type { WatchedFolder } from "./watchedFolder";
import { eventually } from "../../framework/testing/waits";

// The whole chain against the host: real inotify events through the fs-watch service,
// the real path helpers and the real database. The rename decision waits 200 ms here
// instead of 10 s.

let host: RunningHost;
let root: string;
let docs: string;
let outside: string;
let stop: () => void;

const rowsOf = () => select<UploadRow>("SELECT * FROM uploads ORDER BY id");
const summary = (rows: UploadRow[]) => rows.map((r) => `${r.action} ${r.type} ${path.relative(docs, r.local_path ?? "")}`);

beforeAll(async () => {
  host = startHost();
  setTransport(host.transport);
  root = mkdtempSync(path.join(tmpdir(), "qs-watch-"));
  docs = path.join(root, "Docs");
  outside = path.join(root, "elsewhere");
  mkdirSync(path.join(docs, "sub"), { recursive: true });
  mkdirSync(outside);

  const info = await addSyncInfo("ann", "Docs", "");
  const sync = await addSync(docs, 12, "/ann/Docs", info.lastInsertId, "ann");
  const folder: WatchedFolder = {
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

    // Renamed inside the folder: the create row follows it, a move row is queued, and
    // the decision on the old name deletes nothing.
    const b = path.join(docs, "b.txt");
    renameSync(a, b);
    await eventually(async () =>
      expect(summary(await rowsOf())).toEqual(["create file b.txt", "move file b.txt"]),
    );
    const move = (await rowsOf())[1];
    expect(JSON.parse(move.remote_base ?? "")).toEqual({ to: b, remoteFrom: "/ann/Docs/sub/a.txt", remoteTo: "/ann/Docs/b.txt" });
    await new Promise((resolve) => setTimeout(resolve, 600));
    expect(summary(await rowsOf())).toEqual(["create file b.txt", "move file b.txt"]);

    // Deleted: a delete row. The rows found by the remote path go; the two above still
    // carry the old remote paths until the move is carried out, so they stay.
    rmSync(b);
    await eventually(async () =>
      expect(summary(await rowsOf())).toEqual(["create file b.txt", "move file b.txt", "delete file b.txt"]),
    );

    // Moved out of the folder: deleted once the decision comes.
    const c = path.join(docs, "c.txt");
    writeFileSync(c, "c");
    await eventually(async () => expect(summary(await rowsOf())).toContain("create file c.txt"));
    renameSync(c, path.join(outside, "c.txt"));
    await eventually(async () =>
      expect(summary(await rowsOf()).slice(3)).toEqual(["delete file c.txt"]),
    );
    expect((await rowsOf()).some((r) => r.filename === ".secret")).toBe(false);
  });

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
});
