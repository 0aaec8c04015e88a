// What the soak and its scripted reproductions share: a user of the local cloud with three
// backups — Docs, Docs/Sub (a backup of its own inside the first, with its own remote
// folder) and Other — the real app on them, run so that permission bits hold for it, a log
// of what was done, and the end checks: every row ended, and the service holds exactly
// each backup folder's files (paths and SHA-256) in that backup's remote folder.
import { createHash } from "node:crypto";
import { appendFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startApp } from "../../tests/e2e/lib/app.js";
import { DB, backupsOf, cloudUser, remoteFiles, sql, withHost } from "../../tests/e2e/lib/backups.js";
import { cloudRequest, reachCloud } from "../../tests/e2e/lib/cloud.js";

export const maxAttempts = 3; // the queue's retry limit

// The backups, by their folders below the world's home; Docs/Sub lies inside Docs, so its
// files belong to both.
export const backupSpecs = [
  { local: "Docs", remoteName: "Docs" },
  { local: "Docs/Sub", remoteName: "Sub" },
  { local: "Other", remoteName: "Other" },
];

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const log = (line) => console.log(`${new Date().toISOString().slice(11, 19)} ${line}`);
export const count = (tally, key, n = 1) => (tally[key] = (tally[key] ?? 0) + n);

// Without these the app, run by root, would read folders whatever their mode says.
const withoutOverride = ["setpriv", "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"];

// Every write to the upload rows, kept beside them by triggers, so that a problem's story can
// be told afterwards (bench/soak/trace.mjs); the app's own statements do not know of it.
const rowColumns = ["id", "sync_id", "action", "type", "local_path", "remote_base", "status", "retry_count", "fail_reason"];
const rowLogStatements = [
  `CREATE TABLE soak_row_log (seq INTEGER PRIMARY KEY, at TEXT, op TEXT, ${rowColumns.join(", ")})`,
  ...[
    ["insert", "INSERT", "NEW"],
    ["update", "UPDATE", "NEW"],
    ["delete", "DELETE", "OLD"],
  ].map(
    ([op, event, row]) =>
      `CREATE TRIGGER soak_row_log_${op} AFTER ${event} ON uploads BEGIN ` +
      `INSERT INTO soak_row_log (at, op, ${rowColumns.join(", ")}) ` +
      `VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), '${op}', ${rowColumns.map((column) => `${row}.${column}`).join(", ")}); END`,
  ),
];

const settledRow = (row) => row.status === "completed" || (row.status === "failed" && row.retry_count >= maxAttempts);

// The files and folders below `dir`, as paths led by `below`; the folders with `below` itself.
export function walkTree(dir, below, tree = { files: [], folders: [] }) {
  tree.folders.push(below);
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const relative = `${below}/${entry.name}`;
    if (entry.isDirectory()) walkTree(path.join(dir, entry.name), relative, tree);
    else tree.files.push(relative);
  }
  return tree;
}

export async function openWorld(prefix) {
  const cloud = reachCloud();
  const account = await cloudUser(cloud, prefix);
  const { user } = account;
  const home = mkdtempSync(path.join(tmpdir(), `qs-${prefix}-home-`));
  const at = (relative) => path.join(home, relative);
  // Every change, failure and restart as it was made, kept with the folders on a problem.
  const changeLog = path.join(home, "changes.log");
  const note = (line) => appendFileSync(changeLog, `${new Date().toISOString()} ${line}\n`);
  const control = (method, target, json) => cloudRequest(cloud.caFile, method, `/__control${target}`, { json });
  const { dataHome } = await backupsOf(
    cloud,
    account,
    home,
    backupSpecs.map(({ local, remoteName }) => ({ local: at(local), remoteName })),
  );
  await withHost(dataHome, async (db) => {
    const loaded = await db.invoke("plugin:sql|load", { db: DB });
    if (loaded.ok !== DB) throw new Error(`cannot load the database: ${JSON.stringify(loaded)}`);
    for (const statement of rowLogStatements) await sql(db, "execute", statement);
  });
  const cloudLog = path.join(cloud.state, "local-cloud.log");
  const requestLines = () =>
    readFileSync(cloudLog, "utf8")
      .split("\n")
      .filter((line) => /^\S+ [A-Z]+ \//.test(line) && !line.includes(" /__control"));
  const rowsOf = (app) =>
    sql(app, "select", "SELECT id, sync_id, local_path, action, type, status, retry_count, fail_reason FROM uploads WHERE user = $1 ORDER BY id", [
      user,
    ]);
  let credentialsKept = false;

  const world = {
    cloud,
    user,
    home,
    at,
    note,
    control,
    rowsOf,
    requestLines,

    // Starts the app on the backups; the database is loaded so `sql` works at once.
    async startApp() {
      const app = await startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile }, wrap: withoutOverride });
      const loaded = await app.invoke("plugin:sql|load", { db: DB });
      if (loaded.ok !== DB) throw new Error(`cannot load the database: ${JSON.stringify(loaded)}`);
      if (!credentialsKept) {
        // The token renewal signs in again with the password kept for the account.
        const stored = await app.invoke("plugin:credentials|set", { login: user, password: "pw" });
        if (stored.err) throw new Error(stored.err);
        credentialsKept = true;
      }
      return app;
    },

    // Arms a failure of the service (see the local cloud's README).
    async fault(spec) {
      const answer = await control("POST", "/faults", spec);
      if (answer.status >= 300) throw new Error(`cannot arm ${JSON.stringify(spec)}: ${answer.status} ${answer.text}`);
      note(`fault ${JSON.stringify(spec)}`);
    },

    // Waits until every row has ended and the service has had no request for `stillMs`. A long
    // queue may take long (the runner takes about a row a second); it counts as stuck only when
    // rows are open and nothing has been sent for `stuckMs`.
    async settle(app, { stillMs = 10_000, stuckMs = 5 * 60_000 } = {}) {
      let lastCount = -1;
      let stillSince = Date.now();
      for (;;) {
        const rows = await rowsOf(app);
        const requests = requestLines().length;
        if (requests !== lastCount) [lastCount, stillSince] = [requests, Date.now()];
        const open = rows.filter((row) => !settledRow(row));
        if (!open.length && Date.now() - stillSince > stillMs) return;
        if (open.length && Date.now() - stillSince > stuckMs) {
          throw new Error(`nothing sent for ${stuckMs / 1000} s: ${open.length} rows open, e.g. ${JSON.stringify(open.slice(0, 10))}`);
        }
        await sleep(1000);
      }
    },

    // A backup's files: path below its folder → SHA-256.
    localContents(folder) {
      return Object.fromEntries(
        walkTree(at(folder), folder).files.map((relative) => [relative.slice(folder.length + 1), createHash("sha256").update(readFileSync(at(relative))).digest("hex")]),
      );
    },

    // What differs between each backup folder and its remote folder, one line per kind.
    async differences() {
      const problems = [];
      for (const { local: folder, remoteName } of backupSpecs) {
        const local = world.localContents(folder);
        const remote = await remoteFiles(cloud, user, remoteName, "sha256");
        const missing = Object.keys(local).filter((file) => remote[file] === undefined);
        const extra = Object.keys(remote).filter((file) => local[file] === undefined);
        const stale = Object.keys(local).filter((file) => remote[file] !== undefined && remote[file] !== local[file]);
        log(`${folder}: local files ${Object.keys(local).length}, in its remote folder ${remoteName} ${Object.keys(remote).length}`);
        if (missing.length) problems.push(`${folder}: missing on the service: ${missing.join(", ")}`);
        if (extra.length) problems.push(`${folder}: on the service but not in the folder: ${extra.join(", ")}`);
        if (stale.length) problems.push(`${folder}: an older content on the service: ${stale.join(", ")}`);
      }
      return problems;
    },

    // Rows that ran out of attempts, as "action path: reason".
    async exhausted(app) {
      return (await rowsOf(app))
        .filter((row) => row.status === "failed")
        .map((row) => `${row.action} ${row.local_path?.slice(home.length + 1)}: ${row.fail_reason}`);
    },

    // Keeps everything for a look on a problem (with every row as the app left it), or removes it.
    async close(app, failed) {
      if (failed && app) {
        const rows = await sql(app, "select", "SELECT * FROM uploads ORDER BY id").catch((error) => String(error));
        writeFileSync(path.join(home, "rows.json"), JSON.stringify(rows, null, 1));
        const history = await sql(app, "select", "SELECT * FROM soak_row_log ORDER BY seq").catch((error) => String(error));
        writeFileSync(path.join(home, "row-log.json"), JSON.stringify(history));
      }
      await app?.stop();
      if (failed) log(`kept for a look: ${home} (changes.log: what was done; rows.json, row-log.json: the app's rows and every write to them), cloud state ${cloud.state}`);
      else rmSync(home, { recursive: true, force: true });
      cloud.stop();
    },
  };
  return world;
}
