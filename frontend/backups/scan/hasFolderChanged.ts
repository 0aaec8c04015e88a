import { newestChange } from "../../framework/fsExtra";
import { getLatestUpdatedAt } from "../db/queueStatements";
import { leftOutNamePrefixes } from "../paths/filters";
import { leftUnsettled } from "../watch/unsettled";

// SQLite's CURRENT_TIMESTAMP text ("YYYY-MM-DD HH:MM:SS", UTC) in seconds since 1970.
export const sqliteSeconds = (timestamp: string): number => Date.parse(timestamp.replace(" ", "T") + "Z") / 1000;

export type ChangeTest = (localPath: string, syncId: number) => Promise<boolean>;

// Has anything in the backup folder's tree changed since its newest row was written?
// Every file and folder below it counts by its status-change time, which a file's
// writing, a name added to or taken from a folder, and a rename all set, and which
// nobody can set back; hidden and temporary names, which take no part in a backup, are
// not looked at. A folder without rows counts as changed; equal seconds as unchanged; so
// does one whose watcher had changes in hand when the app ended. Rejects when the folder
// itself is gone or unreadable.
export const hasFolderChanged: ChangeTest = async (localPath, syncId) => {
  if (leftUnsettled(syncId)) return true;
  const newestMs = await newestChange(localPath, leftOutNamePrefixes);
  const [latest] = await getLatestUpdatedAt(syncId);
  if (!latest) return true;
  return Math.floor(newestMs / 1000) > sqliteSeconds(latest.updated_at);
};

// The change test answered once per folder for all who ask: the start-up scans run side
// by side, and the rows one of them writes must not make the other see its folder as
// unchanged (a file deleted and another added would lose the added one).
export function changeTestOnce(test: ChangeTest = hasFolderChanged): ChangeTest {
  const answers = new Map<number, Promise<boolean>>();
  return (localPath, syncId) => {
    let answer = answers.get(syncId);
    if (!answer) answers.set(syncId, (answer = test(localPath, syncId)));
    return answer;
  };
}
