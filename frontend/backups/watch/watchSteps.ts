import { escapeLike, pathSeparator, type NewUploadRow, type RowIdentity, type UploadRow } from "../db";
import { lastComponent, remoteParent, type ItemMeta as FullItemMeta } from "../paths";
import { createRow, isReplacedBy, isWaitingCreate, mayDropRow } from "../scan/createRow";
import { rowStatus, type WatchedFolder } from "./watchedFolder";

// What the watcher reads of a path's metadata.
export type ItemMeta = Pick<FullItemMeta, "isFile" | "isDir" | "modifiedAt" | "size">;

// The path helpers the steps use, with the folder's local path and remote path bound in.
export interface FolderPaths {
  getItemMeta(path: string): Promise<ItemMeta | false>;
  exists(path: string): Promise<boolean>;
  // Local root replaced by the remote root, separators turned into "/".
  remoteForm(path: string): string;
  // The same with its last component sanitised.
  sanitisedRemoteForm(path: string): string;
  changeStamp(meta: ItemMeta): string;
  // The cumulative prefixes of a path, each led by the separator.
  linearPaths(path: string): string[];
  // False for hidden, temporary and system names.
  passesFilters(remotePath: string): boolean;
  // Every file below a folder.
  listFiles(path: string): Promise<string[]>;
}

// The upload-row statements, or the cache mutations that run them.
export interface RowStore {
  addItem(row: NewUploadRow): Promise<unknown>;
  // Both change the row as read only while it is still that row.
  deleteItem(row: RowIdentity): Promise<unknown>;
  // Only while the row's work has not started; answers whether it was deleted.
  deleteWaitingItem(row: RowIdentity): Promise<{ rowsAffected: number }>;
  setLocalPath(row: RowIdentity & Pick<UploadRow, "local_path">): Promise<unknown>;
  // Rows of one backup folder whose path matches the pattern.
  getRemoteBasesLike(pattern: string, sync_id: number): Promise<UploadRow[]>;
  getLocalPathsLike(pattern: string, sync_id: number): Promise<UploadRow[]>;
  getCreatedLocalPathsLike(pattern: string, sync_id: number): Promise<UploadRow[]>;
}

// The text a move row keeps in `remote_base` until the move is carried out.
export interface MoveTarget {
  to: string;
  remoteFrom: string;
  remoteTo: string;
}

// Keys in this order, no white space.
export const moveTargetText = ({ to, remoteFrom, remoteTo }: MoveTarget) => JSON.stringify({ to, remoteFrom, remoteTo });


export type WatchSteps = ReturnType<typeof createWatchSteps>;

// The queue steps of one watcher: each turns a change below the folder into upload rows.
export function createWatchSteps(folder: WatchedFolder, paths: FolderPaths, store: RowStore) {
  const common = () => ({
    user: folder.user,
    sync_id: folder.id,
    folder_id: folder.folder_id,
    status: rowStatus(folder),
  });

  // The rows a change leaves behind, of this backup folder only.
  async function deleteRows(rows: readonly UploadRow[]) {
    for (const row of rows) if (mayDropRow(row)) await store.deleteItem(row);
  }
  const deleteRowsMatching = async (pattern: string) => deleteRows(await store.getRemoteBasesLike(pattern, folder.id));

  const steps = {
    async queueFileCreate({ path }: { path: string }) {
      const meta = await paths.getItemMeta(path);
      if (!meta || !meta.isFile) return;
      const plain = paths.remoteForm(path);
      if (!paths.passesFilters(plain)) return;
      const remoteBase = paths.sanitisedRemoteForm(path);
      const checksum = paths.changeStamp(meta);
      // A create row of an earlier state that has not gone yet is replaced: the upload
      // sends the file as it is then, so one upload of the latest state is enough.
      for (const older of await store.getCreatedLocalPathsLike(escapeLike(path), folder.id))
        if (isReplacedBy(older, { remoteBase, checksum })) await store.deleteWaitingItem(older);
      await store.addItem(createRow(common(), { path, plain, remoteBase, checksum }));
    },
    // A file or folder that appeared whole under its name (renamed from a hidden or
    // temporary name): the file, or every file below the folder, queued as if written.
    async queueArrived({ path }: { path: string }) {
      const meta = await paths.getItemMeta(path);
      if (!meta) return;
      const files = meta.isDir ? await paths.listFiles(path) : [path];
      for (const file of files) await steps.queueFileCreate({ path: file });
    },
    // Queues the deletion of the shallowest missing path on the way to `path`: the file
    // itself, or the folder it was in when that went first.
    async queueDeletion({ path }: { path: string }) {
      const plain = paths.remoteForm(path);
      if (!paths.passesFilters(plain)) return;
      let deleted: string | undefined;
      for (const prefix of paths.linearPaths(path.slice(folder.localPath.length))) {
        const candidate = folder.localPath + prefix;
        if (!(await paths.exists(candidate))) {
          deleted = candidate;
          break;
        }
      }
      if (deleted === undefined) return;
      // Read before the rows go: the remote id the service knows the file by.
      const created = await store.getCreatedLocalPathsLike(escapeLike(path), folder.id);
      const remoteFileId = deleted === path ? (created[0]?.remote_file_id ?? 0) : 0;
      await steps.deleteExactRows({ path: plain });
      const remoteBase = paths.sanitisedRemoteForm(deleted);
      await steps.deleteChildRows({ path: remoteBase });
      // Rows that followed a move here still name the remote place they came from.
      const below = await store.getLocalPathsLike(escapeLike(deleted + pathSeparator) + "%", folder.id);
      await deleteRows([...(await store.getLocalPathsLike(escapeLike(deleted), folder.id)), ...below].filter((row) => row.action !== "delete"));
      // A folder that left by a rename is told only by its own path: its rows below say what it was.
      const isFolder = deleted !== path || below.length > 0;
      await store.addItem({
        ...common(),
        filename: lastComponent(deleted, pathSeparator),
        type: isFolder ? "folder" : "file",
        local_path: deleted,
        remote_base: remoteBase,
        remote_folder: remoteParent(remoteBase),
        action: "delete",
        checksum: "",
        remote_file_id: remoteFileId,
      });
    },
    // The rows of the old path follow it at once. The service's copy is moved by a move
    // row, also when the new path is gone again already (renamed on, or removed: the
    // events of that are handled after this one, and carry on from the new path); only
    // where nothing of the old path has reached the service do its files simply go up
    // at the new place.
    async queueMove({ from, to }: { from: string; to: string }) {
      const meta = await paths.getItemMeta(to);
      const moved = [
        ...(await steps.rewriteLocalPaths({ from, to, search: escapeLike(from) })),
        ...(await steps.rewriteLocalPaths({ from, to, search: escapeLike(from + pathSeparator) + "%" })),
      ];
      if (!meta && !moved.length) return;
      const isDir = meta ? meta.isDir : moved.some((row) => row.local_path?.startsWith(to + pathSeparator));
      const waiting = moved.filter(isWaitingCreate);
      if (!moved.length || waiting.length < moved.length) {
        const remoteTo = paths.remoteForm(to);
        const own = moved.find((row) => row.local_path === to);
        await store.addItem({
          ...common(),
          filename: lastComponent(remoteTo, "/"),
          type: isDir ? "folder" : "file",
          local_path: to,
          remote_base: moveTargetText({ to, remoteFrom: paths.remoteForm(from), remoteTo }),
          remote_folder: remoteParent(remoteTo),
          action: "move",
          checksum: isDir ? "folder" : meta ? paths.changeStamp(meta) : (own?.checksum ?? ""),
        });
      }
      // A file whose upload had not gone yet goes up after the move, at its new place. An
      // upload queued before the move reads the file where it is now and so lands at the
      // new place already: the move of the old place would then be carried over it.
      // One the runner picked meanwhile goes up from where the file is now.
      for (const row of waiting) {
        if (row.local_path === null || !(await store.deleteWaitingItem(row)).rowsAffected) continue;
        const path = row.local_path;
        const plain = paths.remoteForm(path);
        await store.addItem(createRow(common(), { path, plain, remoteBase: paths.sanitisedRemoteForm(path), checksum: row.checksum ?? "" }));
      }
    },
    // Points the rows at the new local path and answers them so. Their remote paths stay
    // the old ones until the move itself is carried out. A deletion keeps its path: it
    // removes what the service holds at the old place, which a new file there would
    // otherwise keep from it.
    async rewriteLocalPaths({ from, to, search }: { from: string; to: string; search: string }) {
      const rows: UploadRow[] = [];
      for (const row of await store.getLocalPathsLike(search, folder.id)) {
        if (row.action === "delete") continue;
        // A function as replacement, so that a "$" in the new path is taken as it is.
        const moved = { ...row, local_path: (row.local_path ?? "").replace(from, () => to) };
        await store.setLocalPath(moved);
        rows.push(moved);
      }
      return rows;
    },
    deleteChildRows: ({ path }: { path: string }) => deleteRowsMatching(escapeLike(path) + "/%"),
    deleteExactRows: ({ path }: { path: string }) => deleteRowsMatching(escapeLike(path)),
  };
  return steps;
}
