// The page's side of the start-up scan benchmark: the start-up scans the main screen
// runs (queue reset, missing-file scan, scan of changed folders), over the real
// command channel of a stdio host, on a tree made by the "make" step.
//
// usage: node startup.js make <tree> <files>
//        node startup.js first|unchanged|later <tree> <data home> [watched folder]
// "first": no rows yet, so every file gets one. "unchanged": nothing changed since
// (run right after "first"). "later": every file has a row and the folder changed.
// With a watched folder (a backup of another user), a file is written
// there every 500 ms while the scan runs, and the time until the watcher's insert of
// its row is answered is reported.
// Prints one line: "<phase> <files> files <seconds> s hostCpu <s> s rows <n> hostPeakRssMiB <m> [probe …]".
import { mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startHost } from "../../frontend/framework/testing/host";
import { setTransport, type Transport } from "../../frontend/framework/transport";
import { addSync, addSyncInfo, getUserSyncs } from "../../frontend/backups/db/backupSetQueries";
import { execute, select } from "../../frontend/backups/db/database";
import { getFailedUploads, pickQueuedUpload } from "../../frontend/backups/db/queueStatements";
import { maxAttempts } from "../../frontend/backups/queue/requeueFailed";
import { resetOngoingUploads } from "../../frontend/backups/db/resetOngoingUploads";
import { changeTestOnce } from "../../frontend/backups/scan/hasFolderChanged";
import { scanDbSyncItems } from "../../frontend/backups/scan/queueMissingFiles";
import { scanStorageSyncs } from "../../frontend/backups/scan/scanStorageSyncs";
import { startFolderWatch } from "../../frontend/backups/watch/startFolderWatch";

const [phase, ...rest] = process.argv.slice(2);
const user = "bench";
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// 100 folders, the files spread over them.
function makeTree(tree: string, files: number) {
  for (let i = 0; i < files; i++) {
    const dir = path.join(tree, `d${i % 100}`);
    if (i < 100) mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, `file-${i}.txt`), `${i}\n`);
  }
}

// The host this process started: the child whose name is quillsafe-host.
function hostPid(): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === process.pid && stat.includes("(quillsafe-host)")) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("host process not found");
}

// User and system time the process has used, in seconds.
function cpuSeconds(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const peakRssMiB = (pid: number) =>
  Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))![1]) / 1024;

// Passes calls through and tells `onAnswer` about each answered call.
function observed(inner: Transport, onAnswer: (cmd: string, args: Record<string, unknown>) => void): Transport {
  return {
    async call(message) {
      const reply = await inner.call(message);
      onAnswer(message.cmd, message.args);
      return reply;
    },
    subscribe: (handler) => inner.subscribe(handler),
  };
}

async function run(tree: string, dataHome: string, watched?: string) {
  const root = path.resolve(tree);
  const host = startHost({ env: { XDG_DATA_HOME: dataHome } });
  const pid = hostPid();
  const inserted = new Map<string, number>();
  setTransport(
    observed(host.transport, (cmd, args) => {
      if (cmd !== "plugin:sql|execute" || !Array.isArray(args.values)) return;
      for (const value of args.values) if (typeof value === "string" && value.includes("/probe-")) inserted.set(value, performance.now());
    }),
  );
  let stopWatch = () => {};
  try {
    if (phase === "first") {
      const { lastInsertId: infoId } = await addSyncInfo(user, "bench", "");
      await addSync(root, 1, "/bench/tree", infoId, user);
      if (watched) {
        const { lastInsertId: otherInfo } = await addSyncInfo("watcher", "watched", "");
        await addSync(path.resolve(watched), 2, "/watcher/watched", otherInfo, "watcher");
      }
    } else if (phase === "later") {
      // Changed since the newest row: a second later than it, then the folder touched.
      await sleep(1100);
      const now = Date.now() / 1000;
      utimesSync(root, now, now);
    }
    if (watched) {
      const [folder] = await getUserSyncs("watcher");
      stopWatch = await startFolderWatch(
        { status: "active", id: folder.id, localPath: folder.local_path!, folder_id: folder.folder_id, remoteBaseDir: folder.remote_path!, user: "watcher" },
        { reloadCounts: () => undefined, sleep },
      );
    }
    const folders = await getUserSyncs(user);

    const start = performance.now();
    const cpuBefore = cpuSeconds(pid);
    let scanning = true;
    const written = new Map<string, number>();
    const probing = (async () => {
      if (!watched) return;
      for (let i = 0; scanning; i++) {
        const probe = path.join(path.resolve(watched), `probe-${phase}-${i}.txt`);
        writeFileSync(probe, "probe");
        written.set(probe, performance.now());
        await sleep(500);
      }
    })();
    await resetOngoingUploads(user);
    const changed = changeTestOnce();
    const [, folderScan] = await Promise.all([
      scanDbSyncItems(folders, undefined, changed),
      scanStorageSyncs(user, folders, changed),
    ]);
    await folderScan.settled;
    const seconds = (performance.now() - start) / 1000;
    const hostCpu = cpuSeconds(pid) - cpuBefore;
    scanning = false;
    await probing;
    // The last probes may still be on their way.
    for (let waited = 0; waited < 10_000 && [...written.keys()].some((p) => !inserted.has(p)); waited += 50) await sleep(50);

    const [{ n }] = await select<{ n: number }>("SELECT COUNT(*) AS n FROM uploads WHERE user = $1", [user]);
    const files = readdirSync(root, { recursive: true, withFileTypes: true }).filter((e) => e.isFile()).length;
    const delays = [...written].map(([p, t]) => (inserted.has(p) ? inserted.get(p)! - t : Infinity)).sort((a, b) => a - b);
    const probes = delays.length
      ? ` probes ${delays.length} median ${(delays[delays.length >> 1] / 1000).toFixed(3)} s max ${(delays[delays.length - 1] / 1000).toFixed(3)} s`
      : "";
    console.log(`${phase} ${files} files ${seconds.toFixed(2)} s hostCpu ${hostCpu.toFixed(2)} s rows ${n} hostPeakRssMiB ${peakRssMiB(pid).toFixed(0)}${probes}`);
    if (phase === "later") {
      // What the queue runner asks on every tick (the next row, the failed rows) at this
      // size: with every row queued, and with every row done.
      const tick = async () => {
        const begin = performance.now();
        for (let i = 0; i < 20; i++) await Promise.all([pickQueuedUpload(user, [], maxAttempts), getFailedUploads(user)]);
        return ((performance.now() - begin) / 20).toFixed(2);
      };
      const queued = await tick();
      await execute("UPDATE uploads SET status = 'completed' WHERE user = $1", [user]);
      console.log(`tick ${files} files queued ${queued} ms done ${await tick()} ms`);
    }
  } finally {
    stopWatch();
    setTransport(null);
    await host.stop();
  }
}

if (phase === "make") makeTree(rest[0], Number(rest[1]));
else if (phase === "first" || phase === "unchanged" || phase === "later") await run(rest[0], rest[1], rest[2]);
else {
  console.error("usage: node startup.js make <tree> <files> | first|unchanged|later <tree> <data home> [watched folder]");
  process.exit(2);
}
