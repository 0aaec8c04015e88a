import { useSetAtom } from "jotai";
import { MessageSquarePlus } from "lucide-react";
import { useCurrentUser } from "../../accounts/useCurrentUser";
import { screenTitle, setActiveTab } from "../../shell/atoms";
import { Button } from "../../shell/ui/button";
import { useBackupSets } from "../db";
import { BackupSetList } from "./BackupSetList";

function AddBackupButton() {
  const setTitle = useSetAtom(screenTitle);
  const setTab = useSetAtom(setActiveTab);
  return (
    <Button
      onClick={() => {
        setTitle("Add Backup");
        setTab("sync");
      }}
    >
      <MessageSquarePlus className="mr-1 h-4 w-4" /> Add new backup
    </Button>
  );
}

// The Backups tab: the list of backups, or an invitation to add the first one.
export function BackupsCard() {
  const { currentUser } = useCurrentUser();
  const { syncInfo } = useBackupSets(currentUser.data ?? "");
  const empty = !syncInfo.data?.length;
  return (
    <div className="rounded-lg border bg-card text-card-foreground shadow-sm">
      {empty ? (
        <div className="flex flex-col items-center justify-center gap-4 p-6 text-center">
          <p className="text-sm text-muted-foreground">
            No local folders are being watched for backup, click the button below to add a new backup
          </p>
          <AddBackupButton />
        </div>
      ) : (
        <div className="flex items-center justify-between gap-4 p-6">
          <div className="space-y-1.5">
            <h3 className="text-2xl font-semibold leading-none tracking-tight">Folders on your computer.</h3>
            <p className="text-sm text-muted-foreground">
              Folders on your computer that are being backed up to the Quillsafe cloud
            </p>
          </div>
          <AddBackupButton />
        </div>
      )}
      <div className="p-6 pt-0">
        <BackupSetList />
      </div>
    </div>
  );
}
