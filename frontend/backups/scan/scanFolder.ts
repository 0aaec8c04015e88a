import { openDatabase, type Database } from "../db/database";
import type { BackupFolder, NewUploadRow } from "../db/types";
import { addItemsUsingCon, deleteItemsUsingCon, getStampsOfPaths, type RowIdentity } from "../db/uploadRows";
import { changeStamp, sameFileState } from "../paths/changeStamp";
import { hasBlockedExtention, passesFilters } from "../paths/filters";
import { listFileStamps, type ListedFile } from "../paths/listFiles";
import { remoteForm, sanitisedRemoteForm } from "../paths/remoteForm";
import { createRow, isQueuedAgainOver, isReplacedBy, type RowOwner } from "./createRow";

// One backup folder as the scans need it (from a joined backup-folder row).
export interface FolderScanTarget {
  local_path: string | null;
  remote_path: string | null;
  sync_id: number;
  folder_id: number | null;
}

// The scan target of a stored backup folder row.
export const scanTargetOf = ({ id, local_path, remote_path, folder_id }: BackupFolder): FolderScanTarget => ({
  local_path,
  remote_path,
  sync_id: id,
  folder_id,
});

export interface FolderScan {
  // Ends when every file's rows are written; nothing in the app waits for it.
  settled: Promise<void>;
}

// Files looked at together: one row lookup and at most one insert for all of them, and
// nothing more of the scan's on its way to the host meanwhile, so that a watch event or
// a queue tick never waits behind a crowd of scan calls.
export const scanBatchSize = 500;

// Queues the files of one batch that pass the filters and have no row for their present
// state: a file without any row (deletions aside) gets the scan's "create" row; a file
// whose rows all name another state (another instant or size, in whatever zone their
// stamps were written) changed since, and is queued as the watcher queues a written file
// (its row, which replaces a create row of an earlier state that has not gone yet).
// Queued `again`, every file is queued so, whatever its rows say, as a new row behind
// every change queued so far.
export async function queueBatch(user: string, target: FolderScanTarget, batch: readonly ListedFile[], conn: Database, again = false) {
  const root = target.local_path ?? "";
  const owner: RowOwner = { user, sync_id: target.sync_id, folder_id: target.folder_id, status: "in_queue" };
  const candidates: { path: string; plain: string; checksum: string }[] = [];
  for (const file of batch) {
    const plain = remoteForm(file.path, root, target.remote_path ?? "");
    if (!passesFilters(plain)) continue;
    if (hasBlockedExtention({ path: plain })) {
      console.log("blocked ext");
      continue;
    }
    candidates.push({ path: file.path, plain, checksum: changeStamp(file) });
  }
  if (!candidates.length) return;

  const rowsOf = new Map<string | null, Awaited<ReturnType<typeof getStampsOfPaths>>>();
  for (const row of await getStampsOfPaths(target.sync_id, candidates.map((c) => c.path))) {
    const known = rowsOf.get(row.local_path);
    if (known) known.push(row);
    else rowsOf.set(row.local_path, [row]);
  }
  const rows: NewUploadRow[] = [];
  const replaced: RowIdentity[] = [];
  for (const file of candidates) {
    const known = rowsOf.get(file.path);
    if (!known) {
      rows.push(createRow(owner, { ...file, remoteBase: file.plain }));
    } else if (again || !known.some((row) => sameFileState(row.checksum, file.checksum))) {
      const written = { ...file, remoteBase: sanitisedRemoteForm(file.plain) };
      replaced.push(...known.filter((row) => (again ? isQueuedAgainOver(row, written) : isReplacedBy(row, written))));
      rows.push(createRow(owner, written));
    }
  }
  if (replaced.length) await deleteItemsUsingCon({ rows: replaced, conn });
  if (rows.length) await addItemsUsingCon({ rows, conn });
}

// Lists the folder with every file's time and size and answers once that is done; the
// rows are then written batch after batch. A failed listing rejects and writes nothing;
// a batch that fails is logged and the next one goes on.
export async function scanFolder(user: string, target: FolderScanTarget): Promise<FolderScan> {
  const files = await listFileStamps(target.local_path ?? "");
  const conn = await openDatabase();
  const settled = (async () => {
    for (let i = 0; i < files.length; i += scanBatchSize) {
      await queueBatch(user, target, files.slice(i, i + scanBatchSize), conn).catch((error: unknown) =>
        console.error(error),
      );
    }
  })();
  return { settled };
}
