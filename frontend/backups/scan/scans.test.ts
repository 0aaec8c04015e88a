// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, statSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { addSync, addSyncInfo, getUserSyncs } from "../db/backupSetQueries";
import { select } from "../db/database";
import type { JoinedBackupFolder, NewUploadRow, UploadRow } from "../db/types";
import { addItem } from "../db/uploadRows";
import { hasFolderChanged, sqliteSeconds } from "./hasFolderChanged";
import { queueMissingFiles, scanDbSyncItems } from "./queueMissingFiles";
import { scanFolder } from "./scanFolder";
import { scanStorageSyncs } from "./scanStorageSyncs";
import { eventually } from "../../framework/testing/waits";

let host: RunningHost;
let root: string;
beforeAll(() => {
  host = startHost();
  setTransport(host.transport);
  root = mkdtempSync(join(tmpdir(), "qs-scan-"));
});
afterAll(async () => {
  setTransport(null);
  rmSync(root, { recursive: true, force: true });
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

// Sets the folder's own modification time, in seconds since 1970.
const touchFolder = (folder: JoinedBackupFolder, seconds: number) => utimesSync(folder.local_path!, seconds, seconds);

describe("folder scan", () => {
  it("queues every new file that passes the filters and leaves files that have a row", async () => {
    const docs = await backupFolder("ann", "Docs");
    const other = await backupFolder("bob", "Other");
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
    ]);
    mkdirSync(join(docs.local_path!, "void"));
    // Rows of another user whose remote paths would match the files' forms as patterns or
    // without case; only the exact path of known.txt counts as known, whatever its action.
    const remoteOf = (name: string) => ({ remote_base: `${docs.remote_path}/${name}` });
    await addItem(row(other, "known.txt", { ...remoteOf("known.txt"), action: "delete" }));
    for (const lookalike of ["axb.txt", "report.pdf", "100x.txt", "1000%.txt"])
      await addItem(row(other, lookalike, remoteOf(lookalike)));
    const log = vi.spyOn(console, "log").mockImplementation(() => {});

    const scan = await scanFolder("ann", target(docs));
    await scan.settled;

    expect(await remoteNames(docs)).toEqual(
      ["100%.txt", "A.PLIST", "Report.PDF", "a#1.txt", "a.plist.bak", "a.txt", "a_b.txt", "sub/b.txt"].sort(),
    );
    expect(log.mock.calls.filter(([line]) => line === "blocked ext")).toHaveLength(1);

    const local = join(docs.local_path!, "sub/b.txt");
    const { mtimeMs, size } = statSync(local);
    const b = (await rowsOf(docs)).find((r) => r.local_path === local);
    expect(b).toMatchObject({
      user: "ann",
      sync_id: docs.id,
      filename: "b.txt",
      type: "file",
      remote_base: `${docs.remote_path}/sub/b.txt`,
      folder_id: docs.folder_id,
      remote_folder: `${docs.remote_path}/sub`,
      status: "in_queue",
      action: "create",
      checksum: `${new Date(mtimeMs).toString()}-${size}`,
      remote_file_id: 0,
    });

    // A second scan finds every file known.
    const before = await rowsOf(docs);
    await (await scanFolder("ann", target(docs))).settled;
    expect(await rowsOf(docs)).toEqual(before);
    log.mockRestore();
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
  it("counts a folder without rows as changed, and one modified after its newest row", async () => {
    const folder = await backupFolder("ann", "Changing");
    touchFolder(folder, 946684800);
    expect(await hasFolderChanged(folder.local_path!, folder.id)).toBe(true);

    await addItem(row(folder, "x.txt"));
    const [{ updated_at }] = await select<UploadRow>("SELECT updated_at FROM uploads WHERE sync_id = $1", [folder.id]);
    const inserted = sqliteSeconds(updated_at);
    expect(Number.isInteger(inserted)).toBe(true);
    touchFolder(folder, inserted);
    expect(await hasFolderChanged(folder.local_path!, folder.id)).toBe(false);
    touchFolder(folder, inserted + 1);
    expect(await hasFolderChanged(folder.local_path!, folder.id)).toBe(true);

    const gone = await backupFolder("ann", "Gone", { create: false });
    await expect(hasFolderChanged(gone.local_path!, gone.id)).rejects.toMatch(/No such file or directory/);
  });
});

describe("scan of changed folders", () => {
  it("scans changed folders in order, skips unchanged ones and stops at a folder that is gone", async () => {
    const changed = await backupFolder("cy", "A");
    const unchanged = await backupFolder("cy", "B");
    await backupFolder("cy", "C", { create: false });
    const after = await backupFolder("cy", "D");
    writeFiles(changed.local_path!, ["new.txt"]);
    writeFiles(unchanged.local_path!, ["new.txt"]);
    writeFiles(after.local_path!, ["new.txt"]);
    await addItem(row(unchanged, "old.txt"));
    touchFolder(unchanged, 946684800);

    await expect(scanStorageSyncs("cy", await getUserSyncs("cy"))).rejects.toMatch(/No such file or directory/);
    // The scan's own steps run on after it ended; give them time to write.
    await eventually(async () => expect(await remoteNames(changed)).toEqual(["new.txt"]));
    // The backup is inactive; its rows are queued all the same.
    expect((await rowsOf(changed))[0].status).toBe("in_queue");
    expect(await remoteNames(unchanged)).toEqual(["old.txt"]);
    expect(await rowsOf(after)).toEqual([]);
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
    await queueMissingFiles({ local_path: join(dirname(docsRoot), "D_cs%"), remote_path: "/dee/x", folder_id: 1 });
    expect(await rowsOf(docs)).toEqual(before);

    await queueMissingFiles(docs);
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

  it("visits changed folders in order and stops at a folder that is gone", async () => {
    const first = await backupFolder("eve", "First");
    await backupFolder("eve", "Gone", { create: false });
    const last = await backupFolder("eve", "Last");
    await addItem(row(first, "gone.txt"));
    await addItem(row(last, "gone.txt"));
    touchFolder(first, 4102444800);
    touchFolder(last, 4102444800);

    await expect(scanDbSyncItems(await getUserSyncs("eve"))).rejects.toMatch(/No such file or directory/);
    expect((await rowsOf(first)).map((r) => r.action)).toEqual(["delete"]);
    expect((await rowsOf(last)).map((r) => r.action)).toEqual(["create"]);
  });
});
