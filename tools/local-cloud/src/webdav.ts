import type { IncomingMessage, ServerResponse } from 'node:http';
import { HttpError } from './http.js';
import { nameProblem } from './names.js';
import { type Entry, type Store, StoreError, type User } from './store.js';

export const DAV_ROOT = '/remote.php/dav/files';

function davError(status: number, message: string, headers: Record<string, string> = {}): HttpError {
  const text = message.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const xml =
    '<?xml version="1.0" encoding="utf-8"?>\n' +
    `<d:error xmlns:d="DAV:" xmlns:q="urn:quillsafe:local-cloud"><q:message>${text}</q:message></d:error>\n`;
  return new HttpError(status, xml, { 'Content-Type': 'application/xml; charset=utf-8', ...headers });
}

/** Basic credentials: login name and a valid access token of that user. */
function basicUser(store: Store, req: IncomingMessage): User {
  const match = /^Basic ([A-Za-z0-9+/]+={0,2})$/i.exec(req.headers.authorization ?? '');
  let user: User | undefined;
  if (match) {
    // The client encodes one byte per character.
    const pair = Buffer.from(match[1], 'base64').toString('latin1');
    const colon = pair.indexOf(':');
    const candidate = colon < 0 ? undefined : store.userForToken(pair.slice(colon + 1));
    if (candidate && candidate.username === pair.slice(0, colon)) user = candidate;
  }
  if (!user) {
    throw davError(401, 'Valid Basic credentials (login name and access token) are required.', {
      'WWW-Authenticate': 'Basic realm="Quillsafe local cloud", charset="UTF-8"',
    });
  }
  return user;
}

/** "/login/a/b%20c" → ["login", "a", "b c"]; null when a component is not a usable name. */
function decodePath(raw: string): string[] | null {
  if (!raw.startsWith('/')) return null;
  const parts = raw.slice(1).split('/');
  if (parts.length > 1 && parts[parts.length - 1] === '') parts.pop(); // a folder may be named with a trailing slash
  const names: string[] = [];
  for (const part of parts) {
    let name: string;
    try {
      name = decodeURIComponent(part);
    } catch {
      return null;
    }
    if (nameProblem(name)) return null;
    names.push(name);
  }
  return names;
}

/**
 * The folder that a remote path's first name stands for. The client names a backup
 * "/<login>/<backup folder name>/…", while it creates that folder one level down, inside the
 * computer's folder in the root. So the name is looked up among the folders inside the root's
 * folders first (the oldest wins when several computers hold one of that name), then among
 * the root's own folders.
 */
function backupFolder(store: Store, ownerId: number, name: string): Entry | undefined {
  let found: Entry | undefined;
  for (const top of store.children(ownerId, null)) {
    if (top.type !== 'folder') continue;
    const candidate = store.child(ownerId, top.id, name);
    if (candidate?.type === 'folder' && (!found || candidate.id < found.id)) found = candidate;
  }
  if (found) return found;
  const direct = store.child(ownerId, null, name);
  return direct?.type === 'folder' ? direct : undefined;
}

/** Resolves [login, backup, ...names, last] to the folder holding `last`. */
function locate(store: Store, user: User, names: string[]): { parent: Entry; name: string } | undefined {
  let parent = backupFolder(store, user.id, names[1]);
  for (const name of names.slice(2, -1)) {
    const next = parent && store.child(user.id, parent.id, name);
    parent = next?.type === 'folder' ? next : undefined;
  }
  return parent && { parent, name: names[names.length - 1] };
}

/** Names of a path below the DAV root that the user may move: own, and below a backup folder. */
function movableNames(user: User, raw: string, what: string): string[] {
  const names = decodePath(raw);
  if (!names) throw davError(400, `The ${what} path is not valid.`);
  if (names[0] !== user.username) throw davError(403, `The ${what} lies outside your files.`);
  if (names.length < 3) throw davError(403, `The ${what} must lie inside a backup folder.`);
  return names;
}

/** The path of the Destination header below the DAV root; it must point at this server. */
function destinationPath(req: IncomingMessage): string {
  const header = req.headers.destination;
  if (typeof header !== 'string' || header === '') throw davError(400, 'The Destination header is missing.');
  // Parsed by hand: a URL parser would turn the backslashes that names may hold into slashes.
  const match = /^https?:\/\/([^/?#]+)(\/[^?#]*)?(?:\?[^#]*)?(?:#.*)?$/i.exec(header);
  if (!match) throw davError(400, 'The Destination header is not an absolute URL.');
  const withPort = (host: string) => (/:\d+$/.test(host) ? host : `${host}:443`).toLowerCase();
  const path = match[2] ?? '/';
  if (withPort(match[1]) !== withPort(req.headers.host ?? '') || !path.startsWith(`${DAV_ROOT}/`)) {
    throw davError(502, 'The Destination lies on another server or outside the WebDAV root.');
  }
  return path.slice(DAV_ROOT.length);
}

/**
 * MOVE of a file or folder (with everything below it). 201 for a new target, 204 when it
 * replaced one; without an Overwrite header an existing target is replaced, as WebDAV says.
 */
export function move(store: Store, req: IncomingMessage, res: ServerResponse, rawPath: string): void {
  const user = basicUser(store, req);
  const from = movableNames(user, rawPath, 'source');
  const to = movableNames(user, destinationPath(req), 'destination');
  const overwriteHeader = String(req.headers.overwrite ?? 'T').toUpperCase();
  if (overwriteHeader !== 'T' && overwriteHeader !== 'F') throw davError(400, 'Overwrite must be T or F.');
  const depth = req.headers.depth;
  if (depth !== undefined && String(depth).toLowerCase() !== 'infinity') {
    throw davError(400, 'MOVE takes Depth: infinity only.');
  }

  const source = locate(store, user, from);
  const entry = source && store.child(user.id, source.parent.id, source.name);
  if (!entry) throw davError(404, 'The source does not exist.');
  const target = locate(store, user, to);
  if (!target) throw davError(409, 'The folder of the destination does not exist.');
  if (target.parent.id === entry.parentId && target.name === entry.name) {
    throw davError(403, 'The source and the destination are the same.');
  }
  try {
    const { replaced } = store.move(entry, target.parent.id, target.name, overwriteHeader === 'T');
    res.writeHead(replaced ? 204 : 201, replaced ? {} : { 'Content-Length': 0 });
    res.end();
  } catch (err) {
    if (!(err instanceof StoreError)) throw err;
    throw davError(err.code === 'name-taken' ? 412 : 409, err.message);
  }
}
