import { useSetAtom } from "jotai";
import { isScanning } from "../../shell/atoms";
import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { useBackupSets } from "../db/useBackupSets";
import { useUploadStore } from "../db/useUploadStore";
import { scanFolder, type FolderScanOps, type FolderScanTarget } from "./scanFolder";
import { scanStorageSyncs } from "./scanStorageSyncs";

// The folder scans as keyed mutations: `scanPath` for one backup folder, `scan` for
// every changed folder of the user (from the cached ["user_syncs", user] rows). Both
// hold `isScanning` up until their listings are done, also when they fail.
export function useFolderScan({ user }: { user: string }) {
  const setScanning = useSetAtom(isScanning);
  const { userSyncs } = useBackupSets(user);
  const { addItemUsingCon } = useUploadStore(user);
  const ops: FolderScanOps = { addItemUsingCon: addItemUsingCon.trigger };

  async function whileScanning<T>(work: () => Promise<T>): Promise<T> {
    setScanning(true);
    try {
      return await work();
    } finally {
      setScanning(false);
    }
  }

  const scanPath = useKeyedMutation("scanPath", (arg: FolderScanTarget) =>
    whileScanning(() => scanFolder(user, arg, ops)),
  );
  const scan = useKeyedMutation("scanStorageSyncs", () =>
    whileScanning(() => scanStorageSyncs(user, userSyncs.data ?? [], ops)),
  );
  return { scan, scanPath };
}
