import { getFailedUploads } from "../db/queueStatements";
import { moveStatus } from "../db/uploadRows";

// Rows failed fewer than this many times go back into the queue.
export const maxAttempts = 3;

// Puts the user's failed rows that have attempts left back into the queue, one after
// the other. Errors are only logged.
export async function requeueFailed(user: string): Promise<void> {
  try {
    for (const row of await getFailedUploads(user)) {
      if ((row.retry_count ?? 0) < maxAttempts) await moveStatus(row, "in_queue");
    }
  } catch (error) {
    console.error(user, error);
  }
}
