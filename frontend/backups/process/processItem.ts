import { escapeLike } from "../db/pathPattern";
import { pathSeparator } from "../db/pathSeparator";
import type { ExecuteResult, NewUploadRow, UploadRow } from "../db/types";
import { lastComponent, remoteParent } from "../paths/remoteForm";
import { maxAttempts } from "../queue/retrySchedule";
import { isWaitingCreate } from "../scan/createRow";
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
  // Whether the path is there: true, false when it is gone, null when that can't be told
  // (a folder on the way that can't be read).
  presence(path: string): Promise<boolean | null>;
  // Signs the account in again and hands the new token to the screens.
  renewToken(): Promise<void>;
  // These three write the row as read only while it is still that row (not a later one
  // that took its id).
  updateItem(row: UploadRow, changes: Partial<UploadRow>): Promise<ExecuteResult>;
  updateOutcome(row: UploadRow): Promise<ExecuteResult>;
  deleteRow(row: UploadRow): Promise<unknown>;
  // The row as it is now, if it is still that row.
  currentRow(row: UploadRow): Promise<UploadRow | undefined>;
  addItem(row: NewUploadRow): Promise<unknown>;
  // Rows of one backup folder whose path matches the pattern.
  getRemoteBasesLike(pattern: string, sync_id: number | null): Promise<UploadRow[]>;
  getLocalPathsLike(pattern: string, sync_id: number | null): Promise<UploadRow[]>;
  // Queues what the local path holds now (the file, or every file below the folder) as
  // uploads of the row's backup folder.
  queueAgain(row: UploadRow, path: string, folder: BackupFolderPaths): Promise<void>;
  // A failed row with attempts left is tried again once its pause is over.
  retryLater(row: UploadRow): void;
  setProcessingItems(update: RowsUpdate): void;
  refreshCounts(): void;
  sleep(ms: number): Promise<void>;
}

// Where the row's backup folder is, locally and on the service.
export interface BackupFolderPaths {
  local_folder: string;
  // The backup folder's remote path text.
  remote_path: string;
}

export interface ProcessProps extends BackupFolderPaths {
  item: UploadRow;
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

// The upload could not open the file: it is not at the path the run was given.
const isMissingFile = (error: unknown) => /^Error opening file: .*\(os error (2|20)\)$/.test(errorText(error));

async function upload(item: UploadRow, localPath: string, local_folder: string, deps: ProcessDeps) {
  const id = await deps.uploadFile({ localPath, folder_id: item.folder_id, local_folder });
  if (!id) throw new Error("The upload's answer names no file entry");
  await deps.sleep(300);
  await deps.updateOutcome({ ...item, status: "completed", remote_file_id: typeof id === "number" ? id : 0 });
  return id;
}

// A file that is not where its upload looked: renamed while the row waited or ran (the
// watcher has pointed the row at the new path: it goes again from there, no attempt
// counted, behind the moves queued for the rename, which bring the service there first)
// or removed (nothing to upload: the deletion queued for it deals with the service).
// Answers whether the row was dealt with so.
async function uploadMissed(item: UploadRow, folder: BackupFolderPaths, error: unknown, deps: ProcessDeps): Promise<boolean> {
  if (!isMissingFile(error)) return false;
  const now = await deps.currentRow(item);
  if (!now) return true;
  if (now.local_path !== item.local_path && (await deps.exists(now.local_path ?? ""))) {
    await deps.deleteRow(now);
    await deps.queueAgain(now, now.local_path ?? "", folder);
    return true;
  }
  if ((await deps.presence(now.local_path ?? "")) !== false) return false;
  await deps.deleteRow(now);
  return true;
}

// The rows a carried-out delete leaves behind: the earlier rows of the same file, or
// of everything below the folder (by their paths, local and remote). Rows queued after
// the delete belong to what is there now, and stay.
async function rowsBefore(item: UploadRow, deps: ProcessDeps): Promise<UploadRow[]> {
  const below = (path: string | null, lookup: typeof deps.getLocalPathsLike) =>
    path === null ? Promise.resolve([]) : lookup(escapeLike(path) + (item.type === "folder" ? "/%" : ""), item.sync_id);
  const rows = [...(await below(item.local_path, deps.getLocalPathsLike)), ...(await below(item.remote_base, deps.getRemoteBasesLike))];
  const unique = new Map(rows.filter((row) => row.id < item.id).map((row) => [row.id, row]));
  return [...unique.values()];
}

// The entry goes by where the file is now: an edit uploaded since the row was queued
// replaced it under a new id. The stored id still finds one that moved on the service
// in the meantime. A file that is back by the time the row runs stays: its own upload
// carries it. A folder that is back is taken away all the same, and what it holds now
// goes up again.
async function deleteRemote(item: UploadRow, folder: BackupFolderPaths, deps: ProcessDeps) {
  const path = item.local_path ?? "";
  const state = await deps.presence(path);
  // Nothing leaves the service on a guess.
  if (state === null) throw new Error(`Cannot tell whether ${path} is still there`);
  const back = state;
  if (item.type === "file" && back) {
    await deps.deleteRow(item);
    return;
  }
  const earlier = await rowsBefore(item, deps);
  const names = namesBelow(path, folder.local_folder);
  // Gone locally, the path's entry goes whatever it is on the service.
  const other = item.type === "file" ? "folder" : "file";
  const id =
    (await findRemote(item.folder_id, names, item.type, deps)) ??
    (item.remote_file_id || undefined) ??
    (await findRemote(item.folder_id, names, other, deps));
  if (id !== undefined) await deps.removeEntry({ id });
  for (const row of earlier) await deps.deleteRow(row);
  if (back) await deps.queueAgain(item, path, folder);
  await deps.deleteRow(item);
}

async function updateRemote(item: UploadRow, deps: ProcessDeps) {
  if (item.type !== "folder" && item.remote_file_id) await deps.removeEntry({ id: item.remote_file_id });
  await deps.updateOutcome({ ...item, status: "completed" });
}

// The rows below a moved folder whose files went up from its old place: they go up
// again from the new one.
async function requeueBelow(item: UploadRow, remoteTo: string, deps: ProcessDeps) {
  for (const below of await deps.getRemoteBasesLike(escapeLike(remoteTo) + "/%", item.sync_id)) {
    if (below.action === "create" && below.status === "completed") await deps.updateOutcome({ ...below, status: "in_queue" });
  }
}

// A moved file whose old place the service does not have: it goes up where it is now,
// unless its newest upload, made once it was here already (its row was picked just as
// the file was renamed), is the entry at the target. The copy an earlier upload of it
// left (found by its id, wherever it is now) goes.
//
// An upload places the file where it is now. When it has moved on since this move was
// queued, the moves queued after this one (its own, its folder's) are still to bring the
// service there, and a folder's move onto a place an upload made first replaces what
// that upload put there: the file then goes up behind them, as it does when an upload
// of it is queued after this move already.
async function uploadMoved(item: UploadRow, to: string, folder: BackupFolderPaths, deps: ProcessDeps) {
  const path = item.local_path ?? "";
  const rows = await deps.getLocalPathsLike(escapeLike(path), item.sync_id);
  const creates = rows.filter((row) => row.id < item.id && row.action === "create");
  const earlier = creates.filter((row) => row.status === "completed" && row.remote_file_id);
  const removeEarlier = async (except?: unknown) => {
    for (const old of new Set(earlier.map((row) => row.remote_file_id))) if (old !== except) await deps.removeEntry({ id: old! });
  };
  const newest = creates[creates.length - 1];
  if (newest?.status === "completed" && newest.remote_file_id && path === to) {
    const atTarget = await findRemote(item.folder_id, namesBelow(to, folder.local_folder), "file", deps);
    if (atTarget === newest.remote_file_id) {
      await deps.updateOutcome({ ...item, status: "completed" });
      return;
    }
  }
  if (path !== to || rows.some((row) => row.id > item.id && isWaitingCreate(row))) {
    await removeEarlier();
    await deps.queueAgain(item, path, folder);
    await deps.updateOutcome({ ...item, status: "completed" });
    return;
  }
  let id: unknown;
  try {
    id = await upload(item, path, folder.local_folder, deps);
  } catch (error) {
    // Gone again: there is nothing to place, and nothing at the old place to take away.
    if (!isMissingFile(error) || (await deps.exists(path))) throw error;
    await deps.updateOutcome({ ...item, status: "completed" });
    return;
  }
  await removeEarlier(id);
}

// Everything a move changes is read from its `MoveTarget`, written when it was queued
// and telling the service's places. Later moves of the same file point the row at
// where the file is now (`local_path`), not at the target: the service is changed in
// the same order as the folder was, so a target that is gone locally again is moved to
// all the same, and the changes queued after the move carry on from there.
async function moveRemote(item: UploadRow, folder: BackupFolderPaths, deps: ProcessDeps) {
  const { local_folder } = folder;
  const { to, remoteFrom, remoteTo } = JSON.parse(item.remote_base ?? "") as MoveTarget;
  // The rows at the old place queued before the move name the new one from now on. A
  // row queued after it that names the old place is of what came there since (a new
  // file of the old name), and keeps it.
  const at = item.type === "folder" ? escapeLike(remoteFrom) + "/%" : escapeLike(remoteFrom);
  for (const row of await deps.getRemoteBasesLike(at, item.sync_id)) {
    if (row.id >= item.id) continue;
    await deps.updateItem(row, { remote_base: replaceFirst(row.remote_base ?? "", remoteFrom, remoteTo) });
  }
  try {
    await deps.moveItem({ from: remoteFrom, to: remoteTo });
  } catch (error) {
    if (!(error instanceof MoveRefused) || (error.status !== 404 && error.status !== 409)) throw error;
    if (error.status === 404) {
      // The source never reached the service: what is there now goes up at its new place.
      if (item.type === "file") {
        await uploadMoved(item, to, folder, deps);
        return;
      }
      // Moved on since (see `uploadMoved`): what it holds goes up behind the moves after this one.
      if (item.local_path !== to) await deps.queueAgain(item, item.local_path ?? "", folder);
      else await requeueBelow(item, remoteTo, deps);
    } else {
      // The target's folder is not on the service yet.
      await makeRemoteFolders(item.folder_id, namesBelow(to, local_folder).slice(0, -1), deps);
      await deps.moveItem({ from: remoteFrom, to: remoteTo });
    }
  }
  await deps.updateOutcome({ ...item, status: "completed" });
}

// A move that used up its attempts: what the new place holds now goes up there, then
// the old place goes (by the deletion's own steps, so a new file or folder of the old
// name stays). The move row keeps its failure.
async function moveInstead(item: UploadRow, folder: BackupFolderPaths, deps: ProcessDeps) {
  const { local_folder, remote_path } = folder;
  const { remoteFrom } = JSON.parse(item.remote_base ?? "") as MoveTarget;
  if (!remoteFrom.startsWith(remote_path + "/")) return;
  const oldPath = local_folder + remoteFrom.slice(remote_path.length).split("/").join(pathSeparator);
  const known = (await deps.getLocalPathsLike(escapeLike(item.local_path ?? ""), item.sync_id)).find(
    (row) => row.action === "create" && row.remote_file_id,
  );
  await deps.queueAgain(item, item.local_path ?? "", folder);
  await deps.addItem({
    user: item.user,
    sync_id: item.sync_id,
    folder_id: item.folder_id,
    status: "in_queue",
    filename: lastComponent(oldPath, pathSeparator),
    type: item.type,
    local_path: oldPath,
    remote_base: remoteFrom,
    remote_folder: remoteParent(remoteFrom),
    action: "delete",
    checksum: "",
    remote_file_id: item.type === "file" ? (known?.remote_file_id ?? 0) : 0,
  });
}

// A failed attempt: renew the token when the service no longer took it, then count the
// attempt and keep its reason. A row with attempts left goes again after a pause; a
// move out of attempts is carried out another way.
async function recordFailure(item: UploadRow, folder: BackupFolderPaths, error: unknown, deps: ProcessDeps) {
  const text = errorText(error);
  if (isUnauthorized(text)) await deps.renewToken();
  const failed = { ...item, status: "failed" as const, retry_count: (item.retry_count ?? 0) + 1, fail_reason: text };
  if (item.action === "move" && failed.retry_count >= maxAttempts) await moveInstead(item, folder, deps);
  await deps.updateOutcome(failed);
  if (failed.retry_count < maxAttempts) deps.retryLater(failed);
}

async function act(item: UploadRow, folder: BackupFolderPaths, deps: ProcessDeps) {
  switch (item.action) {
    case "create":
      return upload(item, item.local_path ?? "", folder.local_folder, deps);
    case "delete":
      return deleteRemote(item, folder, deps);
    case "update":
      return updateRemote(item, deps);
    case "move":
      return moveRemote(item, folder, deps);
  }
}

async function run({ item, ...folder }: ProcessProps, deps: ProcessDeps) {
  if (!deps.isOnline()) throw new Error("Not Online");
  // Listed once however often the row is tried.
  deps.setProcessingItems((rows) => [...withoutRow(item.id)(rows), { ...item }]);
  try {
    await act(item, folder, deps);
  } catch (error) {
    if (item.action === "create" && (await uploadMissed(item, folder, error, deps))) return;
    await recordFailure(item, folder, error, deps);
  }
}

// Runs the row once. A run that ends takes the row out of the list of items in process.
// Only a run that cannot record its outcome (offline, or the database failing) leaves
// the row "ongoing" for the queue's reset. Resolves whether the outcome was recorded;
// never rejects.
export async function processItem(props: ProcessProps, deps: ProcessDeps): Promise<boolean> {
  const { item } = props;
  try {
    await run(props, deps);
  } catch (error) {
    console.error(error);
    return false;
  }
  deps.setProcessingItems(withoutRow(item.id));
  deps.refreshCounts();
  return true;
}
