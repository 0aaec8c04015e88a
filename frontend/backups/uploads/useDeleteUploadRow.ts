import { useSetAtom } from "jotai";
import { toast } from "sonner";
import { useSWRConfig } from "swr";
import { processingItems } from "../../shell/atoms";
import type { UploadRow } from "../db/types";
import { useUploadStore } from "../db/useUploadStore";

// Gives `deleteUploadRow`: takes a row out of the queue. Only the database row and
// the list change; a processor already working on the row carries on. A failed
// statement rejects and changes nothing else.
export function useDeleteUploadRow(user: string) {
  const { deleteItem } = useUploadStore(user);
  const setProcessingItems = useSetAtom(processingItems);
  const { mutate } = useSWRConfig();

  // The row as the list showed it: one that has since been replaced under the same id
  // stays, and the delete counts as failed.
  return async function deleteUploadRow(row: UploadRow): Promise<void> {
    const { id } = row;
    const { rowsAffected } = await deleteItem.trigger(row);
    if (rowsAffected !== 1) toast.error("Failed to delete item");
    // Against the list as it is now, so entries added meanwhile stay.
    setProcessingItems((items) => items.filter((item) => item.id !== id));
    void mutate("currentlyUpload");
  };
}
