import { toast } from "sonner";
import { SAME_NAME_ERROR, UNAUTHENTICATED, type CreateDirectoryArgs, type FolderInfoArgs, type FolderListEntry } from "../../accounts/cloudApi";
import { addSync, addSyncInfo, deleteSyncInfo, getDuplicateSync, updateSyncInfo, type JoinedBackupFolder } from "../db";
import { scanTargetOf, type FolderScanTarget } from "../scan/scanFolder";
import { deviceFolderName, lastComponent, separatorOf } from "./deviceFolder";
import { sanitizeFolderName } from "./sanitizeFolderName";

export const RETRY_TOAST = "Error creating backup, plese try one more time.";

// Everything the sequence reaches outside the database, as the screen wires it.
export interface BackupSetUp {
  chosenFolders: readonly string[];
  // The cache's user name and the account's own login name.
  user: string;
  loginName: string;
  platform(): Promise<string>;
  homeDir(): Promise<string>;
  folderInfoFetcher(args: FolderInfoArgs): Promise<FolderListEntry[] | false>;
  createDirectory(args: CreateDirectoryArgs): Promise<number | false | undefined>;
  refreshAccessToken(): Promise<unknown>;
  // Reads a cache key again; waited for only where the sequence says so.
  refresh(key: string | readonly string[]): Promise<unknown>;
  getUsersSyncsByInfoId(arg: { id: number }): Promise<JoinedBackupFolder[] | undefined>;
  scanPath(target: FolderScanTarget): Promise<unknown>;
  setBusyMessage(message: string): void;
  // Empties the chosen folders and goes back to the dashboard.
  finish(): void;
}

export const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// "Dec 4, 2024": the suffix of a backup folder whose name is taken in the device folder.
export const dateSuffix = (date: Date) =>
  date.toLocaleDateString("en-us", { year: "numeric", month: "short", day: "numeric" });

class Stop extends Error {}

// Makes the backup of the chosen folder: the device folder and the backup's folder on the
// service, the backup's rows, switched on, and its files queued. Every outcome is a toast;
// the overlay says what it is doing and is cleared at the end, whatever happened.
export async function setUpBackup(deps: BackupSetUp): Promise<void> {
  const stop = (message: string) => {
    toast.error(message);
    return new Stop(message);
  };
  let added = false;
  try {
    if (!deps.chosenFolders.length || !deps.loginName) throw stop(RETRY_TOAST);
    const platform = await deps.platform();
    const separator = separatorOf(platform);
    const deviceFolder = deviceFolderName(platform, await deps.homeDir());

    let root: FolderListEntry[] | false;
    try {
      root = await deps.folderInfoFetcher({ path: "", folderId: 0 });
    } catch (error) {
      if (String(error) === `Error: ${UNAUTHENTICATED}`) {
        await deps.refreshAccessToken();
        void deps.refresh("currentUser");
        void deps.refresh(["account", deps.user]);
      }
      throw stop(RETRY_TOAST);
    }

    // The last entry of that name, as the service lists them.
    let deviceFolderId: number | false | undefined = Array.isArray(root)
      ? root.filter((entry) => entry.folder === deviceFolder).pop()?.folderId
      : undefined;
    if (!deviceFolderId) {
      try {
        deviceFolderId = await deps.createDirectory({ path: deviceFolder, parentId: 0 });
      } catch (error) {
        console.error(error);
      }
    }
    if (!deviceFolderId) throw stop("Error creating folder");

    await pause(1000);
    deps.setBusyMessage("Creating your folder in the Quillsafe Cloud");
    const name = sanitizeFolderName(lastComponent(deps.chosenFolders[0], separator));

    // The backup's remote folder, by the name the service gave it: the plain name, or
    // the dated one when the plain name was taken. Its rows and moves name that folder,
    // so two backups whose folders share a name never share a remote path.
    let remoteName = name;
    let folderId: number | false | undefined;
    try {
      folderId = await deps.createDirectory({ path: name, parentId: deviceFolderId });
    } catch (error) {
      if (error instanceof Error && error.message === SAME_NAME_ERROR) {
        remoteName = `${name} ${dateSuffix(new Date())}`;
        try {
          folderId = await deps.createDirectory({ path: remoteName, parentId: deviceFolderId });
        } catch (retryError) {
          console.error(retryError);
        }
      } else {
        console.error(error);
      }
    }
    if (!folderId) throw stop("Error creating folder");
    const remotePath = `/${deps.loginName}/${remoteName}`;

    await pause(1000);
    deps.setBusyMessage("We are setting up your backup");
    const info = await addSyncInfo(deps.loginName, name, "");
    if (!info.lastInsertId || info.rowsAffected !== 1) throw stop("Error adding backup info");
    const backupId = info.lastInsertId;

    let duplicates = 0;
    for (const folder of deps.chosenFolders) {
      // A folder already backed up (under its plain or its dated remote folder).
      const existing = await getDuplicateSync(folder, deps.loginName);
      if (existing.length) {
        duplicates += existing.length;
        if (duplicates === deps.chosenFolders.length) {
          await deleteSyncInfo(backupId);
          throw stop("All paths are already being watched");
        }
        toast.error(`Backup ${folder} to ${existing[0].remote_path} already exists`);
        continue;
      }
      const row = await addSync(folder, folderId, remotePath, backupId, deps.loginName);
      if (!row.lastInsertId || row.rowsAffected !== 1) throw stop("Error adding backup");
    }

    await updateSyncInfo(backupId, name, "", "active");
    added = true;
    toast.success("Backup added successfully");
    deps.finish();

    await pause(1000);
    deps.setBusyMessage("Indexing files");
    void deps.refresh(["syncs", deps.user]);
    void deps.refresh(["active_syncs", deps.user]);
    for (const row of (await deps.getUsersSyncsByInfoId({ id: backupId })) ?? [])
      await deps.scanPath(scanTargetOf(row));
    await pause(1000);
  } catch (error) {
    if (!(error instanceof Stop)) {
      console.error(error);
      // Once the backup is stored and switched on, a failed indexing is left to the start-up scan.
      if (!added) toast.error(RETRY_TOAST);
    }
  } finally {
    deps.setBusyMessage("");
  }
}
