import { getFailedUploads } from "../db/queueStatements";
import { moveStatus } from "../db/uploadRows";
import { maxAttempts, retrySchedule as pageSchedule, type RetrySchedule } from "./retrySchedule";

export { maxAttempts };

// Puts the user's failed rows that have attempts left and whose pause is over back
// into the queue, one after the other. Errors are only logged.
export async function requeueFailed(user: string, schedule: Pick<RetrySchedule, "isDue" | "forget"> = pageSchedule): Promise<void> {
  try {
    for (const row of await getFailedUploads(user)) {
      if ((row.retry_count ?? 0) >= maxAttempts || !schedule.isDue(row)) continue;
      await moveStatus(row, "in_queue");
      schedule.forget(row.id);
    }
  } catch (error) {
    console.error(user, error);
  }
}
