import { escapeLike, pathSeparator, type NewUploadRow, type RowIdentity, type UploadRow } from "../db";
import { lastComponent, remoteParent, type ItemMeta as FullItemMeta } from "../paths";
import { createRow, isReplacedBy, isWaitingCreate } from "../scan/createRow";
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
  setLocalPath(row: RowIdentity & Pick<UploadRow, "local_path">): Promise<unknown>;
  getRemoteBasesLike(pattern: string): Promise<UploadRow[]>;
  getLocalPathsLike(pattern: string): Promise<UploadRow[]>;
  getCreatedLocalPathsLike(pattern: string): Promise<UploadRow[]>;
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

  async function deleteRowsMatching(pattern: string) {
    for (const row of await store.getRemoteBasesLike(pattern)) await store.deleteItem(row);
  }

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
      for (const older of await store.getCreatedLocalPathsLike(escapeLike(path)))
        if (isReplacedBy(older, { remoteBase, checksum })) await store.deleteItem(older);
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
      const created = await store.getCreatedLocalPathsLike(escapeLike(path));
      const remoteFileId = deleted === path ? (created[0]?.remote_file_id ?? 0) : 0;
      await steps.deleteExactRows({ path: plain });
      const remoteBase = paths.sanitisedRemoteForm(deleted);
      await steps.deleteChildRows({ path: remoteBase });
      await store.addItem({
        ...common(),
        filename: lastComponent(deleted, pathSeparator),
        type: deleted === path ? "file" : "folder",
        local_path: deleted,
        remote_base: remoteBase,
        remote_folder: remoteParent(remoteBase),
        action: "delete",
        checksum: "",
        remote_file_id: remoteFileId,
      });
    },

    async queueMove({ from, to }: { from: string; to: string }) {
      const meta = await paths.getItemMeta(to);
      if (!meta) return;
      const moved = [
        ...(await steps.rewriteLocalPaths({ from, to, search: escapeLike(from) })),
        ...(await steps.rewriteLocalPaths({ from, to, search: escapeLike(from + pathSeparator) + "%" })),
      ];
      const remoteTo = paths.remoteForm(to);
      await store.addItem({
        ...common(),
        filename: lastComponent(remoteTo, "/"),
        type: meta.isDir ? "folder" : "file",
        local_path: to,
        remote_base: moveTargetText({ to, remoteFrom: paths.remoteForm(from), remoteTo }),
        remote_folder: remoteParent(remoteTo),
        action: "move",
        checksum: meta.isDir ? "folder" : paths.changeStamp(meta),
      });
      // A file whose upload had not gone yet goes up after the move, at its new place. An
      // upload queued before the move reads the file where it is now and so lands at the
      // new place already: the move of the old place would then be carried over it.
      for (const row of moved) {
        if (!isWaitingCreate(row) || row.local_path === null) continue;
        await store.deleteItem(row);
        const path = row.local_path;
        const plain = paths.remoteForm(path);
        await store.addItem(createRow(common(), { path, plain, remoteBase: paths.sanitisedRemoteForm(path), checksum: row.checksum ?? "" }));
      }
    },

    // Points the rows at the new local path and answers them so. Their remote paths stay
    // the old ones until the move itself is carried out.
    async rewriteLocalPaths({ from, to, search }: { from: string; to: string; search: string }) {
      const rows: UploadRow[] = [];
      for (const row of await store.getLocalPathsLike(search)) {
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
