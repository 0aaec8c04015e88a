import type { UploadRow } from "../db/types";

// Rows failed fewer than this many times go back into the queue.
export const maxAttempts = 3;

// The pause before a failed row with attempts left goes again, by the attempts it has
// had: 30 s after the first, 2 min after the second, so that a service that is away for
// a minute or two does not use up the three attempts of a change.
export const retryDelayMs = (attempts: number) => 30_000 * 4 ** Math.max(attempts - 1, 0);

// When each failed row of this page may go again. A row failed before the page started
// (an earlier run of the app, ended perhaps in the middle of an outage) gets its pause
// from the moment it is first seen.
export class RetrySchedule {
  private readonly due = new Map<number, number>();

  constructor(private readonly now: () => number = Date.now) {}

  failed(row: Pick<UploadRow, "id" | "retry_count">): void {
    this.due.set(row.id, this.now() + retryDelayMs(row.retry_count ?? 1));
  }

  isDue(row: Pick<UploadRow, "id" | "retry_count">): boolean {
    const at = this.due.get(row.id);
    if (at === undefined) {
      this.failed(row);
      return false;
    }
    return at <= this.now();
  }

  anyDue(): boolean {
    const now = this.now();
    for (const at of this.due.values()) if (at <= now) return true;
    return false;
  }

  forget(id: number): void {
    this.due.delete(id);
  }
}

export const retrySchedule = new RetrySchedule();
