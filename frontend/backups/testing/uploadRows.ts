// Upload rows for tests: rows stored through the host's database, and rows in memory
// for tests that answer the page's queries themselves.
import { addSync, addSyncInfo } from "../db/backupSetQueries";
import { addItem } from "../db/uploadRows";
import type { UploadRow, UploadStatus } from "../db/types";

// A backup of `/home/<user>` stored for the user; gives the folder's sync id.
export async function addTestFolder(user: string): Promise<number> {
  const { lastInsertId: infoId } = await addSyncInfo(user, "backup", "");
  const { lastInsertId } = await addSync(`/home/${user}`, 7, `/${user}`, infoId, user);
  return lastInsertId;
}

let n = 0;
// A file row of the folder with the given status, at `local_path` or a fresh path of its own;
// gives the row's id. Names and checksums differ from row to row.
export async function addTestRow(syncId: number, user: string, status: UploadStatus, local_path?: string): Promise<number> {
  const filename = `f${++n}`;
  const { lastInsertId } = await addItem({
    sync_id: syncId,
    user,
    filename,
    local_path: local_path ?? `/home/${user}/${filename}`,
    remote_base: `/${user}/${filename}`,
    folder_id: 7,
    remote_folder: `/${user}`,
    type: "file",
    action: "create",
    checksum: `c${n}`,
    status,
  });
  return lastInsertId;
}

// A queued file row of alice's "Docs" backup; `fields` replace what a test cares about.
export function uploadRow(fields: Partial<UploadRow> = {}): UploadRow {
  return {
    id: 4,
    sync_id: 1,
    user: "alice",
    filename: "a.txt",
    local_path: "/home/alice/Docs/a.txt",
    remote_base: "/alice/Docs/a.txt",
    folder_id: 12,
    remote_folder: "/alice/Docs",
    type: "file",
    action: "create",
    checksum: "1-1",
    status: "in_queue",
    created_at: "",
    updated_at: "",
    retry_count: 0,
    fail_reason: null,
    remote_file_id: null,
    ...fields,
  };
}
