import { getUserUploadsByStatus } from "./queueStatements";
import type { ExecuteResult, UploadRow } from "./types";
import { moveStatus } from "./uploadRows";

// Puts the user's "ongoing" rows back into the queue, but for those in flight as the
// rows come back (their runs write their own outcome). Only a row still "ongoing" when
// its update lands goes back, and only its status changes. The updates are sent all at
// once and not awaited, so their failures can only be logged; a failed read reaches
// the caller.
export async function resetOngoingUploads(
  user: string,
  inFlightIds: () => readonly number[] = () => [],
  requeue: (row: UploadRow) => Promise<ExecuteResult> = (row) => moveStatus(row, "in_queue"),
): Promise<void> {
  const found = await getUserUploadsByStatus(user, "ongoing");
  const busy = new Set(inFlightIds());
  const rows = found.filter((row) => !busy.has(row.id));
  for (const row of rows) requeue(row).catch((error) => console.error(error));
  console.log("Queue is cleared");
  console.log(`${rows.length} items`);
}
