import type { NewUploadRow, UploadRow } from "../db/types";
import { lastComponent, remoteParent } from "../paths/remoteForm";

// Whose a row is and how it is queued: the same for every row of one backup folder.
export type RowOwner = Pick<NewUploadRow, "user" | "sync_id" | "folder_id" | "status">;

// The "create" row that uploads a file. `remoteBase` is where it goes: the plain remote
// form (the folder scan's new files) or its sanitised form (a file the watcher saw
// written); the name is the plain form's last component either way.
export const createRow = (
  owner: RowOwner,
  { path, plain, remoteBase, checksum }: { path: string; plain: string; remoteBase: string; checksum: string },
): NewUploadRow => ({
  ...owner,
  filename: lastComponent(plain, "/"),
  type: "file",
  local_path: path,
  remote_base: remoteBase,
  remote_folder: remoteParent(remoteBase),
  action: "create",
  checksum,
  remote_file_id: 0,
});

// A create row whose upload has not gone yet (nor is under way).
export const isWaitingCreate = (row: Pick<UploadRow, "action" | "status">): boolean =>
  row.action === "create" && (row.status === "in_queue" || row.status === "paused" || row.status === "failed");

// A create row of an earlier state of the file that has not gone yet: a create row of
// its present state to the same place replaces it, since an upload sends the file as it
// is then and one upload of the latest state is enough. Only a row of the very same
// stamp text is left, for the insert's upsert meets it; one of the same state written
// in another zone is replaced too, or both would go up.
export const isReplacedBy = (
  row: Pick<UploadRow, "action" | "status" | "remote_base" | "checksum">,
  { remoteBase, checksum }: { remoteBase: string; checksum: string },
): boolean =>
  isWaitingCreate(row) &&
  row.remote_base === remoteBase &&
  row.checksum !== checksum;

// A create row to the same place that a file queued again (to go up behind every change
// queued so far) takes the place of: any not under way, also one that went up or ran
// out of attempts, or the insert's upsert would bring that row back at its old place in
// the queue, ahead of moves queued after it.
export const isQueuedAgainOver = (
  row: Pick<UploadRow, "action" | "status" | "remote_base">,
  { remoteBase }: { remoteBase: string },
): boolean => row.action === "create" && row.status !== "ongoing" && row.remote_base === remoteBase;

// Whether a row may go once the file it names has gone (deleted, or moved on): not while
// it is under way (it ends on its own, and the deletion queued after it waits for it and
// then removes what it placed), nor a move not carried out yet (the service holds its
// source at the old place until then).
export const mayDropRow = (row: Pick<UploadRow, "action" | "status">): boolean =>
  row.status !== "ongoing" && !(row.action === "move" && row.status !== "completed");
