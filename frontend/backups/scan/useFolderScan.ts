import { useSetAtom } from "jotai";
import { isScanning } from "../../shell/atoms";
import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { useBackupSets } from "../db/useBackupSets";
import type { ChangeTest } from "./hasFolderChanged";
import { scanFolder, type FolderScanTarget } from "./scanFolder";
import { scanStorageSyncs } from "./scanStorageSyncs";

// The folder scans as keyed mutations: `scanPath` for one backup folder, `scan` for
// every changed folder of the user (from the cached ["user_syncs", user] rows; the
// start-up passes the change test it shares with the missing-file scan). Both hold
// `isScanning` up until their listings are done, also when they fail.
export function useFolderScan({ user }: { user: string }) {
  const setScanning = useSetAtom(isScanning);
  const { userSyncs } = useBackupSets(user);

  async function whileScanning<T>(work: () => Promise<T>): Promise<T> {
    setScanning(true);
    try {
      return await work();
    } finally {
      setScanning(false);
    }
  }

  const scanPath = useKeyedMutation("scanPath", (arg: FolderScanTarget) => whileScanning(() => scanFolder(user, arg)));
  const scan = useKeyedMutation("scanStorageSyncs", (changed: ChangeTest) =>
    whileScanning(() => scanStorageSyncs(user, userSyncs.data ?? [], changed)),
  );
  return { scan, scanPath };
}
