// A signed-in app profile with one backup ("Docs") on a fresh local-cloud user: the
// remote folders the add-backup sequence would make, the local folder, the settings
// file and the backup's rows, so tests can start the app straight into its main screen
// with the folder watched.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { APP_ID, startApp, writeSignedInSettings } from "./app.js";
import { DB, DEVICE_FOLDER, call, cloudUser, remoteFiles, sql, withHost } from "./backups.js";

export { sql };

export class BackupProfile {
  static async create(cloud, prefix) {
    const { user, token } = await cloudUser(cloud, prefix);
    const profile = new BackupProfile(cloud, user);
    profile.token = token;
    await profile.#makeFolders();
    return profile;
  }

  constructor(cloud, user) {
    this.cloud = cloud;
    this.user = user;
    this.home = mkdtempSync(path.join(tmpdir(), "qs-e2e-backup-"));
    this.local = path.join(this.home, "Docs");
    this.dataHome = path.join(this.home, "data");
    this.remoteRoot = `/${user}/Docs`;
    mkdirSync(this.local, { recursive: true });
    mkdirSync(path.join(this.dataHome, APP_ID), { recursive: true });
  }

  async #makeFolders() {
    const { caFile } = this.cloud;
    const folder = async (name, parentId) =>
      (await call(caFile, "POST", "/api/v1/folders", { json: { name, parentId }, token: this.token })).json.folder.id;
    this.docsId = await folder("Docs", await folder(DEVICE_FOLDER, null));
  }

  // The settings file, signed in as this profile's user.
  #signIn() {
    writeSignedInSettings(this.dataHome, this.user, this.token);
  }

  // Starts the app on this profile; the database is loaded so `sql` works at once.
  async start() {
    const app = await startApp({ env: { XDG_DATA_HOME: this.dataHome, SSL_CERT_FILE: this.cloud.caFile } });
    assert.equal((await app.invoke("plugin:sql|load", { db: DB })).ok, DB);
    return app;
  }

  // Writes the backup's rows (and whatever `rows(db)` queues) into the app's database
  // through the headless host, then signs the profile in: the next start of the app
  // mounts the folder's watcher, the start-up scans and the runner over them.
  async storeBackup(rows = async () => {}) {
    await withHost(this.dataHome, async (db) => {
      assert.equal((await db.invoke("plugin:sql|load", { db: DB })).ok, DB);
      const [, infoId] = await sql(db, "execute", "INSERT INTO sync_info (title, description, user, status) VALUES ('Docs', '', $1, 'active')", [
        this.user,
      ]);
      const [, syncId] = await sql(db, "execute", "INSERT INTO sync (local_path, folder_id, remote_path, info_id, user) VALUES ($1, $2, $3, $4, $5)", [
        this.local,
        this.docsId,
        this.remoteRoot,
        infoId,
        this.user,
      ]);
      this.syncId = syncId;
      await rows(db);
    });
    this.#signIn();
  }

  // Queues the creation of a file below the local folder as the folder scan would.
  queueCreate(db, name, status = "in_queue") {
    const remoteBase = `${this.remoteRoot}/${name}`;
    return sql(
      db,
      "execute",
      `INSERT INTO uploads (sync_id, user, filename, local_path, remote_base, folder_id, remote_folder, type, action, checksum, status)
       VALUES ($1, $2, $3, $4, $5, $6, $7, 'file', 'create', '1-1', $8)`,
      [this.syncId, this.user, path.posix.basename(name), path.join(this.local, name), remoteBase, this.docsId, path.posix.dirname(remoteBase), status],
    );
  }

  // The files the service holds below the backup's remote folder: relative path → size
  // (or another field of the control tree's file entries, e.g. "sha256").
  remoteFiles(field = "size") {
    return remoteFiles(this.cloud, this.user, "Docs", field);
  }

  // Arms a failure of the local cloud (see its README): {method, path, count, status}.
  async fault(spec) {
    assert.equal((await call(this.cloud.caFile, "POST", "/__control/faults", { json: spec })).status, 201);
  }

  remove() {
    rmSync(this.home, { recursive: true, force: true });
  }
}
