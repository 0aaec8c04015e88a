// The upload queue in the real window: a queued file reaches the local cloud and its
// row completes, driven by the page's own timers.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startApp, waitFor } from "./lib/app.js";
import { cloudRequest, reachCloud } from "./lib/cloud.js";

const APP_ID = "zud.edaduzovuzod.edo";
const DB = "sqlite:qsdbnew.sqlite";
async function call(caFile, method, target, options) {
  const { status, text } = await cloudRequest(caFile, method, target, options);
  return { status, json: text ? JSON.parse(text) : undefined };
}

test("a queued file is uploaded after the first beat and its row completes with the remote id", { timeout: 300_000 }, async () => {
  const cloud = reachCloud();
  const home = mkdtempSync(path.join(tmpdir(), "qs-e2e-queue-"));
  let app;
  try {
    const user = `queue_${process.pid}_${Date.now().toString(36)}`;
    assert.equal((await call(cloud.caFile, "POST", "/__control/users", { json: { username: user, password: "pw" } })).status, 201);
    const login = await call(cloud.caFile, "POST", "/api/v1/auth/login", { json: { username: user, password: "pw", token_name: "linux" } });
    const token = login.json.user.access_token;
    const folder = async (name, parentId) =>
      (await call(cloud.caFile, "POST", "/api/v1/folders", { json: { name, parentId }, token })).json.folder.id;
    const docsId = await folder("Docs", await folder("Test Linux", null));

    const local = path.join(home, "Docs");
    mkdirSync(local, { recursive: true });
    writeFileSync(path.join(local, "a.txt"), "queued");
    const dataHome = path.join(home, "data");
    mkdirSync(path.join(dataHome, APP_ID), { recursive: true });
    const record = { loginName: user, login: user, access_token: token, avatar: "", display_name: user };
    writeFileSync(
      path.join(dataHome, APP_ID, ".settings.dat"),
      JSON.stringify({ currentUser: user, accounts: JSON.stringify([user]), [user]: record }),
      { mode: 0o600 },
    );

    app = await startApp({ env: { XDG_DATA_HOME: dataHome, SSL_CERT_FILE: cloud.caFile } });
    const sql = async (cmd, query, values = []) => {
      const reply = await app.invoke(`plugin:sql|${cmd}`, { db: DB, query, values });
      assert.equal(reply.err, undefined, reply.err);
      return reply.ok;
    };
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    const [, infoId] = await sql("execute", "INSERT INTO sync_info (title, description, user, status) VALUES ('Docs', '', $1, 'active')", [user]);
    const [, syncId] = await sql("execute", "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, $2, $3, $4, $5)", [
      local,
      docsId,
      `/${user}/Docs`,
      infoId,
      user,
    ]);
    await sql(
      "execute",
      `INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, checksum, status)
       VALUES ($1, $2, 'a.txt', $3, $4, $5, $6, 'file', 'create', '1-6', 'in_queue')`,
      [syncId, user, path.join(local, "a.txt"), `/${user}/Docs/a.txt`, docsId, `/${user}/Docs`],
    );

    const row = () => sql("select", "SELECT status, remote_file_id FROM uploads WHERE user = $1 AND filename = 'a.txt'", [user]);
    await waitFor(async () => (await row())[0]?.status === "completed", { interval: 250, what: "the completed row" });
    const tree = await call(cloud.caFile, "GET", `/__control/tree?user=${user}`);
    const docs = tree.json.users[0].tree[0].children.find((entry) => entry.name === "Docs");
    const file = docs.children.find((entry) => entry.name === "a.txt");
    assert.deepEqual(await row(), [{ status: "completed", remote_file_id: file.id }]);
  } finally {
    await app?.stop();
    cloud.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
