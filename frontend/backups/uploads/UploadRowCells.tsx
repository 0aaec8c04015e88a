import { ArrowLeftRight, File, Folder } from "lucide-react";
import type { UploadRow } from "../db/types";
import { TableCell, wideOnly } from "./table";

const fileColour = (action: UploadRow["action"]) =>
  action === "delete" ? "#ef4444" : action === "move" ? "#14b8a6" : "#4ade80";
const folderColour = (action: UploadRow["action"]) =>
  action === "delete" ? "#ef4444" : action === "move" ? "#eab308" : "#4ade80";

// The Name, Local and Remote cells that the Uploads table and the history share.
export function UploadRowCells({ item }: { item: UploadRow }) {
  const isFolder = item.type === "folder";
  const Icon = isFolder ? Folder : File;
  const colour = isFolder ? folderColour(item.action) : fileColour(item.action);
  return (
    <>
      <TableCell>
        <div className="flex min-w-0 items-center gap-2">
          <Icon size={20} className="shrink-0" color={colour} data-icon={item.type} />
          {item.action === "move" && (
            <ArrowLeftRight size={20} className="shrink-0" color="#3b82f6" data-icon="moved" />
          )}
          <span className="truncate" title={isFolder ? undefined : (item.local_path ?? "")}>
            {item.filename}
          </span>
        </div>
      </TableCell>
      <TableCell className={wideOnly} title={item.local_path ?? ""}>
        {item.local_path}
      </TableCell>
      <TableCell title={item.remote_base ?? ""}>{item.remote_base}</TableCell>
    </>
  );
}
