import { getLatestUpdatedAt } from "../db/queueStatements";
import { invoke } from "../../framework/invoke";

// SQLite's CURRENT_TIMESTAMP text ("YYYY-MM-DD HH:MM:SS", UTC) in seconds since 1970.
export const sqliteSeconds = (timestamp: string): number => Date.parse(timestamp.replace(" ", "T") + "Z") / 1000;

// Has the backup folder itself been modified since its newest row was inserted? A folder
// without rows counts as changed; equal seconds as unchanged. Only the folder's own
// time is looked at, nothing below it. Rejects when the folder is gone or unreadable.
export async function hasFolderChanged(localPath: string, syncId: number): Promise<boolean> {
  const folderSeconds = await invoke<number>("get_last_modified_date", { folderPath: localPath });
  const [latest] = await getLatestUpdatedAt(syncId);
  if (!latest) return true;
  return folderSeconds > sqliteSeconds(latest.updated_at);
}
