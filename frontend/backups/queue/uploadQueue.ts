import { getUserSyncs } from "../db/backupSetQueries";
import { hasCompletedInFolder, pickQueuedUpload } from "../db/queueStatements";
import { resetOngoingUploads } from "../db/resetOngoingUploads";
import { moveStatus } from "../db/uploadRows";
import type { JoinedBackupFolder, UploadRow } from "../db/types";
import { maxAttempts, requeueFailed } from "./requeueFailed";
import { retrySchedule as pageSchedule, type RetrySchedule } from "./retrySchedule";
import { runsInFlight as pageRuns, type RunsInFlight } from "./runsInFlight";

export const maxInFlight = 5;

export type SyncMap = Readonly<Record<number, JoinedBackupFolder>>;

export interface QueueSnapshot {
  inFlightRows: readonly UploadRow[];
  syncMap: SyncMap;
}

export interface QueueHooks {
  // The failed-row requeue; the tick does not wait for it.
  checkFailed(): Promise<unknown>;
}

// The queue runner's state and its steps, apart from timers and rendering: each tick
// takes at most one queued row of the account into flight. The component renders a
// processor for each row in flight whose backup folder is in the map.
//
// "In flight" means this runner's own list and every run still under way on the page,
// also one started by a runner that is gone: such a row is not picked again, holds its
// folder's gate, counts against the limit, and keeps the queue from falling idle.
export class UploadQueue {
  private snapshot: QueueSnapshot = { inFlightRows: [], syncMap: {} };
  // A new runner owes a reset: the runner before it may have left rows "ongoing" that
  // no run holds (picked but not yet processed when it was removed, or marked after the
  // start-up reset read the rows).
  private isQueueRunning = true;
  private stopped = false;
  private readonly listeners = new Set<() => void>();

  // The account the next tick and the next map reload act for.
  user: string;
  hooks: QueueHooks;

  constructor(
    user: string,
    hooks?: QueueHooks,
    private readonly runs: Pick<RunsInFlight, "rows"> = pageRuns,
    private readonly retries: Pick<RetrySchedule, "anyDue"> = pageSchedule,
  ) {
    this.user = user;
    this.hooks = hooks ?? { checkFailed: () => requeueFailed(this.user) };
  }

  // After its runner was removed (stop) a tick still under way marks nothing more, so
  // it cannot leave an "ongoing" row that no runner holds; start undoes a stop.
  start() {
    this.stopped = false;
  }

  stop() {
    this.stopped = true;
  }

  readonly getSnapshot = (): QueueSnapshot => this.snapshot;

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  get inFlightRows() {
    return this.snapshot.inFlightRows;
  }

  get syncMap() {
    return this.snapshot.syncMap;
  }

  private publish(next: Partial<QueueSnapshot>) {
    this.snapshot = { ...this.snapshot, ...next };
    for (const listener of this.listeners) listener();
  }

  // Updater of the in-flight list; applied to the list as it is when called.
  readonly setItems = (update: (rows: UploadRow[]) => UploadRow[]) => {
    this.publish({ inFlightRows: update([...this.snapshot.inFlightRows]) });
  };

  private addInFlight(row: UploadRow) {
    this.setItems((rows) => (rows.length >= maxInFlight || rows.some((r) => r.id === row.id) ? rows : [...rows, row]));
  }

  // This runner's rows and the page's runs under way, each row once.
  private busyRows(): UploadRow[] {
    const rows = new Map<number, UploadRow>();
    for (const row of [...this.inFlightRows, ...this.runs.rows()]) rows.set(row.id, row);
    return [...rows.values()];
  }

  // Whether the folder gate lets the row go: a remote folder with a completed row
  // takes rows in parallel; one without takes one row at a time. A row of the folder
  // in flight holds it whatever its status reads now; an "ongoing" row that nothing
  // works on does not.
  private async gateOpen(row: UploadRow): Promise<boolean> {
    if ((await hasCompletedInFolder(row.sync_id ?? 0, row.remote_folder)).length) return true;
    return !this.busyRows().some((r) => r.sync_id === row.sync_id && r.remote_folder === row.remote_folder);
  }

  private requeueFailed(user: string) {
    this.hooks.checkFailed().catch((error: unknown) => console.error(user, error));
  }

  // One step of the runner. Never rejects: an error is logged and the next tick tries again.
  // A failed row goes back into the queue once its pause is over, whatever else is
  // queued: it holds its backup folder's rows after it until then.
  async tick(): Promise<void> {
    try {
      if (this.retries.anyDue() && !this.stopped) this.requeueFailed(this.user);
      const busy = this.busyRows();
      if (busy.length >= maxInFlight || this.stopped) return;
      const user = this.user;
      const [picked] = await pickQueuedUpload(
        user,
        busy.map((r) => r.id),
        maxAttempts,
      );
      if (picked) {
        if (!(await this.gateOpen(picked)) || this.stopped) return;
        // Taken only if still queued: a row removed or changed since the pick stays as it is.
        if (!(await moveStatus(picked, "ongoing")).rowsAffected) return;
        this.addInFlight(picked);
        this.isQueueRunning = true;
        return;
      }
      if (this.busyRows().length) return;
      this.requeueFailed(user);
      if (this.isQueueRunning) {
        const inFlightIds = () => this.busyRows().map((r) => r.id);
        resetOngoingUploads(user, inFlightIds).catch((error: unknown) => console.error(error));
        this.isQueueRunning = false;
      }
    } catch (error) {
      console.error("watchersAction", error);
    }
  }

  // The beat: failed rows of an earlier run of the app, whose pause is not known, go
  // back at least this often, also while the queue never falls idle.
  beat(): void {
    if (!this.stopped) this.requeueFailed(this.user);
    void this.loadSyncMap();
  }

  // Reloads the account's backup folders; an empty answer or a failure keeps the
  // map as it was.
  async loadSyncMap(): Promise<void> {
    try {
      const rows = await getUserSyncs(this.user);
      if (rows.length) this.publish({ syncMap: Object.fromEntries(rows.map((row) => [row.id, row])) });
    } catch (error) {
      console.error(error);
    }
  }

  // The rows in flight whose folder is known, each with its backup folder's local path
  // and remote path.
  runnable(): { item: UploadRow; local_folder: string; remote_path: string }[] {
    const { inFlightRows, syncMap } = this.snapshot;
    return inFlightRows.flatMap((item) => {
      const folder = item.sync_id === null ? undefined : syncMap[item.sync_id];
      return folder ? [{ item, local_folder: folder.local_path ?? "", remote_path: folder.remote_path ?? "" }] : [];
    });
  }
}
