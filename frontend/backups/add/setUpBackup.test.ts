// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { createDirectory, folderInfoFetcher, type CloudSession } from "../../accounts/cloudApi";
import { startTestCloud, type TestCloud } from "../../framework/testing/cloud";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { getSyncInfo, getUserSyncs, getUserSyncsByInfoId } from "../db";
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
    const [newest] = await getSyncInfo(login);
    expect(newest.title).toBe("Photos");
    expect((await getUserSyncsByInfoId(newest.id)).map((r) => [r.local_path, r.remote_path, r.folder_id])).toEqual([
      [`/home/${login}/old/Photos`, `/${login}/Photos`, inside[1][1]],
    ]);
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
