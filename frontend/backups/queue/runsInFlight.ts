import type { UploadRow } from "../db/types";

// The item runs under way on this page, by row id. A run outlives the processor and
// the runner that started it (a folder scan removes the runner while an upload goes
// on), so whoever picks, gates or resets rows asks here as well as in its own list.
export class RunsInFlight {
  private readonly runs = new Map<number, { row: UploadRow; done: Promise<void> }>();

  // Starts the row's run, or joins the one already under way; resolves when it has
  // ended. A row never has two runs at once.
  run(row: UploadRow, start: () => Promise<unknown>): Promise<void> {
    const under = this.runs.get(row.id);
    if (under) return under.done;
    const done = start()
      .then(
        () => undefined,
        () => undefined,
      )
      .finally(() => this.runs.delete(row.id));
    this.runs.set(row.id, { row, done });
    return done;
  }

  // The rows with a run under way, each as read at its pick.
  rows(): UploadRow[] {
    return [...this.runs.values()].map((entry) => entry.row);
  }
}

export const runsInFlight = new RunsInFlight();
