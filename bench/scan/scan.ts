// The page's side of the scan benchmark: for every file of a tree, the calls the
// folder scan makes (existence check, metadata read, row test, insert), sent through
// the real command channel to the stdio host, as the page's own modules send them.
//
// usage: node scan.js <tree> concurrent|sequential
// "concurrent" starts every file's steps at once, as the folder scan does;
// "sequential" waits for each file before the next (the channel's round trips).
// Prints "<mode> <files> files <seconds> s <files per second> files/s (…)".
import { readdirSync } from "node:fs";
import path from "node:path";
import { startHost } from "../../frontend/framework/testing/host";
import { setTransport } from "../../frontend/framework/transport";
import { invoke } from "../../frontend/framework/invoke";
import { openDatabase, type Database } from "../../frontend/backups/db/database";
import { addSync, addSyncInfo } from "../../frontend/backups/db/backupSetQueries";
import { addItemUsingCon, getRemoteBasesLike } from "../../frontend/backups/db/uploadRows";
import { escapeLike } from "../../frontend/backups/db/pathPattern";

interface Metadata {
  modifiedAtMs: number;
  size: number;
  isFile: boolean;
}

const [tree, mode] = process.argv.slice(2);
if (!tree || (mode !== "concurrent" && mode !== "sequential")) {
  console.error("usage: node scan.js <tree> concurrent|sequential");
  process.exit(2);
}
const root = path.resolve(tree);

function listFiles(folder: string, into: string[] = []): string[] {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) listFiles(full, into);
    else into.push(full);
  }
  return into;
}

// The metadata service may not be there yet; then the existence check goes through
// the page API and the metadata read is left out.
async function fileChecks(): Promise<{ note: string; check: (p: string) => Promise<Metadata | false> }> {
  try {
    await invoke("plugin:fs-extra|exists", { path: root });
  } catch (error) {
    if (!String(error).includes("not found")) throw error;
    return {
      note: "existence via page:fs|exists, no metadata read (no fs-extra service)",
      check: async (p) =>
        (await invoke<boolean>("page:fs|exists", { path: p })) && { modifiedAtMs: 0, size: 0, isFile: true },
    };
  }
  return {
    note: "existence and metadata via plugin:fs-extra",
    check: async (p) =>
      (await invoke<boolean>("plugin:fs-extra|exists", { path: p })) &&
      invoke<Metadata>("plugin:fs-extra|metadata", { path: p }),
  };
}

async function scanOne(p: string, check: (p: string) => Promise<Metadata | false>, conn: Database, syncId: number) {
  const meta = await check(p);
  if (!meta || !meta.isFile) return;
  const remote = "/bench" + p.slice(root.length);
  if ((await getRemoteBasesLike(escapeLike(remote), syncId)).length) return;
  await addItemUsingCon({
    conn,
    data: {
      user: "bench",
      sync_id: syncId,
      filename: remote.slice(remote.lastIndexOf("/") + 1),
      type: "file",
      local_path: p,
      remote_base: remote,
      folder_id: 1,
      remote_folder: remote.slice(0, remote.lastIndexOf("/")),
      status: "in_queue",
      action: "create",
      checksum: `${new Date(meta.modifiedAtMs).toString()}-${meta.size}`,
    },
  });
}

async function run(mode: "sequential" | "concurrent", files: string[]) {
  const host = startHost();
  setTransport(host.transport);
  try {
    const conn = await openDatabase();
    const { lastInsertId: infoId } = await addSyncInfo("bench", "bench", "");
    const { lastInsertId: syncId } = await addSync(root, 1, "/bench", infoId, "bench");
    const { note, check } = await fileChecks();

    const start = performance.now();
    if (mode === "concurrent") {
      // The folder scan starts every file's steps at once.
      await Promise.all(files.map((p) => scanOne(p, check, conn, syncId)));
    } else {
      for (const p of files) await scanOne(p, check, conn, syncId);
    }
    const seconds = (performance.now() - start) / 1000;
    const [{ n }] = await conn.select<{ n: number }>("SELECT COUNT(*) AS n FROM uploads");
    console.log(
      `${mode} ${files.length} files ${seconds.toFixed(3)} s ${(files.length / seconds).toFixed(0)} files/s (${n} queued; ${note})`,
    );
  } finally {
    setTransport(null);
    await host.stop();
  }
}

// One mode per process: the page's database handle lives as long as the page.
await run(mode, listFiles(root).sort());
