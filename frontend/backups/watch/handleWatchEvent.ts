import { pathSeparator } from "../db/pathSeparator";
import { isCloseWrite, isMetadataChange, isRemoveFileOrAny, isRenameBoth, isRenameFrom } from "./eventKinds";
import { asksForRescan } from "./rescan";
import type { UnsettledMark } from "./unsettled";
import type { FolderPaths, WatchSteps } from "./watchSteps";

// A rename the watcher has seen: the old path, and the new one when the event told both.
export interface RenameEntry {
  from: string;
  to?: string;
}

// How long an old name waits for its rename partner before it counts as moved away.
export const renameDecisionDelayMs = 10_000;

export interface WatchContext {
  paths: FolderPaths;
  steps: WatchSteps;
  // Kept for the life of the watch.
  pendingRenames: RenameEntry[];
  platform(): Promise<string>;
  reloadCounts(): void;
  // Scans the whole folder again (after lost events); calls while one runs are merged.
  rescan(): Promise<void>;
  // Asks for a scan of a folder below (in turn with the events, a moment later).
  rescanBelow(path: string): void;
  // Counts the changes in hand that are not queued yet (see unsettled.ts).
  unsettled: UnsettledMark;
  // Runs the step after every step handed in before it has ended: each change is
  // queued against the rows the changes before it left (a rename on of a file renamed
  // a moment ago finds that rename's rows).
  inTurn(step: () => Promise<void>): Promise<void>;
  sleep(ms: number): Promise<void>;
}

// An old name without a known new one: after the delay, either a rename with both
// paths was seen for it (the move row is already queued) or the entry left the folder
// and its deletion is queued. The entry's old name is read when the delay is over: a
// folder it was in may have been renamed meanwhile (see `followFolderRename`).
export async function moveItems(entry: RenameEntry, ctx: WatchContext): Promise<void> {
  await ctx.sleep(renameDecisionDelayMs);
  await ctx.inTurn(() => decideRename(entry, ctx));
}

async function decideRename(own: RenameEntry, ctx: WatchContext): Promise<void> {
  const pending = ctx.pendingRenames;
  const path = own.from;
  const renamed = pending.findIndex((entry) => entry.from === path && entry.to !== undefined);
  if (renamed >= 0) {
    // This decision uses up its rename and its own entry, so that a later entry of the
    // same name leaving the folder is still deleted.
    pending.splice(renamed, 1);
    const at = pending.indexOf(own);
    if (at >= 0) pending.splice(at, 1);
    return;
  }
  for (let i = pending.length - 1; i >= 0; i--) if (pending[i].from === path) pending.splice(i, 1);
  await ctx.steps.queueDeletion({ path });
}

// A folder renamed while names that left from inside it wait for their decision: they
// are named from its new place, as its rows are. Decided by the old name, the deletion
// would find the renamed folder missing on the way and take the whole folder, after
// its move (so at a place the service no longer has), while the name that left stays
// on the service inside the moved folder.
function followFolderRename(from: string, to: string, pending: RenameEntry[]) {
  const below = from + pathSeparator;
  for (const entry of pending) if (entry.from.startsWith(below)) entry.from = to + entry.from.slice(from.length);
}

// Handles one event of the watch. A failure ends this event's handling only; the
// watch goes on with the next one.
export async function handleWatchEvent(event: unknown, ctx: WatchContext): Promise<void> {
  try {
    await dispatch(event, ctx);
  } catch {
    // Nothing to tell the user: the next change or start-up scan catches up.
  }
}

async function dispatch(event: unknown, ctx: WatchContext): Promise<void> {
  if (asksForRescan(event)) {
    await ctx.rescan();
    ctx.reloadCounts();
    return;
  }
  if (typeof event !== "object" || event === null) return;
  const { type, paths } = event as { type?: unknown; paths?: unknown };
  if (!type || !Array.isArray(paths) || typeof paths[0] !== "string") return;
  const [path, newPath] = paths as [string, unknown];

  // This build runs on Linux; the branches of the other systems (delayed creates and
  // deletions, rescans) are not part of it.
  const platform = await ctx.platform();
  if (platform === "darwin" || platform === "win32") return;

  const { steps } = ctx;
  if (isCloseWrite(type)) {
    await steps.queueFileCreate({ path });
    ctx.reloadCounts();
  }
  if (isRemoveFileOrAny(type)) {
    await steps.queueDeletion({ path });
    ctx.reloadCounts();
  }
  if (isRenameBoth(type)) {
    if (typeof newPath !== "string") return;
    // Only the old name is filtered: a file renamed to a hidden name is still moved.
    if (!ctx.paths.passesFilters(ctx.paths.remoteForm(path))) {
      // Written under a hidden or temporary name and renamed into place (downloads,
      // atomic saves, also over an existing file): nothing was queued for the old name,
      // and no close-write follows, so the new name is queued as a new or changed file.
      await steps.queueArrived({ path: newPath });
      ctx.reloadCounts();
      return;
    }
    followFolderRename(path, newPath, ctx.pendingRenames);
    ctx.pendingRenames.push({ from: path, to: newPath });
    await steps.queueMove({ from: path, to: newPath });
    ctx.reloadCounts();
  }
  if (isMetadataChange(type)) {
    // A folder whose permissions changed may be readable again.
    const meta = await ctx.paths.getItemMeta(path);
    if (meta && meta.isDir) ctx.rescanBelow(path);
  }
  if (isRenameFrom(type)) {
    if (ctx.paths.passesFilters(ctx.paths.remoteForm(path))) {
      const entry: RenameEntry = { from: path };
      ctx.pendingRenames.push(entry);
      // Runs on after this event; its failure is as silent as this event's.
      ctx.unsettled.begin();
      void moveItems(entry, ctx)
        .catch(() => undefined)
        .finally(() => ctx.unsettled.end());
    }
    ctx.reloadCounts();
  }
}

// The steps of a watch, one after the other in the order they were handed in.
export function inTurn(): WatchContext["inTurn"] {
  let tail: Promise<void> = Promise.resolve();
  return (step) => {
    const run = tail.then(step);
    tail = run.catch(() => undefined);
    return run;
  };
}
