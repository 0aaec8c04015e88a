import { requestOnce } from "../../framework/http";

// WebDAV MOVE of a remote file or folder. The request leaves through the host's HTTP
// service (https only), so the page keeps its web security.

export interface WebDavAccount {
  username: string;
  password: string;
}

export interface MoveArgs {
  // Remote path texts: "/" + login name + "/" + backup folder name + the path below it.
  from: string;
  to: string;
}

// Slashes (and a pair of backslashes) stay; every other character is encoded as a URI
// component.
export function encodeRemotePath(path: string): string {
  return path
    .split(/(\/|\\\\)/)
    .map((part) => (part === "/" || part === "\\\\" ? part : encodeURIComponent(part)))
    .join("");
}

export function davUrl(root: string, path: string): string {
  const tail = encodeRemotePath(path).replace(/^\/+/, "").replace(/\/+$/, "/");
  return `${root.replace(/\/+$/, "")}/${tail}`;
}

function base64OfBytes(bytes: Iterable<number>): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// "login:token", one byte per character; a text with characters beyond ISO-8859-1
// has no such form and goes as UTF-8 instead.
export function basicCredential(username: string, password: string): string {
  const text = `${username}:${password}`;
  const latin1 = [...text].every((c) => c.charCodeAt(0) <= 0xff && c.length === 1);
  const bytes = latin1 ? [...text].map((c) => c.charCodeAt(0)) : new TextEncoder().encode(text);
  return `Basic ${base64OfBytes(bytes)}`;
}

const reasons: Readonly<Record<number, string>> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  409: "Conflict",
  412: "Precondition Failed",
  415: "Unsupported Media Type",
  422: "Unprocessable Entity",
  423: "Locked",
  500: "Internal Server Error",
  501: "Not Implemented",
  502: "Bad Gateway",
  503: "Service Unavailable",
  507: "Insufficient Storage",
};

// A MOVE the service refused, with its status: callers tell a source that is missing
// (404) or a target folder that is missing (409) from other refusals.
export class MoveRefused extends Error {
  constructor(readonly status: number, statusText: string) {
    const reason = reasons[status] ?? statusText;
    super(`Invalid response: ${status}${reason ? ` ${reason}` : ""}`);
  }
}

// Resolves true when the service took the move (status below 400); rejects with
// `MoveRefused` otherwise, and with the host's text when the request fails. The request
// carries the credential and the destination only: no Overwrite or Depth header, so
// the service's defaults apply.
export async function moveItem(root: string, account: WebDavAccount, { from, to }: MoveArgs): Promise<true> {
  const answer = await requestOnce({
    method: "MOVE",
    url: davUrl(root, from),
    headers: { Authorization: basicCredential(account.username, account.password), Destination: davUrl(root, to) },
  });
  if (answer.status >= 400) throw new MoveRefused(answer.status, answer.statusText ?? "");
  return true;
}
