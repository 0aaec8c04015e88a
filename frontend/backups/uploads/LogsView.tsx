import { useEffect, useState } from "react";
import { useInView } from "react-intersection-observer";
import { cn } from "../../shell/ui/cn";
import type { UploadStatus } from "../db/types";
import { LogItemRow } from "./LogItemRow";
import { Table, TableBody, TableCaption, TableHead, TableHeader, TableRow, wideOnly } from "./table";
import { useHistoryPages } from "./useHistoryPages";

const pageSize = 100;

const statusChoices: { label: string; status: UploadStatus }[] = [
  { label: "Completed", status: "completed" },
  { label: "In Queue", status: "in_queue" },
  { label: "Failed", status: "failed" },
];

// Short texts would match nearly everything; the search starts at 4 characters.
const searchInEffect = (text: string) => (text.length > 3 ? text : "");

// The upload history of one status, searchable by local path, read a page at a
// time as the end of the list scrolls into view.
export function LogsView({ user }: { user: string }) {
  const [status, setStatus] = useState<UploadStatus>("completed");
  const [text, setText] = useState("");
  const { data, size, setSize, totalCount } = useHistoryPages(user, pageSize, status, searchInEffect(text));
  // Without an intersection observer in the engine the marker counts as out of view.
  const { ref: endMarker, inView } = useInView({ trackVisibility: true, delay: 200, fallbackInView: false });

  // Only on the marker coming into view: it has to leave and come back for another page.
  useEffect(() => {
    if (!inView) return;
    const pageCount = Math.ceil(totalCount / pageSize);
    if (pageCount >= size) {
      console.warn("add page count", totalCount, pageSize, pageCount, size);
      void setSize(size + 1);
    }
    // The counts and page number are those of the render in which the marker appeared.
  }, [inView]);

  return (
    <div className="space-y-4">
      <div className="flex items-center justify-between gap-4">
        <input
          type="text"
          placeholder="Search logs"
          value={text}
          onChange={(event) => setText(event.target.value)}
          className="h-10 w-full max-w-sm rounded-md border border-[#d1d5db] bg-background px-3 text-sm placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
        />
        <div className="inline-flex h-10 items-center justify-center rounded-md bg-muted p-1 text-muted-foreground">
          {statusChoices.map((choice) => (
            <button
              key={choice.status}
              type="button"
              aria-pressed={status === choice.status}
              onClick={() => setStatus(choice.status)}
              className={cn(
                "inline-flex items-center justify-center whitespace-nowrap rounded-sm px-3 py-1.5 text-sm font-medium transition-all",
                status === choice.status && "bg-background text-foreground shadow-sm",
              )}
            >
              {choice.label}
            </button>
          ))}
        </div>
      </div>
      <Table>
        {data.length === 0 && <TableCaption>No logs yet</TableCaption>}
        <TableHeader>
          <TableRow>
            <TableHead>Name</TableHead>
            <TableHead className={wideOnly}>Local</TableHead>
            <TableHead>Remote</TableHead>
            <TableHead>Fail Reason</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {data.map((item, index) => (
            // A row that changed status between two page reads can come back on both pages.
            <LogItemRow key={`${item.id}-${index}`} item={item} />
          ))}
        </TableBody>
      </Table>
      <div ref={endMarker} className="h-4" data-testid="end-of-list" />
    </div>
  );
}
