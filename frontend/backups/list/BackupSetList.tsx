import { Trash2 } from "lucide-react";
import { useSWRConfig } from "swr";
import { useCurrentUser } from "../../accounts/useCurrentUser";
import { Button } from "../../shell/ui/button";
import { Switch } from "../../shell/ui/switch";
import { useBackupSets } from "../db";
import { deleteBackupSet, toggleBackupSet, type Refresh } from "./backupSetActions";
import { BackupSetProgress } from "./BackupSetProgress";

// The current account's backups, newest first. The switch and the label show the stored
// status: they follow a change once the list has been read again.
export function BackupSetList() {
  const { currentUser } = useCurrentUser();
  const user = currentUser.data ?? "";
  const { syncInfo } = useBackupSets(user);
  const { mutate } = useSWRConfig();
  const refresh: Refresh = (key) => void mutate(key);

  if (!syncInfo.data) return null;
  return (
    <div className="space-y-6">
      {syncInfo.data.map((row) => {
        const active = row.status === "active";
        const switchId = `watch-mode-${row.id}`;
        return (
          <div key={row.id} className="flex items-center justify-between gap-4" data-testid="backup-row">
            <BackupSetProgress row={row} />
            <div className="flex items-center gap-4">
              {active && (
                <span className="relative flex h-3 w-3" data-testid="active-dot">
                  <span className="absolute inline-flex h-full w-full animate-pulse-ring rounded-full bg-green-400 opacity-75" />
                  <span className="relative inline-flex h-3 w-3 rounded-full bg-green-500" />
                </span>
              )}
              <div className="flex items-center gap-2">
                <Switch
                  id={switchId}
                  checked={active}
                  onCheckedChange={(value) => void toggleBackupSet(row, value, user, refresh)}
                />
                <label htmlFor={switchId} className="text-sm font-medium">
                  {active ? "Backup Active" : "Backup Inactive"}
                </label>
              </div>
              <Button variant="outline" size="sm" onClick={() => void deleteBackupSet(row.id, user, refresh)}>
                <Trash2 className="mr-2 h-4 w-4" />
                Delete
              </Button>
            </div>
          </div>
        );
      })}
    </div>
  );
}
