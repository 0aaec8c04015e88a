import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { useBackupSets } from "../db/useBackupSets";
import { useUploadStore } from "../db/useUploadStore";
import { scanDbSyncItems, type MissingFileOps } from "./queueMissingFiles";

// The missing-file scan as the keyed mutation "scanDbSyncItems", over the cached
// ["user_syncs", user] rows.
export function useMissingFileScan({ user }: { user: string }) {
  const { userSyncs } = useBackupSets(user);
  const { addItem, deleteItem } = useUploadStore(user);
  const ops: MissingFileOps = { addItem: addItem.trigger, deleteItem: deleteItem.trigger };
  const scan = useKeyedMutation("scanDbSyncItems", () => scanDbSyncItems(userSyncs.data ?? [], ops));
  return { scan };
}
