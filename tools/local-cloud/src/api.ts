import type { IncomingMessage, ServerResponse } from 'node:http';
import { extname } from 'node:path';
import { HttpError, readJsonObject, sendJson, unauthenticated, validationError } from './http.js';
import { nameProblem } from './names.js';
import { type Entry, type Store, StoreError, type User } from './store.js';

export const SAME_NAME = 'Folder with same name already exists.';
export const BAD_CREDENTIALS = 'These credentials do not match our records.';

/** The address of the host as the client named it, for links in answers. */
export function origin(req: IncomingMessage): string {
  const host = req.headers.host ?? '';
  return /^[A-Za-z0-9.[\]:-]+$/.test(host) ? `https://${host}` : `https://localhost:${req.socket.localPort}`;
}

export function userJson(user: User, req: IncomingMessage) {
  return {
    id: user.id,
    username: user.username,
    email: user.email,
    display_name: user.displayName,
    avatar: `${origin(req)}/avatars/${encodeURIComponent(user.username)}.png`,
    created_at: user.createdAt,
  };
}

export function entryJson(store: Store, entry: Entry) {
  return {
    id: entry.id,
    name: entry.name,
    type: entry.type,
    parent_id: entry.parentId,
    path: store.idPath(entry),
    file_size: entry.size,
    extension: entry.type === 'file' ? extname(entry.name).slice(1) || null : null,
    created_at: entry.createdAt,
    updated_at: entry.updatedAt,
  };
}

/** The user of a valid "Bearer" token, or a 401. */
export function bearerUser(store: Store, req: IncomingMessage): User {
  const match = /^Bearer (\S+)$/.exec(req.headers.authorization ?? '');
  const user = match ? store.userForToken(match[1]) : undefined;
  if (!user) throw unauthenticated();
  return user;
}

function requiredText(body: Record<string, unknown>, field: string): string {
  const value = body[field];
  if (typeof value !== 'string' || value === '') throw validationError(field, `The ${field} field is required.`);
  return value;
}

export async function login(store: Store, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const body = await readJsonObject(req);
  // The client sends "email" for a login that looks like an address and "username" otherwise.
  const field = 'email' in body ? 'email' : 'username';
  const name = requiredText(body, field);
  const password = requiredText(body, 'password');
  const tokenName = requiredText(body, 'token_name');
  const user = field === 'email' ? store.userByEmail(name) : store.userByName(name);
  if (!user || !store.verifyPassword(user, password)) throw validationError(field, BAD_CREDENTIALS);
  const accessToken = store.issueToken(user, tokenName);
  sendJson(res, 200, { status: 'success', user: { ...userJson(user, req), access_token: accessToken } });
}

/** null or a positive whole number; anything else is a 422 for `field`. */
function parentIdOf(value: unknown, field: string): number | null {
  if (value === undefined || value === null) return null;
  if (typeof value === 'number' && Number.isSafeInteger(value) && value > 0) return value;
  throw validationError(field, `The ${field} must be a folder id or null.`);
}

export async function createFolder(store: Store, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const user = bearerUser(store, req);
  const body = await readJsonObject(req);
  const name = typeof body.name === 'string' ? body.name : '';
  const problem = body.name === undefined || name === '' ? 'The name field is required.' : nameProblem(name);
  if (problem) throw validationError('name', problem);
  const parentId = parentIdOf(body.parentId, 'parentId');
  try {
    const folder = store.createFolder(user.id, parentId, name);
    sendJson(res, 200, { status: 'success', folder: entryJson(store, folder) });
  } catch (err) {
    if (!(err instanceof StoreError)) throw err;
    if (err.code === 'not-found') throw validationError('parentId', 'The selected parent id is invalid.');
    throw validationError('name', err.code === 'name-taken' ? SAME_NAME : err.message);
  }
}

function wholeNumber(query: URLSearchParams, field: string, fallback: number, min: number, max: number): number {
  const text = query.get(field);
  if (text === null || text === '') return fallback;
  const value = /^\d{1,9}$/.test(text) ? Number(text) : NaN;
  if (!(value >= min && value <= max)) throw validationError(field, `The ${field} must be between ${min} and ${max}.`);
  return value;
}

function flag(query: URLSearchParams, field: string): boolean {
  const text = query.get(field);
  if (text === null || text === '' || text === 'false' || text === '0') return false;
  if (text === 'true' || text === '1') return true;
  throw validationError(field, `The ${field} field must be true or false.`);
}

/**
 * Entries below the folders named in `parentIds` (none: the root), in creation order, one
 * page at a time. Nothing here is ever trashed, starred or shared and there are no workspaces
 * besides the personal one (0), so asking for those finds nothing.
 */
export function listEntries(store: Store, req: IncomingMessage, res: ServerResponse, query: URLSearchParams): void {
  const user = bearerUser(store, req);
  const perPage = wholeNumber(query, 'perPage', 50, 1, 1000);
  const page = wholeNumber(query, 'page', 1, 1, 1e9);
  const idsText = query.get('parentIds') ?? '';
  const parentIds = idsText === '' ? [null] : idsText.split(',').map((t) => (/^\d{1,15}$/.test(t) ? Number(t) : NaN));
  if (parentIds.some((id) => id !== null && !(id > 0))) {
    throw validationError('parentIds', 'The parentIds must be folder ids separated by commas.');
  }
  const type = query.get('type') ?? '';
  const search = (query.get('query') ?? '').toLowerCase();
  const nothing =
    flag(query, 'deletedOnly') || flag(query, 'starredOnly') || flag(query, 'sharedOnly') ||
    !['', '0'].includes(query.get('workspaceId') ?? '');
  flag(query, 'recentOnly'); // accepted; everything here counts as recent

  const matching = nothing
    ? []
    : parentIds
        .flatMap((id) => (store.folder(user.id, id) === undefined ? [] : store.children(user.id, id)))
        .filter((e) => (type === '' || e.type === type) && e.name.toLowerCase().includes(search));
  const total = matching.length;
  const start = (page - 1) * perPage;
  const data = matching.slice(start, start + perPage).map((e) => entryJson(store, e));
  sendJson(res, 200, {
    data,
    current_page: page,
    per_page: perPage,
    total,
    last_page: Math.max(1, Math.ceil(total / perPage)),
    from: data.length ? start + 1 : null,
    to: data.length ? start + data.length : null,
  });
}

export function deleteEntry(store: Store, req: IncomingMessage, res: ServerResponse, idText: string): void {
  const user = bearerUser(store, req);
  const entry = /^\d{1,15}$/.test(idText) ? store.get(user.id, Number(idText)) : undefined;
  if (!entry) throw new HttpError(404, { message: 'No entry with that id.' });
  store.remove(entry);
  sendJson(res, 200, {});
}
