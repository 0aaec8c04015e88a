import { useAtomValue } from "jotai";
import type { ReactNode } from "react";
import { isScanning, processingItems } from "../../shell/atoms";
import { Spinner } from "../../shell/Spinner";
import { useUploadCounts } from "../db/useUploadCounts";
import { Table, TableBody, TableCaption, TableHead, TableHeader, TableRow, wideOnly } from "./table";
import { UploadItemRow } from "./UploadItemRow";

interface UploadsViewProps {
  user: string;
  isOnline: boolean;
}

// The status texts start with a no-break space so that they keep their gap from the spinner.
function statusLine(isOnline: boolean, scanning: boolean, totalUploaded?: number, totalCount?: number): ReactNode {
  if (!isOnline) return "No internet connection.";
  if (scanning)
    return (
      <>
        <Spinner size="sm" />
        {"\u00a0Scanning files..."}
      </>
    );
  if (totalCount !== totalUploaded)
    return (
      <>
        <Spinner size="sm" />
        {"\u00a0Uploading "}
        {totalUploaded}
        {" from "}
        {totalCount}
      </>
    );
  return null;
}

// The rows that processors are working on, with one line on what the queue is doing.
export function UploadsView({ user, isOnline }: UploadsViewProps) {
  const { getItems } = useUploadCounts(user);
  const scanning = useAtomValue(isScanning);
  const items = useAtomValue(processingItems);
  const status = statusLine(isOnline, scanning, getItems.data?.totalUploaded, getItems.data?.totalCount);

  return (
    <div>
      {status !== null && (
        <>
          <hr />
          <div className="flex items-center py-3 text-sm" data-testid="upload-status">
            {status}
          </div>
        </>
      )}
      <hr />
      <Table>
        {items.length === 0 && <TableCaption>No actions in queue</TableCaption>}
        <TableHeader>
          <TableRow>
            <TableHead>Name</TableHead>
            <TableHead className={wideOnly}>Local</TableHead>
            <TableHead>Remote</TableHead>
            <TableHead>Logs</TableHead>
            <TableHead className="text-right">Action</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {items.map((item, index) => (
            // The same row may stand in the list more than once.
            <UploadItemRow key={`${item.id}-${index}`} item={item} user={user} />
          ))}
        </TableBody>
      </Table>
    </div>
  );
}
