import { getUserUploadsByStatus } from "./queueStatements";
import type { ExecuteResult, UploadRow } from "./types";

// Puts the user's "ongoing" rows back into the queue. The updates are sent all at
// once and not awaited, so their failures can only be logged; a failed read reaches
// the caller.
export async function resetOngoingUploads(
  user: string,
  updateItem: (row: UploadRow) => Promise<ExecuteResult>,
): Promise<void> {
  const rows = await getUserUploadsByStatus(user, "ongoing");
  for (const row of rows) updateItem({ ...row, status: "in_queue" }).catch((error) => console.error(error));
  console.log("Queue is cleared");
  console.log(`${rows.length} items`);
}
