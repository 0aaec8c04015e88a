import { toast } from "sonner";
import { deleteSyncInfo, getUserSyncsByInfoId, updateSyncInfo, updateUploadsStatus } from "../db";
import type { BackupSet } from "../db";

// Asks the cache to read a key again; the caller does not wait for it.
export type Refresh = (key: string | readonly string[]) => void;

// Switches a backup on or off, with every upload row of its folders that is not yet
// completed. The watchers follow ["active_syncs", user] once it is read again.
export async function toggleBackupSet(row: BackupSet, value: boolean, user: string, refresh: Refresh): Promise<void> {
  try {
    const { rowsAffected } = await updateSyncInfo(row.id, row.title, row.description, value ? "active" : "inactive");
    const uploadStatus = value ? "in_queue" : "paused";
    for (const folder of await getUserSyncsByInfoId(row.id)) await updateUploadsStatus(folder.id, uploadStatus);
    if (rowsAffected !== 1) return;
    toast.success("The backup has been updated successfully.");
    refresh(["syncs", user]);
    refresh(["active_syncs", user]);
    refresh("currentlyUpload");
  } catch (error) {
    console.error(error);
  }
}

// The database takes the backup's folder rows and upload rows with it; nothing changes on the service.
export async function deleteBackupSet(id: number, user: string, refresh: Refresh): Promise<void> {
  try {
    const { rowsAffected } = await deleteSyncInfo(id);
    if (rowsAffected !== 1) return;
    toast.success("Deleted successfully");
    refresh(["syncs", user]);
    refresh(["active_syncs", user]);
  } catch (error) {
    console.error(error);
  }
}
