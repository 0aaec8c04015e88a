import { getUserUploadsByStatus } from "./queueStatements";
import type { ExecuteResult, UploadRow } from "./types";

// Puts the user's "ongoing" rows back into the queue, but for those in flight as the
// rows come back (their runs write their own outcome). The updates are sent all at
// once and not awaited, so their failures can only be logged; a failed read reaches
// the caller.
export async function resetOngoingUploads(
  user: string,
  updateItem: (row: UploadRow) => Promise<ExecuteResult>,
  inFlightIds: () => readonly number[] = () => [],
): Promise<void> {
  const found = await getUserUploadsByStatus(user, "ongoing");
  const busy = new Set(inFlightIds());
  const rows = found.filter((row) => !busy.has(row.id));
  for (const row of rows) updateItem({ ...row, status: "in_queue" }).catch((error) => console.error(error));
  console.log("Queue is cleared");
  console.log(`${rows.length} items`);
}
