// Backups for end-to-end tests: a signed-in user of the local cloud and backup folders
// stored the way the add-backup sequence stores them, made before the app starts (its
// start-up scan and its watchers take them up then), and the files the cloud holds.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { isDeepStrictEqual } from "node:util";
import { repoRoot, waitFor, writeSignedInSettings } from "./app.js";
import { cloudRequest } from "./cloud.js";

export const DB = "sqlite:qsdbnew.sqlite";
// The computer's folder in the storage root that holds the backups' folders.
export const DEVICE_FOLDER = "Test Linux";

// A request to the cloud; the answer's body parsed as JSON when it has one.
export async function call(caFile, method, target, options) {
  const { status, text } = await cloudRequest(caFile, method, target, options);
  return { status, json: text ? JSON.parse(text) : undefined };
}

let users = 0;

// A new user of the cloud, signed in: { user, token }.
export async function cloudUser(cloud, prefix) {
  const user = `${prefix}_${process.pid}_${Date.now().toString(36)}_${++users}`;
  assert.equal((await call(cloud.caFile, "POST", "/__control/users", { json: { username: user, password: "pw" } })).status, 201);
  const login = await call(cloud.caFile, "POST", "/api/v1/auth/login", { json: { username: user, password: "pw", token_name: "linux" } });
  return { user, token: login.json.user.access_token };
}

// The headless host on a data folder, for writing the database before the app starts:
// `invoke` sends one command over its JSON-lines channel and resolves with the answer.
export async function withHost(dataHome, work) {
  const child = spawn(process.env.QS_HOST_BIN ?? path.join(repoRoot, "build/quillsafe-host"), [], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  let next = 0;
  const invoke = (cmd, args) =>
    new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
    });
  const ended = new Promise((resolve) => child.on("exit", resolve));
  try {
    return await work({ invoke });
  } finally {
    child.stdin.end();
    await ended;
  }
}

// Runs page calls through the headless host on the app's data folder, one after the
// other; resolves with their answers. Each must succeed.
const hostCalls = (dataHome, calls) =>
  withHost(dataHome, async (host) => {
    const answers = [];
    for (const [cmd, args] of calls) {
      const reply = await host.invoke(cmd, args);
      assert.equal(reply.err, undefined, `${cmd}: ${reply.err}`);
      answers.push(reply.ok);
    }
    return answers;
  });

/**
 * A data folder where `user` is signed in and has one active backup per entry of
 * `backups` ({ local, remoteName }): the remote folder `remoteName` is made in the
 * computer's folder and the backup's rows name it, as the add-backup sequence does.
 * Resolves with the data folder and, per backup, its folder id and backup-folder id.
 */
export async function backupsOf(cloud, { user, token }, home, backups) {
  const folder = async (name, parentId) =>
    (await call(cloud.caFile, "POST", "/api/v1/folders", { json: { name, parentId }, token })).json.folder.id;
  const device = await folder(DEVICE_FOLDER, null);
  const dataHome = path.join(home, "data");
  writeSignedInSettings(dataHome, user, token);

  const made = [];
  for (const { local, remoteName } of backups) {
    mkdirSync(local, { recursive: true });
    const folderId = await folder(remoteName, device);
    const [, [, infoId]] = await hostCalls(dataHome, [
      ["plugin:sql|load", { db: DB }],
      ["plugin:sql|execute", { db: DB, query: "INSERT INTO sync_info (title, description, user, status) VALUES ($1, '', $2, 'active')", values: [path.basename(local), user] }],
    ]);
    const [, [, syncId]] = await hostCalls(dataHome, [
      ["plugin:sql|load", { db: DB }],
      [
        "plugin:sql|execute",
        {
          db: DB,
          query: "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, $2, $3, $4, $5)",
          values: [local, folderId, `/${user}/${remoteName}`, infoId, user],
        },
      ],
    ]);
    made.push({ local, remoteName, folderId, syncId });
  }
  return { dataHome, backups: made };
}

// The files the cloud holds in a backup's remote folder: path below it → contents.
export function storedFiles(cloud, user, remoteName) {
  const files = {};
  const walk = (dir, prefix) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      if (lstatSync(full).isDirectory()) walk(full, `${prefix}${name}/`);
      else files[`${prefix}${name}`] = readFileSync(full, "utf8");
    }
  };
  const root = path.join(cloud.state, "files", user, DEVICE_FOLDER, remoteName);
  if (existsSync(root)) walk(root, "");
  return files;
}

// The files the service's tree holds in a backup's remote folder: relative path → size (or
// another field of the control tree's file entries, e.g. "sha256").
export async function remoteFiles(cloud, user, remoteName, field = "size") {
  const tree = await call(cloud.caFile, "GET", `/__control/tree?user=${encodeURIComponent(user)}`);
  const backup = tree.json.users[0].tree.find((e) => e.name === DEVICE_FOLDER)?.children?.find((e) => e.name === remoteName);
  const files = {};
  const walk = (entries, prefix) => {
    for (const entry of entries) {
      if (entry.type === "file") files[prefix + entry.name] = entry[field];
      else walk(entry.children ?? [], `${prefix}${entry.name}/`);
    }
  };
  walk(backup?.children ?? [], "");
  return files;
}

// Waits until the cloud holds exactly `expected` (path → contents) in the remote folder.
export async function holds(cloud, user, remoteName, expected, what) {
  const stored = () => storedFiles(cloud, user, remoteName);
  try {
    await waitFor(() => isDeepStrictEqual(stored(), expected), { timeout: 180_000, interval: 500, what });
  } catch {
    assert.deepEqual(stored(), expected, what);
  }
}

// A statement through the app's own channel; it must succeed.
export async function sql(app, cmd, query, values = []) {
  const reply = await app.invoke(`plugin:sql|${cmd}`, { db: DB, query, values });
  assert.equal(reply.err, undefined, reply.err);
  return reply.ok;
}

// Waits until every upload row of `user` has completed.
export const allCompleted = (app, user) =>
  waitFor(
    async () =>
      (await sql(app, "select", "SELECT COUNT(*) AS n FROM uploads WHERE user = $1 AND status != 'completed'", [user]))[0].n === 0,
    { timeout: 60_000, interval: 250, what: "every row completed" },
  );

// Writes a file below `root`; `relative` may be bytes (a name that is not UTF-8).
export function put(root, relative, contents) {
  const file = Buffer.concat([Buffer.from(`${root}/`), Buffer.isBuffer(relative) ? relative : Buffer.from(relative)]);
  // Read one byte to a character, so that the folder part keeps whatever bytes it has.
  mkdirSync(Buffer.from(path.dirname(file.toString("latin1")), "latin1"), { recursive: true });
  writeFileSync(file, contents);
  return file;
}

// A name in ISO-8859-1 bytes, as an old archive or another system leaves it: "café" is
// not UTF-8 then.
export const latin1 = (text) => Buffer.from(text, "latin1");
