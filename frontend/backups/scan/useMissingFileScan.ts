import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { useBackupSets } from "../db/useBackupSets";
import { useUploadStore } from "../db/useUploadStore";
import type { ChangeTest } from "./hasFolderChanged";
import { scanDbSyncItems, type MissingFileOps } from "./queueMissingFiles";

// The missing-file scan as the keyed mutation "scanDbSyncItems", over the cached
// ["user_syncs", user] rows (the start-up passes the change test it shares with the
// folder scan).
export function useMissingFileScan({ user }: { user: string }) {
  const { userSyncs } = useBackupSets(user);
  const { addItem, deleteItem, updateItem } = useUploadStore(user);
  const ops: MissingFileOps = { addItem: addItem.trigger, deleteItem: deleteItem.trigger, updateItem };
  const scan = useKeyedMutation("scanDbSyncItems", (changed: ChangeTest) =>
    scanDbSyncItems(userSyncs.data ?? [], ops, changed),
  );
  return { scan };
}
