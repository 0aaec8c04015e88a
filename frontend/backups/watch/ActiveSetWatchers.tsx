import { useBackupSets } from "../db";
import { FolderWatcher } from "./FolderWatcher";
import { watchedFolderOf } from "./watchedFolder";

// One watcher per folder of the user's active backups. The list is reloaded only when
// a screen asks for it (after a backup is added, toggled or deleted).
export function ActiveSetWatchers({ user }: { user: string }) {
  const { activeUserSyncs } = useBackupSets(user);
  return (
    <>
      {(activeUserSyncs.data ?? []).map((row) => (
        <FolderWatcher key={row.id} {...watchedFolderOf(row, user)} />
      ))}
    </>
  );
}
