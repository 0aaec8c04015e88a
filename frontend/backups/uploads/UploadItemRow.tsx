import { Trash2 } from "lucide-react";
import { useState } from "react";
import { Spinner } from "../../shell/Spinner";
import type { UploadRow } from "../db/types";
import { TableCell, TableRow } from "./table";
import { UploadRowCells } from "./UploadRowCells";
import { useDeleteUploadRow } from "./useDeleteUploadRow";

// Stands in the trash icon's place while the row's delete runs.
function DeletingRing() {
  return (
    <div role="status" aria-label="loading" className="inline-flex">
      <span className="inline-block h-5 w-5 animate-spin rounded-full border-[3px] border-solid border-[#2563eb] border-t-transparent dark:border-[#3b82f6] dark:border-t-transparent" />
      <span className="sr-only">Deleting...</span>
    </div>
  );
}

export function UploadItemRow({ item, user }: { item: UploadRow; user: string }) {
  const deleteUploadRow = useDeleteUploadRow(user);
  const [deleting, setDeleting] = useState(false);

  const remove = async () => {
    setDeleting(true);
    try {
      await deleteUploadRow(item);
    } catch (error) {
      console.error(error);
    } finally {
      // The row is usually gone by now; after a failed statement the icon comes back.
      setDeleting(false);
    }
  };

  return (
    <TableRow>
      <UploadRowCells item={item} />
      <TableCell>
        <Spinner size="sm" />
      </TableCell>
      <TableCell className="text-right">
        {deleting ? (
          <DeletingRing />
        ) : (
          <button type="button" aria-label="Remove from queue" onClick={() => void remove()} className="inline-flex">
            <Trash2 size={20} className="text-[#b91c1c] group-hover:text-[#f87171]" />
          </button>
        )}
      </TableCell>
    </TableRow>
  );
}
