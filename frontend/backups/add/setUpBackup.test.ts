// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { createDirectory, folderInfoFetcher, type CloudSession } from "../../accounts/cloudApi";
import { startTestCloud, type TestCloud } from "../../framework/testing/cloud";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  deleteItem,
  deleteWaitingItem,
  getCreatedLocalPathsLike,
  getLocalPathsLike,
  getRemoteBasesLike,
  getSyncInfo,
  getUserSyncs,
  getUserSyncsByInfoId,
  select,
  setLocalPath,
  updateItem,
  type NewUploadRow,
  type UploadRow,
} from "../db";
import { uploadFile } from "../process/uploadFile";
import { moveItem } from "../process/webDav";
import { scanFolder, type FolderScanTarget } from "../scan/scanFolder";
import { folderPaths } from "../watch/folderPaths";
import { watchedFolderOf } from "../watch/watchedFolder";
import { createWatchSteps, type MoveTarget } from "../watch/watchSteps";
import { RETRY_TOAST, setUpBackup, type BackupSetUp } from "./setUpBackup";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

// The sequence against the real host, its database and the local cloud. Only the pauses'
// clock is fake, so a run takes no real seconds and the pauses can be read off it.
let cloud: TestCloud;
let host: RunningHost;
beforeAll(async () => {
  cloud = await startTestCloud();
  host = startHost({ env: cloud.hostEnv });
  setTransport(host.transport);
});
afterAll(async () => {
  setTransport(null);
  expect(await host.stop()).toBe(0);
  await cloud.stop();
});
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "Date"] });
  vi.setSystemTime(new Date(2024, 11, 4, 10, 0));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.clearAllMocks();
});

interface Run extends BackupSetUp {
  busy: [number, string][];
}

function wire(login: string, session: CloudSession, over: Partial<BackupSetUp> = {}): Run {
  const busy: [number, string][] = [];
  return {
    busy,
    chosenFolders: [`/home/${login}/Photos`],
    user: login,
    loginName: login,
    platform: async () => "linux",
    homeDir: async () => "/home/alice/",
    folderInfoFetcher: (args) => folderInfoFetcher(session, args),
    createDirectory: (args) => createDirectory(session, args),
    refreshAccessToken: vi.fn(async () => "renewed"),
    refresh: vi.fn(async () => undefined),
    getUsersSyncsByInfoId: ({ id }) => getUserSyncsByInfoId(id),
    scanPath: vi.fn(async () => undefined),
    setBusyMessage: (message) => busy.push([Date.now(), message]),
    finish: vi.fn(),
    ...over,
  };
}

// Runs the sequence to its end, moving the fake clock whenever it waits on a pause.
async function run(deps: BackupSetUp) {
  let done = false;
  const sequence = setUpBackup(deps).finally(() => (done = true));
  while (!done) {
    await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersToNextTimerAsync();
  }
  await sequence;
}

async function account() {
  const user = await cloud.newUser("add");
  return { login: user.username, session: { apiBaseUrl: cloud.apiBaseUrl, accessToken: user.token } };
}

const folders = async (session: CloudSession, folderId = 0) =>
  ((await folderInfoFetcher(session, { path: "", folderId })) || []).map(({ folder, folderId: id }) => [folder, id] as const);

const toasts = () => [...vi.mocked(toast.error).mock.calls, ...vi.mocked(toast.success).mock.calls].map(([text]) => text);

describe("setUpBackup against the host and the cloud", () => {
  it("makes the device folder, the backup folder and the rows, then indexes the folder", async () => {
    const { login, session } = await account();
    const deps = wire(login, session);
    const start = Date.now();
    await run(deps);

    expect(toasts()).toEqual(["Backup added successfully"]);
    const root = await folders(session);
    expect(root.map(([name]) => name)).toEqual(["Alice's Linux"]);
    const inside = await folders(session, root[0][1]);
    expect(inside.map(([name]) => name)).toEqual(["Photos"]);

    const [backup] = await getSyncInfo(login);
    expect(backup).toMatchObject({ title: "Photos", description: "", status: "active", user: login });
    const rows = await getUserSyncs(login);
    expect(rows.map((r) => [r.info_id, r.local_path, r.remote_path, r.folder_id])).toEqual([
      [backup.id, `/home/${login}/Photos`, `/${login}/Photos`, inside[0][1]],
    ]);
    expect(deps.scanPath).toHaveBeenCalledExactlyOnceWith({
      local_path: `/home/${login}/Photos`,
      remote_path: `/${login}/Photos`,
      sync_id: rows[0].id,
      folder_id: inside[0][1],
    });
    expect(deps.refresh).toHaveBeenCalledWith(["syncs", login]);
    expect(deps.refresh).toHaveBeenCalledWith(["active_syncs", login]);
    expect(deps.finish).toHaveBeenCalledOnce();
    expect(deps.busy.map(([at, message]) => [at - start, message])).toEqual([
      [1000, "Creating your folder in the Quillsafe Cloud"],
      [2000, "We are setting up your backup"],
      [3000, "Indexing files"],
      [4000, ""],
    ]);
  });

  it("finds the device folder again and dates a backup folder whose name is taken", async () => {
    const { login, session } = await account();
    await run(wire(login, session));
    vi.clearAllMocks();
    const second = wire(login, session, { chosenFolders: [`/home/${login}/old/Photos`] });
    await run(second);

    expect(toasts()).toEqual(["Backup added successfully"]);
    const root = await folders(session);
    expect(root.map(([name]) => name)).toEqual(["Alice's Linux"]);
    const inside = await folders(session, root[0][1]);
    expect(inside.map(([name]) => name)).toEqual(["Photos", "Photos Dec 4, 2024"]);
    // The title keeps the plain name; the remote path names the folder the backup has.
    const [newest] = await getSyncInfo(login);
    expect(newest.title).toBe("Photos");
    expect((await getUserSyncsByInfoId(newest.id)).map((r) => [r.local_path, r.remote_path, r.folder_id])).toEqual([
      [`/home/${login}/old/Photos`, `/${login}/Photos Dec 4, 2024`, inside[1][1]],
    ]);
  });

  it("keeps the rows and the moves of two backups whose folders share a name apart", async () => {
    const { login, session } = await account();
    const home = mkdtempSync(path.join(tmpdir(), "qs-same-name-"));
    const [a, b] = ["a", "b"].map((parent) => path.join(home, parent, "Photos"));
    for (const [folder, text] of [[a, "first"], [b, "second!"]]) {
      mkdirSync(path.join(folder, "2024"), { recursive: true });
      writeFileSync(path.join(folder, "2024", "x.jpg"), text);
    }
    const scanPath = async (target: FolderScanTarget) => void (await (await scanFolder(login, target)).settled);
    await run(wire(login, session, { chosenFolders: [a], scanPath }));
    await run(wire(login, session, { chosenFolders: [b], scanPath }));

    // Each backup's file has its own row: the second's is not taken for known.
    const rows = await select<UploadRow>("SELECT * FROM uploads WHERE user = $1 ORDER BY id", [login]);
    expect(rows.map((r) => [r.local_path, r.remote_base, r.action])).toEqual([
      [path.join(a, "2024/x.jpg"), `/${login}/Photos/2024/x.jpg`, "create"],
      [path.join(b, "2024/x.jpg"), `/${login}/Photos Dec 4, 2024/2024/x.jpg`, "create"],
    ]);

    // Uploaded, then renamed in the second backup: the move stays in its own remote folder.
    const [, second] = await getUserSyncs(login);
    for (const [row, folder] of [[rows[0], a], [rows[1], b]] as const) {
      await uploadFile({ accessToken: session.accessToken, url: `${cloud.apiBaseUrl}/uploads-json`, localPath: row.local_path!, folder_id: row.folder_id, local_folder: folder, platformName: "linux" });
      await updateItem(row, { status: "completed" });
    }
    renameSync(path.join(b, "2024/x.jpg"), path.join(b, "2024/y.jpg"));
    const watched = watchedFolderOf(second, login);
    const added: NewUploadRow[] = [];
    const store = {
      addItem: async (r: NewUploadRow) => void added.push(r),
      deleteItem,
      deleteWaitingItem,
      setLocalPath,
      getRemoteBasesLike,
      getLocalPathsLike,
      getCreatedLocalPathsLike,
    };
    await createWatchSteps(watched, folderPaths(watched), store).queueMove({ from: path.join(b, "2024/x.jpg"), to: path.join(b, "2024/y.jpg") });
    const { remoteFrom, remoteTo } = JSON.parse(added[0].remote_base ?? "") as MoveTarget;
    await moveItem(`${cloud.url}/remote.php/dav/files`, { username: login, password: session.accessToken }, { from: remoteFrom, to: remoteTo });

    const [[, device]] = await folders(session);
    const [[, plain], [, dated]] = await folders(session, device);
    const names = async (id: number) => {
      const [[, year]] = await folders(session, id);
      const listing = await cloud.call("GET", `/api/v1/drive/file-entries?parentIds=${year}`, { token: session.accessToken });
      return (listing.json as { data: { name: string }[] }).data.map((entry) => entry.name);
    };
    expect(await names(plain)).toEqual(["x.jpg"]);
    expect(await names(dated)).toEqual(["y.jpg"]);
    rmSync(home, { recursive: true, force: true });
  });

  it("refuses a folder that is already backed up, and goes on with the others", async () => {
    const { login, session } = await account();
    await run(wire(login, session));
    const before = await getSyncInfo(login);

    vi.clearAllMocks();
    vi.setSystemTime(new Date(2024, 11, 5));
    const again = wire(login, session);
    await run(again);
    expect(toasts()).toEqual(["All paths are already being watched"]);
    expect(await getSyncInfo(login)).toEqual(before);
    expect(again.scanPath).not.toHaveBeenCalled();
    expect(again.busy.at(-1)).toEqual([expect.any(Number), ""]);
    // The folder made for it stays on the service.
    const [[, device]] = await folders(session);
    expect((await folders(session, device)).map(([name]) => name)).toContain("Photos Dec 5, 2024");

    vi.clearAllMocks();
    vi.setSystemTime(new Date(2024, 11, 6));
    const mixed = wire(login, session, { chosenFolders: [`/home/${login}/Photos`, `/home/${login}/Music`] });
    await run(mixed);
    expect(toasts()).toEqual([`Backup /home/${login}/Photos to /${login}/Photos already exists`, "Backup added successfully"]);
    const [newest] = await getSyncInfo(login);
    expect((await getUserSyncsByInfoId(newest.id)).map((r) => r.local_path)).toEqual([`/home/${login}/Music`]);
    expect(mixed.scanPath).toHaveBeenCalledOnce();
  });

  it("keeps a stored backup when its indexing fails, and clears the overlay", async () => {
    const { login, session } = await account();
    const deps = wire(login, session, { scanPath: vi.fn(() => Promise.reject(new Error("listing failed"))) });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await run(deps);
    expect(toasts()).toEqual(["Backup added successfully"]);
    expect((await getSyncInfo(login)).map((r) => r.status)).toEqual(["active"]);
    expect(deps.busy.at(-1)?.[1]).toBe("");
    expect(console.error).toHaveBeenCalledWith(new Error("listing failed"));
  });
});

describe("setUpBackup stops", () => {
  const sameName = () => Promise.reject(new Error("Folder with same name already exists."));
  const cases: [string, Partial<BackupSetUp>, string][] = [
    ["on a listing that fails", { folderInfoFetcher: () => Promise.reject(new Error("boom")) }, RETRY_TOAST],
    ["when the device folder can't be made", { folderInfoFetcher: async () => false, createDirectory: async () => false }, "Error creating folder"],
    ["when the device folder exists beyond the listing", { folderInfoFetcher: async () => false, createDirectory: sameName }, "Error creating folder"],
    [
      "when the backup folder can't be made",
      { folderInfoFetcher: async () => [{ path: "", folder: "Alice's Linux", folderId: 5 }], createDirectory: async () => false },
      "Error creating folder",
    ],
    ["when the platform can't be asked", { platform: () => Promise.reject(new Error("no platform")) }, RETRY_TOAST],
    ["without a chosen folder", { chosenFolders: [] }, RETRY_TOAST],
  ];
  it.each(cases)("%s", async (_case, over, message) => {
    const login = `stop${Math.random().toString(36).slice(2)}`;
    const deps = wire(login, { apiBaseUrl: "https://localhost:1", accessToken: "x" }, over);
    await run(deps);
    expect(toasts()).toEqual([message]);
    expect(deps.busy.at(-1)?.[1]).toBe("");
    expect(deps.refreshAccessToken).not.toHaveBeenCalled();
    expect(deps.finish).not.toHaveBeenCalled();
    expect(await getSyncInfo(login)).toEqual([]);
  });

  it("renews the token when the listing is refused, and still stops", async () => {
    const deps = wire("renew", cloudlessSession, { folderInfoFetcher: () => Promise.reject(new Error("Unauthenticated")) });
    await run(deps);
    expect(toasts()).toEqual([RETRY_TOAST]);
    expect(deps.refreshAccessToken).toHaveBeenCalledOnce();
    expect(vi.mocked(deps.refresh).mock.calls).toEqual([["currentUser"], [["account", "renew"]]]);
    expect(deps.busy).toEqual([[expect.any(Number), ""]]);
  });

  it("retries a taken backup folder name once, with the date, in the last device folder of that name", async () => {
    const createDirectory = vi.fn(async ({ path }: { path: string }) => {
      if (path === "Alice's Linux") throw new Error("never asked");
      throw new Error("Folder with same name already exists.");
    });
    const deps = wire("dated", cloudlessSession, {
      chosenFolders: ["/home/alice/My Photos (2024)"],
      folderInfoFetcher: async () => [
        { path: "", folder: "Alice's Linux", folderId: 5 },
        { path: "", folder: "alice's linux", folderId: 7 },
        { path: "", folder: "Alice's Linux", folderId: 6 },
      ],
      createDirectory,
    });
    await run(deps);
    expect(createDirectory.mock.calls).toEqual([
      [{ path: "My Photos 2024", parentId: 6 }],
      [{ path: "My Photos 2024 Dec 4, 2024", parentId: 6 }],
    ]);
    expect(toasts()).toEqual(["Error creating folder"]);
  });
});

const cloudlessSession: CloudSession = { apiBaseUrl: "https://localhost:1", accessToken: "x" };
