import { useAtom, useSetAtom } from "jotai";
import { ArrowRight, CircleCheck, CirclePlus, Cloud, Folder } from "lucide-react";
import { useState } from "react";
import { open } from "../../framework/dialog";
import { homeDir } from "../../framework/path";
import { busyMessage, newBackupLocalPaths } from "../../shell/atoms";
import { Button } from "../../shell/ui/button";
import { pathSeparator } from "../db";
import { afterPick } from "./chosenFolders";
import { lastComponent } from "./deviceFolder";
import { sanitizeFolderName } from "./sanitizeFolderName";
import { useSetUpBackup } from "./useSetUpBackup";

// The add-backup screen: pick a folder, see where it goes, confirm.
export function AddBackupFlow() {
  const [chosen, setChosen] = useAtom(newBackupLocalPaths);
  const [confirming, setConfirming] = useState(false);
  const setBusyMessage = useSetAtom(busyMessage);
  const startSetUp = useSetUpBackup(chosen);

  const pickLocalFolder = async () => {
    try {
      const picked = await open({ defaultPath: await homeDir(), multiple: false, directory: true });
      const next = afterPick(chosen, picked, pathSeparator);
      if (!next) return;
      setChosen(next);
      setConfirming(true);
    } catch (error) {
      console.error(error);
    }
  };

  const confirmNewBackup = () => {
    setBusyMessage("We are setting up your backup");
    void startSetUp();
  };

  if (!confirming || !chosen.length)
    return (
      <Button className={chosen.length ? "mt-4" : undefined} onClick={() => void pickLocalFolder()}>
        <CirclePlus className="mr-2 h-4 w-4" />
        Pick folder from your computer
      </Button>
    );

  const name = lastComponent(chosen[0], pathSeparator);
  return (
    <div className="space-y-4">
      <div className="flex items-center justify-evenly rounded-lg border p-6">
        <div className="flex flex-col items-center gap-2">
          <Folder className="h-10 w-10" />
          <span className="text-sm font-medium" data-testid="local-name">{name}</span>
        </div>
        <ArrowRight className="h-6 w-6" />
        <div className="flex flex-col items-center gap-2">
          <Cloud className="h-10 w-10" />
          <span className="text-sm font-medium" data-testid="remote-name">{name}</span>
        </div>
      </div>
      <p className="text-sm">
        The folder "{sanitizeFolderName(name)}" will be backed up with its corresponding remote folder.
      </p>
      <div className="flex gap-2">
        <Button variant="outline" onClick={() => void pickLocalFolder()}>
          <CirclePlus className="mr-2 h-4 w-4" />
          Pick Another
        </Button>
        <Button onClick={confirmNewBackup}>
          <CircleCheck className="mr-2 h-4 w-4" />
          Done
        </Button>
      </div>
    </div>
  );
}
