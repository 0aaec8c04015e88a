// The upload queue against the real host and the local cloud, for tests: cloud users
// with backups (remote folders, local folders, rows in the host's database), a runner
// whose item runs are done in step with each tick, and what the service holds.
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { vi } from "vitest";
import { createDirectory, findEntry, removeEntry } from "../../accounts/cloudApi";
import { reachCloud, startTestHost, type TestHost } from "../../accounts/testing/cloudHost";
import { exists } from "../../framework/fs";
import { presence } from "../../framework/fsExtra";
import type { TestCloud } from "../../framework/testing/cloud";
import { setTransport, type CallMessage } from "../../framework/transport";
import type { NewUploadRow, UploadRow } from "../db/types";
import { processItem, type ProcessDeps } from "../process/processItem";
import { uploadFile } from "../process/uploadFile";
import { moveItem } from "../process/webDav";
import { RetrySchedule } from "../queue/retrySchedule";
import type { UploadQueue as Queue } from "../queue/uploadQueue";

// Modules that read the page's compiled-in addresses, loaded once the cloud's are set.
type Db = typeof import("../db");
type Loaded = Db & {
  requeueFailed: typeof import("../queue/requeueFailed").requeueFailed;
  UploadQueue: typeof import("../queue/uploadQueue").UploadQueue;
  queueRowTreeAgain: typeof import("../scan/queueTreeAgain").queueRowTreeAgain;
};

export interface CloudQueue {
  cloud: TestCloud;
  test: TestHost;
  davRoot: string;
  // Commands sent to the host, the answers of its HTTP service, and the files the upload
  // command sent.
  commands: string[];
  httpAnswers: { status: number }[];
  uploaded: string[];
  page: Loaded;
  scratch: string;
  stop(): Promise<void>;
}

export async function startCloudQueue(): Promise<CloudQueue> {
  const { cloud, stop: stopCloud } = await reachCloud();
  const davRoot = `${cloud.url}/remote.php/dav/files`;
  vi.stubEnv("VITE_WEBDAV_FILES_ROOT", davRoot);
  const page: Loaded = {
    ...(await import("../db")),
    requeueFailed: (await import("../queue/requeueFailed")).requeueFailed,
    UploadQueue: (await import("../queue/uploadQueue")).UploadQueue,
    queueRowTreeAgain: (await import("../scan/queueTreeAgain")).queueRowTreeAgain,
  };
  const test = startTestHost(cloud);
  const commands: string[] = [];
  const httpAnswers: { status: number }[] = [];
  const uploaded: string[] = [];
  setTransport({
    async call(message: CallMessage) {
      commands.push(message.cmd);
      const reply = await test.transport.call(message);
      if (message.cmd === "plugin:http|httpRequest" && reply.ok) httpAnswers.push(reply.ok as { status: number });
      if (message.cmd === "dav_put_file" && reply.ok !== undefined) uploaded.push(String(message.args.filePath));
      return reply;
    },
    subscribe: (handler) => test.transport.subscribe(handler),
  });
  const scratch = mkdtempSync(path.join(tmpdir(), "qs-queue-"));
  return {
    cloud,
    test,
    davRoot,
    commands,
    httpAnswers,
    uploaded,
    page,
    scratch,
    async stop() {
      setTransport(null);
      const code = await test.stop();
      vi.unstubAllEnvs();
      await stopCloud();
      rmSync(scratch, { recursive: true, force: true });
      if (code !== 0) throw new Error(`the host ended with ${code}`);
    },
  };
}

export interface TreeNode {
  id: number;
  name: string;
  type: "folder" | "file";
  sha256?: string;
  children?: TreeNode[];
}

async function userTree(q: CloudQueue, username: string): Promise<TreeNode[]> {
  const answer = (await q.cloud.control("GET", `/tree?user=${encodeURIComponent(username)}`)).json as {
    users: { username: string; tree: TreeNode[] }[];
  };
  return answer.users.find((u) => u.username === username)?.tree ?? [];
}

// The service's entry at these names from the user's root.
export async function remoteEntry(q: CloudQueue, username: string, names: string[]): Promise<TreeNode | undefined> {
  let level = await userTree(q, username);
  let found: TreeNode | undefined;
  for (const name of names) {
    found = level.find((entry) => entry.name === name);
    level = found?.children ?? [];
  }
  return found;
}

// The files the service holds below a folder: relative path → SHA-256.
export async function remoteFiles(q: CloudQueue, username: string, names: string[]): Promise<Record<string, string>> {
  const files: Record<string, string> = {};
  const walk = (entries: TreeNode[], prefix: string) => {
    for (const entry of entries) {
      if (entry.type === "file") files[prefix + entry.name] = entry.sha256 ?? "";
      else walk(entry.children ?? [], `${prefix}${entry.name}/`);
    }
  };
  walk((await remoteEntry(q, username, names))?.children ?? [], "");
  return files;
}

// The files below a local folder: relative path → SHA-256.
export function localFiles(folder: string): Record<string, string> {
  const files: Record<string, string> = {};
  const walk = (dir: string, prefix: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(path.join(dir, entry.name), `${prefix}${entry.name}/`);
      else files[prefix + entry.name] = createHash("sha256").update(readFileSync(path.join(dir, entry.name))).digest("hex");
    }
  };
  walk(folder, "");
  return files;
}

export function writeFiles(folder: string, files: Record<string, string>) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    writeFileSync(path.join(folder, name), text);
  }
}

export interface TestBackup {
  syncId: number;
  folderId: number;
  local: string;
  // The names of its remote folder from the user's root.
  remoteNames: string[];
  remotePath: string;
  // Queues a row of a file below the local folder (a create unless `fields` say otherwise).
  queue(name: string, fields?: Partial<NewUploadRow>): Promise<number>;
}

// A backup of the user: its remote folder `name` in the computer's folder, the local
// folder (`local`, or a new one named `name`) with the given files, and its rows.
export async function addBackup(
  q: CloudQueue,
  user: { username: string; token: string },
  files: Record<string, string>,
  { name = "Docs", local }: { name?: string; local?: string } = {},
): Promise<TestBackup> {
  const folder = async (folderName: string, parentId: number | null) => {
    const existing = await findEntry({ apiBaseUrl: q.cloud.apiBaseUrl, accessToken: user.token }, { parentId, name: folderName, type: "folder" });
    if (existing !== undefined) return existing;
    const made = await q.cloud.call("POST", "/api/v1/folders", { json: { name: folderName, parentId }, token: user.token });
    return (made.json as { folder: { id: number } }).folder.id;
  };
  const folderId = await folder(name, await folder("Test Linux", null));
  const localPath = local ?? path.join(mkdtempSync(path.join(q.scratch, "user-")), name);
  mkdirSync(localPath, { recursive: true });
  writeFiles(localPath, files);
  const { username } = user;
  const remotePath = `/${username}/${name}`;
  const { lastInsertId: infoId } = await q.page.addSyncInfo(username, name, "");
  const { lastInsertId: syncId } = await q.page.addSync(localPath, folderId, remotePath, infoId, username);

  const queue = async (file: string, fields: Partial<NewUploadRow> = {}) => {
    const remoteBase = `${remotePath}/${file}`;
    const row: NewUploadRow = {
      sync_id: syncId,
      user: username,
      filename: path.posix.basename(file),
      local_path: path.join(localPath, file),
      remote_base: remoteBase,
      folder_id: folderId,
      remote_folder: path.posix.dirname(remoteBase),
      type: "file",
      action: "create",
      checksum: "1-1",
      status: "in_queue",
      ...fields,
    };
    await q.page.addItem(row);
    const [added] = await q.page.select<{ id: number }>(
      "SELECT id FROM uploads WHERE filename IS $1 AND checksum IS $2 AND action = $3 AND type = $4 AND remote_base IS $5",
      [row.filename, row.checksum, row.action, row.type, row.remote_base],
    );
    return added.id;
  };
  return { syncId, folderId, local: localPath, remoteNames: ["Test Linux", name], remotePath, queue };
}

export interface TestRunner {
  queue: Queue;
  // One tick, then the run of each row in flight whose folder is known, as the
  // processors do; then the requeue the tick may have started. Answers the runs' results.
  step(): Promise<boolean[]>;
  processing: { rows: UploadRow[] };
  // The clock of the pauses before failed rows go again (milliseconds, moved by the test).
  clock: { now: number };
  deps: ProcessDeps;
}

// The runner for one account.
export function runner(q: CloudQueue, username: string, token: { value: string }, deps: Partial<ProcessDeps> = {}): TestRunner {
  const { page } = q;
  let requeue: Promise<void> = Promise.resolve();
  const clock = { now: 0 };
  const retries = new RetrySchedule(() => clock.now);
  const queue = new page.UploadQueue(username, { checkFailed: () => (requeue = page.requeueFailed(username, retries)) }, undefined, retries);
  const processing: { rows: UploadRow[] } = { rows: [] };
  const session = () => ({ apiBaseUrl: q.cloud.apiBaseUrl, accessToken: token.value });
  const all: ProcessDeps = {
    isOnline: () => true,
    uploadFile: (args) =>
      uploadFile({ ...args, accessToken: token.value, url: `${q.cloud.apiBaseUrl}/uploads-json`, platformName: "linux" }),
    findEntry: (args) => findEntry(session(), args),
    createFolder: ({ name, parentId }) => createDirectory(session(), { path: name, parentId }),
    removeEntry: (args) => removeEntry(session(), args),
    moveItem: (args) => moveItem(q.davRoot, { username, password: token.value }, args),
    exists,
    presence,
    renewToken: async () => undefined,
    updateItem: page.updateItem,
    updateOutcome: page.updateOutcome,
    deleteRow: page.deleteItem,
    currentRow: page.currentRow,
    addItem: page.addItem,
    getRemoteBasesLike: page.getRemoteBasesLike,
    getLocalPathsLike: page.getLocalPathsLike,
    queueAgain: page.queueRowTreeAgain,
    retryLater: (row) => retries.failed(row),
    setProcessingItems: (update) => void (processing.rows = update(processing.rows)),
    refreshCounts: () => undefined,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    ...deps,
  };
  const step = async () => {
    await queue.tick();
    await requeue;
    const results = await Promise.all(
      queue.runnable().map(async (p) => {
        const ok = await processItem(p, all);
        queue.setItems((rows) => rows.filter((row) => row.id !== p.item.id));
        return ok;
      }),
    );
    await requeue;
    return results;
  };
  return { queue, step, processing, clock, deps: all };
}
