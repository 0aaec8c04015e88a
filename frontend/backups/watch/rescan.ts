import { queueMissingFiles } from "../scan/queueMissingFiles";
import { scanFolder } from "../scan/scanFolder";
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

// The full scan of a watched folder after lost events: every file without a row for its
// state gets one, and the rows of files that are gone become deletions.
export async function rescanFolder(folder: WatchedFolder): Promise<void> {
  const target = {
    local_path: folder.localPath,
    remote_path: folder.remoteBaseDir,
    sync_id: folder.id,
    folder_id: folder.folder_id,
  };
  const scan = await scanFolder(folder.user, target);
  await scan.settled;
  await queueMissingFiles(target);
}
