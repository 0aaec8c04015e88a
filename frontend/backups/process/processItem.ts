import { escapeLike } from "../db/pathPattern";
import { pathSeparator } from "../db/pathSeparator";
import type { ExecuteResult, UploadRow } from "../db/types";
import type { MoveTarget } from "../watch/watchSteps";
import { MoveRefused } from "./webDav";

// One run of an upload row the queue runner picked: upload, remote delete or move,
// then the row's outcome in the database. Every run that gets going ends the row: done
// (completed, or deleted for a delete), or failed with its reason and one more attempt
// counted, which the runner queues again while attempts are left.

export type RowsUpdate = (rows: UploadRow[]) => UploadRow[];

export type EntryType = "file" | "folder";

// Everything a run reaches outside itself; the processor component binds these to
// the account, the cache and the shared state.
export interface ProcessDeps {
  isOnline(): boolean;
  // Resolves the new entry's id (0 when the answer names none).
  uploadFile(args: { localPath: string; folder_id: number | null; local_folder: string }): Promise<unknown>;
  // The id of the entry of that name and type directly in a folder (null: the root).
  findEntry(args: { parentId: number | null; name: string; type: EntryType }): Promise<number | undefined>;
  // Resolves the new folder's id, or false when the service did not make it.
  createFolder(args: { name: string; parentId: number | null }): Promise<number | false>;
  // Resolves once the entry is gone, also when it already was; rejects with
  // "Unauthenticated" on 401 and with the service's answer otherwise.
  removeEntry(args: { id: number }): Promise<unknown>;
  // Rejects with `MoveRefused` when the service refuses.
  moveItem(args: { from: string; to: string }): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  // Signs the account in again and hands the new token to the screens.
  renewToken(): Promise<void>;
  // These three write the row as read only while it is still that row (not a later one
  // that took its id).
  updateItem(row: UploadRow, changes: Partial<UploadRow>): Promise<ExecuteResult>;
  updateOutcome(row: UploadRow): Promise<ExecuteResult>;
  deleteRow(row: UploadRow): Promise<unknown>;
  getRemoteBasesLike(pattern: string): Promise<UploadRow[]>;
  setProcessingItems(update: RowsUpdate): void;
  refreshCounts(): void;
  sleep(ms: number): Promise<void>;
}

export interface ProcessProps {
  item: UploadRow;
  local_folder: string;
}

// How an error reads in `fail_reason`: the host's text as it came, a page error as
// its kind and message.
export const errorText = (error: unknown) => String(error);

// A refused upload ("401 Unauthorized", also a MOVE's) or a REST call ("Unauthenticated").
const isUnauthorized = (text: string) => text.includes("401 Unauthorized") || text.includes("Unauthenticated");

export const withoutRow = (id: number) => (rows: UploadRow[]) => rows.filter((row) => row.id !== id);

// A literal replacement of the first occurrence ("$" in a path means nothing here).
const replaceFirst = (text: string, from: string, to: string) => text.replace(from, () => to);

// The names of a local path below the backup folder: where an upload of it placed the
// file under the backup's remote folder.
function namesBelow(localPath: string, local_folder: string): string[] {
  const below = localPath.startsWith(local_folder + pathSeparator) ? localPath.slice(local_folder.length) : "";
  const names = below.split(pathSeparator).filter(Boolean);
  if (!names.length) throw new Error(`${localPath} is not below the backup folder ${local_folder}`);
  return names;
}

// The id of the entry the service holds now at these names below the backup's folder.
async function findRemote(root: number | null, names: string[], type: EntryType, deps: ProcessDeps) {
  let parentId = root || null;
  for (const [i, name] of names.entries()) {
    const id = await deps.findEntry({ parentId, name, type: i === names.length - 1 ? type : "folder" });
    if (id === undefined) return undefined;
    parentId = id;
  }
  return parentId ?? undefined;
}

// The folder at these names below the backup's folder, made where it is missing.
async function makeRemoteFolders(root: number | null, names: string[], deps: ProcessDeps) {
  let parentId = root || null;
  for (const name of names) {
    const id = (await deps.findEntry({ parentId, name, type: "folder" })) ?? (await deps.createFolder({ name, parentId }));
    if (id === false) throw new Error(`Cannot create the folder ${name}`);
    parentId = id;
  }
  return parentId;
}

async function upload(item: UploadRow, localPath: string, local_folder: string, deps: ProcessDeps) {
  const id = await deps.uploadFile({ localPath, folder_id: item.folder_id, local_folder });
  if (!id) throw new Error("The upload's answer names no file entry");
  await deps.sleep(300);
  await deps.updateOutcome({ ...item, status: "completed", remote_file_id: typeof id === "number" ? id : 0 });
}

// The entry goes by where the file is now: an edit uploaded since the row was queued
// replaced it under a new id. The stored id still finds one that moved on the service
// in the meantime. A file that is back by the time the row runs stays: its own upload
// carries it.
async function deleteRemote(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  if (item.type === "file" && (await deps.exists(item.local_path ?? ""))) {
    await deps.deleteRow(item);
    return;
  }
  if (item.type === "folder" && item.remote_base !== null) {
    for (const below of await deps.getRemoteBasesLike(escapeLike(item.remote_base) + "/%")) await deps.deleteRow(below);
  }
  const names = namesBelow(item.local_path ?? "", local_folder);
  const id = (await findRemote(item.folder_id, names, item.type, deps)) ?? (item.remote_file_id || undefined);
  if (id !== undefined) await deps.removeEntry({ id });
  await deps.deleteRow(item);
}

async function updateRemote(item: UploadRow, deps: ProcessDeps) {
  if (item.type !== "folder" && item.remote_file_id) await deps.removeEntry({ id: item.remote_file_id });
  await deps.updateOutcome({ ...item, status: "completed" });
}

// The rows below a moved folder whose files went up from its old place: they go up
// again from the new one.
async function requeueBelow(remoteTo: string, deps: ProcessDeps) {
  for (const below of await deps.getRemoteBasesLike(escapeLike(remoteTo) + "/%")) {
    if (below.action === "create" && below.status === "completed") await deps.updateOutcome({ ...below, status: "in_queue" });
  }
}

async function moveRemote(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  const { to, remoteFrom, remoteTo } = JSON.parse(item.remote_base ?? "") as MoveTarget;
  if (!(await deps.exists(to))) {
    await deps.deleteRow(item);
    return;
  }
  if (item.type === "folder") {
    for (const below of await deps.getRemoteBasesLike(escapeLike(remoteFrom) + "/%")) {
      await deps.updateItem(below, {
        remote_base: replaceFirst(below.remote_base ?? "", remoteFrom, remoteTo),
        local_path: replaceFirst(below.local_path ?? "", item.local_path ?? "", to),
      });
    }
  }
  try {
    await deps.moveItem({ from: remoteFrom, to: remoteTo });
  } catch (error) {
    if (!(error instanceof MoveRefused) || (error.status !== 404 && error.status !== 409)) throw error;
    if (error.status === 404) {
      // The source never reached the service: what is there now goes up at its new place.
      if (item.type === "folder") {
        await requeueBelow(remoteTo, deps);
      } else {
        await upload(item, to, local_folder, deps);
        return;
      }
    } else {
      // The target's folder is not on the service yet.
      await makeRemoteFolders(item.folder_id, namesBelow(to, local_folder).slice(0, -1), deps);
      await deps.moveItem({ from: remoteFrom, to: remoteTo });
    }
  }
  await deps.updateOutcome({ ...item, status: "completed" });
}

// A failed attempt: renew the token when the service no longer took it, then count the
// attempt and keep its reason.
async function recordFailure(item: UploadRow, error: unknown, deps: ProcessDeps) {
  const text = errorText(error);
  if (isUnauthorized(text)) await deps.renewToken();
  await deps.updateOutcome({ ...item, status: "failed", retry_count: (item.retry_count ?? 0) + 1, fail_reason: text });
}

async function act(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  switch (item.action) {
    case "create":
      return upload(item, item.local_path ?? "", local_folder, deps);
    case "delete":
      return deleteRemote(item, local_folder, deps);
    case "update":
      return updateRemote(item, deps);
    case "move":
      return moveRemote(item, local_folder, deps);
  }
}

async function run(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  if (!deps.isOnline()) throw new Error("Not Online");
  // Listed once however often the row is tried.
  deps.setProcessingItems((rows) => [...withoutRow(item.id)(rows), { ...item }]);
  try {
    await act(item, local_folder, deps);
  } catch (error) {
    await recordFailure(item, error, deps);
  }
}

// Runs the row once. A run that ends takes the row out of the list of items in process.
// Only a run that cannot record its outcome (offline, or the database failing) leaves
// the row "ongoing" for the queue's reset. Resolves whether the outcome was recorded;
// never rejects.
export async function processItem({ item, local_folder }: ProcessProps, deps: ProcessDeps): Promise<boolean> {
  try {
    await run(item, local_folder, deps);
  } catch (error) {
    console.error(error);
    return false;
  }
  deps.setProcessingItems(withoutRow(item.id));
  deps.refreshCounts();
  return true;
}
