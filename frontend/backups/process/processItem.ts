import { escapeLike } from "../db/pathPattern";
import type { ExecuteResult, UploadRow } from "../db/types";
import type { MoveTarget } from "../watch/watchSteps";

// One run of an upload row the queue runner picked: upload, remote delete or move,
// then the row's outcome in the database.

export type RowsUpdate = (rows: UploadRow[]) => UploadRow[];

// Everything a run reaches outside itself; the processor component binds these to
// the account, the cache and the shared state.
export interface ProcessDeps {
  isOnline(): boolean;
  uploadFile(args: { localPath: string; folder_id: number | null; local_folder: string }): Promise<unknown>;
  // Resolves whether the service removed the entry; rejects with "Unauthenticated" on 401.
  deleteRemote(args: { id: number | string }): Promise<boolean>;
  moveItem(args: { from: string; to: string }): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  // Signs the account in again and hands the new token to the screens.
  renewToken(): Promise<void>;
  updateItem(row: UploadRow): Promise<ExecuteResult>;
  deleteRow(args: { id: number }): Promise<unknown>;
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

export const withoutRow = (id: number) => (rows: UploadRow[]) => rows.filter((row) => row.id !== id);

// A literal replacement of the first occurrence ("$" in a path means nothing here).
const replaceFirst = (text: string, from: string, to: string) => text.replace(from, () => to);

async function createRemote(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  try {
    const id = await deps.uploadFile({ localPath: item.local_path ?? "", folder_id: item.folder_id, local_folder });
    if (id) {
      await deps.sleep(300);
      await deps.updateItem({ ...item, status: "completed", remote_file_id: typeof id === "number" ? id : 0 });
    } else {
      await deps.updateItem({ ...item, status: "in_queue" });
    }
  } catch (error) {
    const text = errorText(error);
    if (text.includes("401 Unauthorized")) await deps.renewToken();
    await deps.updateItem({ ...item, status: "failed", retry_count: (item.retry_count ?? 0) + 1, fail_reason: text });
  }
}

async function deleteRemote(item: UploadRow, deps: ProcessDeps) {
  if (item.type === "folder" && item.remote_base !== null) {
    for (const below of await deps.getRemoteBasesLike(escapeLike(item.remote_base) + "/%")) await deps.deleteRow({ id: below.id });
  }
  await deps.deleteRemote({ id: item.remote_file_id ?? 0 });
  await deps.deleteRow({ id: item.id });
}

async function updateRemote(item: UploadRow, deps: ProcessDeps) {
  if (item.type !== "folder") await deps.deleteRemote({ id: item.remote_file_id ?? 0 });
  await deps.updateItem({ ...item, status: "completed" });
}

async function moveRemote(item: UploadRow, deps: ProcessDeps) {
  const { to, remoteFrom, remoteTo } = JSON.parse(item.remote_base ?? "") as MoveTarget;
  if (!(await deps.exists(to))) {
    await deps.deleteRow({ id: item.id });
    return;
  }
  if (item.type === "folder") {
    for (const below of await deps.getRemoteBasesLike(escapeLike(remoteFrom) + "/%")) {
      await deps.updateItem({
        ...below,
        remote_base: replaceFirst(below.remote_base ?? "", remoteFrom, remoteTo),
        local_path: replaceFirst(below.local_path ?? "", item.local_path ?? "", to),
      });
    }
  }
  await deps.moveItem({ from: remoteFrom, to: remoteTo });
  await deps.updateItem({ ...item, status: "completed" });
}

async function run(item: UploadRow, local_folder: string, deps: ProcessDeps) {
  if (!deps.isOnline()) throw new Error("Not Online");
  deps.setProcessingItems((rows) => [...rows, { ...item }]);
  switch (item.action) {
    case "create":
      return createRemote(item, local_folder, deps);
    case "delete":
      return deleteRemote(item, deps);
    case "update":
      return updateRemote(item, deps);
    case "move":
      return moveRemote(item, deps);
  }
}

// Runs the row once. A run that ends well takes the row out of the list of items in
// process; one that fails leaves it there and the row "ongoing" until the queue resets
// it. Resolves whether the run succeeded; never rejects.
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
