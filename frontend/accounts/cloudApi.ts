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

const deleteRequest = (session: CloudSession, id: number | string) =>
  restRequest({ method: "DELETE", url: `${session.apiBaseUrl}/file-entries/${id}`, accessToken: session.accessToken });

export async function deleteItem(session: CloudSession, { id }: DeleteItemArgs): Promise<boolean> {
  let answer: RestAnswer;
  try {
    answer = await deleteRequest(session, id);
  } catch (error) {
    console.error("Cannot remove item", error);
    return false;
  }
  if (answer.status === 200) return true;
  console.error("Cannot remove item");
  if (answer.status === 401) throw new Error(UNAUTHENTICATED);
  return false;
}

// What an answer other than success says: its status and the service's message, if any.
function refusal(what: string, { status, data }: RestAnswer): Error {
  const message = get(data, "message");
  return new Error(`${what}: status ${status}${typeof message === "string" && message ? ` (${message})` : ""}`);
}

// Removes a file entry (and everything below a folder). Resolves "removed", or "gone"
// when the service has no entry of that id (404): either way the entry is no longer
// there. Rejects with "Unauthenticated" on 401, with the status and the service's
// message on any other answer, and with the host's text when the request fails.
export async function removeEntry(session: CloudSession, { id }: DeleteItemArgs): Promise<"removed" | "gone"> {
  const answer = await deleteRequest(session, id);
  if (answer.status === 200) return "removed";
  if (answer.status === 404) return "gone";
  if (answer.status === 401) throw new Error(UNAUTHENTICATED);
  throw refusal(`Cannot remove item ${id}`, answer);
}

export interface FindEntryArgs {
  // The folder to look in; 0 or null: the storage root.
  parentId: number | null;
  name: string;
  type: "file" | "folder";
}

// The id of the entry of that exact name and type directly in the folder, if there is
// one. The listing is narrowed by the name and read page by page to its end. Rejects
// like `removeEntry`.
export async function findEntry(session: CloudSession, { parentId, name, type }: FindEntryArgs): Promise<number | undefined> {
  for (let page = 1; ; page++) {
    const query = new URLSearchParams({
      perPage: "100",
      page: String(page),
      query: name,
      type,
      workspaceId: "0",
      parentIds: parentId ? String(parentId) : "",
    });
    const answer = await restRequest({
      method: "GET",
      url: `${session.apiBaseUrl}/drive/file-entries?${query}`,
      accessToken: session.accessToken,
    });
    if (answer.status === 401) throw new Error(UNAUTHENTICATED);
    const entries = get(answer.data, "data");
    if (answer.status !== 200 || !Array.isArray(entries)) throw refusal(`Cannot list folder ${parentId ?? 0}`, answer);
    const found = entries.find((entry) => get(entry, "name") === name && get(entry, "type") === type);
    if (found) return get(found, "id") as number;
    const lastPage = get(answer.data, "last_page");
    if (typeof lastPage !== "number" || page >= lastPage) return undefined;
  }
}
