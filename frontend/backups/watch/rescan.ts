import { openDatabase } from "../db/database";
import { pathSeparator } from "../db/pathSeparator";
import { listFileStamps } from "../paths/listFiles";
import { queueMissingFiles, requeueFailedChanges } from "../scan/queueMissingFiles";
import { queueBatch, scanBatchSize, scanFolder, type FolderScanTarget } from "../scan/scanFolder";
import type { WatchedFolder } from "./watchedFolder";

// Whether an event says that events were lost (the system's queue overflowed): the
// folder must be scanned again, since nothing tells which files changed meanwhile.
export function asksForRescan(event: unknown): boolean {
  if (typeof event !== "object" || event === null) return false;
  const { type, attrs } = event as { type?: unknown; attrs?: unknown };
  return type === "other" && typeof attrs === "object" && attrs !== null && (attrs as { flag?: unknown }).flag === "rescan";
}

// Runs `job`, never twice at once: a call while it runs asks for one more run after it,
// however many calls come meanwhile (the later run sees everything the earlier missed).
export function coalesced(job: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  const loop = async () => {
    do {
      again = false;
      await job();
    } while (again);
  };
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = loop().finally(() => (running = null));
    return running;
  };
}

const scanTarget = (folder: WatchedFolder): FolderScanTarget => ({
  local_path: folder.localPath,
  remote_path: folder.remoteBaseDir,
  sync_id: folder.id,
  folder_id: folder.folder_id,
});

// The full scan of a watched folder after lost events (or once a watch that could not
// start at first runs): every file without a row for its state gets one, and the rows of
// files that are gone become deletions.
export async function rescanFolder(folder: WatchedFolder): Promise<void> {
  const target = scanTarget(folder);
  const scan = await scanFolder(folder.user, target);
  await scan.settled;
  await queueMissingFiles(target);
  await requeueFailedChanges(folder.id);
}

// The same for one folder below it: what changed there while it could not be read went
// unseen (its files' events found nothing to read, folders made in it got no watch), and
// uploads that used up their tries on it ("Permission denied") go again.
export async function rescanBelow(folder: WatchedFolder, path: string): Promise<void> {
  const target = scanTarget(folder);
  const files = await listFileStamps(path);
  const conn = await openDatabase();
  for (let i = 0; i < files.length; i += scanBatchSize) await queueBatch(folder.user, target, files.slice(i, i + scanBatchSize), conn);
  await queueMissingFiles(target, undefined, path);
  await requeueFailedChanges(folder.id);
}

// Folders asked to be scanned again, gathered for a moment (a change of permissions over
// a whole tree reports every folder of it) and then handed over at once, a folder below
// another asked for left to it. `asked` tells when a gathering begins.
export function gatheredRescans(
  scan: (tops: string[]) => void,
  later: (run: () => void, ms: number) => void,
  waitMs = 1000,
  asked: () => void = () => undefined,
): (path: string) => void {
  let paths = new Set<string>();
  return (path) => {
    if (paths.size === 0) {
      asked();
      later(() => {
        const sorted = [...paths].sort();
        paths = new Set();
        scan(sorted.filter((p, i) => !sorted.slice(0, i).some((top) => p.startsWith(top + pathSeparator))));
      }, waitMs);
    }
    paths.add(path);
  };
}
