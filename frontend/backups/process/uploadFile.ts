import { invoke } from "../../framework/invoke";
import { hostPlatform } from "../paths/hostPlatform";
import { lastComponent } from "../paths/remoteForm";

export interface UploadFileArgs {
  accessToken: string;
  // The upload endpoint: the API base address followed by "/uploads-json".
  url: string;
  // The file's local path as stored in its row.
  localPath: string;
  // Remote id of the backup folder's remote folder; 0 or missing: the storage root.
  folder_id: number | null;
  // Local path of the backup folder.
  local_folder: string;
  // The host's platform name; asked for when not given.
  platformName?: string;
}

// What the upload command is given for one file: the name from the last "/" part and
// the path below the backup folder ("" for a file directly in it).
export function uploadFields(localPath: string, local_folder: string, platformName: string) {
  const windows = platformName === "win32";
  const slashed = windows ? localPath.replaceAll("\\", "/") : localPath;
  const filename = lastComponent(slashed);
  let relativePath = localPath.replace(local_folder, "");
  if (windows) relativePath = relativePath.replaceAll("\\", "/");
  if (relativePath.replace(filename, "") === "/") relativePath = "";
  return { filename, relativePath };
}

// The id the service gave the new file, read from the answer's `fileEntry.id`; 0 when
// the answer carries none.
export function remoteIdOf(answer: unknown): unknown {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return 0;
  const entry = (answer as { fileEntry?: unknown }).fileEntry;
  if (entry === null || typeof entry !== "object" || !("id" in entry)) return 0;
  return (entry as { id: unknown }).id;
}

// Sends one file through the host's upload command. Rejects with the command's error
// text, or with the parser's error when the answer is not JSON.
export async function uploadFile({ accessToken, url, localPath, folder_id, local_folder, platformName }: UploadFileArgs) {
  const { filename, relativePath } = uploadFields(localPath, local_folder, platformName ?? (await hostPlatform()));
  const text = await invoke<string>("dav_put_file", {
    accessToken,
    url,
    filePath: localPath,
    parentId: folder_id ? String(folder_id) : "null",
    relativePath,
    filename,
  });
  const answer: unknown = JSON.parse(text);
  console.log(answer);
  return remoteIdOf(answer);
}
