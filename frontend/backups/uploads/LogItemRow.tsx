import type { UploadRow } from "../db/types";
import { TableCell, TableRow } from "./table";
import { UploadRowCells } from "./UploadRowCells";

export function LogItemRow({ item }: { item: UploadRow }) {
  return (
    <TableRow>
      <UploadRowCells item={item} />
      <TableCell title={item.fail_reason ?? ""}>{item.fail_reason}</TableCell>
    </TableRow>
  );
}
