import { restRequest, type RestAnswer } from "./restRequest";

// The folder and entry calls of the service's REST API. Every failure but the two
// named errors ends in `false` and a console line; callers decide what the user sees.

export interface CloudSession {
  apiBaseUrl: string;
  accessToken: string;
}

export const SAME_NAME_ERROR = "Folder with same name already exists.";
// Callers renew the token on this one ("Error: Unauthenticated" as text).
export const UNAUTHENTICATED = "Unauthenticated";

export interface CreateDirectoryArgs {
  // The new folder's name.
  path: string;
  // 0, "" or missing: the storage root.
  parentId?: number | string | null;
}

export interface FolderInfoArgs {
  // Handed back unchanged in every entry.
  path: string;
  // 0 or missing: the storage root.
  folderId?: number;
}

export interface FolderListEntry {
  path: string;
  folder: string;
  folderId: number;
}

export interface DeleteItemArgs {
  id: number | string;
}

function get(value: unknown, ...keys: string[]): unknown {
  let at = value;
  for (const key of keys) {
    if (at === null || typeof at !== "object") return undefined;
    at = (at as Record<string, unknown>)[key];
  }
  return at;
}

// The host rejects with a bare text, which carries no message of its own.
const messageOf = (error: unknown) => (error instanceof Error ? error.message : "Unknown Error");

export async function createDirectory(session: CloudSession, { path, parentId }: CreateDirectoryArgs): Promise<number | false> {
  const parent = parentId === 0 || parentId === "" || parentId === undefined ? null : parentId;
  let answer: RestAnswer;
  try {
    answer = await restRequest({
      method: "POST",
      url: `${session.apiBaseUrl}/folders`,
      accessToken: session.accessToken,
      body: { name: path, parentId: parent },
    });
  } catch (error) {
    console.error("An error occurs on folder creation", messageOf(error));
    return false;
  }
  if (answer.status === 200) {
    const id = get(answer.data, "folder", "id");
    if (typeof id === "number") return id;
    console.error("An error occurs on folder creation", "the answer has no folder id");
    return false;
  }
  if (answer.status === 422 && get(answer.data, "errors", "name") === SAME_NAME_ERROR) throw new Error(SAME_NAME_ERROR);
  console.error("An error occurs on folder creation");
  return false;
}

// Only the first page: at most 100 folders.
export async function folderInfoFetcher(session: CloudSession, { path, folderId = 0 }: FolderInfoArgs): Promise<FolderListEntry[] | false> {
  const query = new URLSearchParams({
    perPage: "100",
    deletedOnly: "false",
    starredOnly: "false",
    recentOnly: "false",
    sharedOnly: "false",
    query: "",
    type: "folder",
    workspaceId: "0",
    parentIds: folderId ? String(folderId) : "",
  });
  let answer: RestAnswer;
  try {
    answer = await restRequest({
      method: "GET",
      url: `${session.apiBaseUrl}/drive/file-entries?${query}`,
      accessToken: session.accessToken,
    });
  } catch (error) {
    console.error("Cannot get folders list", error);
    return false;
  }
  if (answer.status === 200) {
    const entries = get(answer.data, "data");
    if (!Array.isArray(entries)) {
      console.error("Cannot get folders list", new Error("the answer has no data list"));
      return false;
    }
    if (entries.length === 0) return false;
    return entries.map((entry) => ({
      path,
      folder: get(entry, "name") as string,
      folderId: get(entry, "id") as number,
    }));
  }
  console.error("Cannot get folders list");
  if (answer.status === 401) throw new Error(UNAUTHENTICATED);
  return false;
}

export async function deleteItem(session: CloudSession, { id }: DeleteItemArgs): Promise<boolean> {
  let answer: RestAnswer;
  try {
    answer = await restRequest({
      method: "DELETE",
      url: `${session.apiBaseUrl}/file-entries/${id}`,
      accessToken: session.accessToken,
    });
  } catch (error) {
    console.error("Cannot remove item", error);
    return false;
  }
  if (answer.status === 200) return true;
  console.error("Cannot remove item");
  if (answer.status === 401) throw new Error(UNAUTHENTICATED);
  return false;
}
