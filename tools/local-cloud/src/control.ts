import type { IncomingMessage, ServerResponse } from 'node:http';
import { userJson } from './api.js';
import type { Faults } from './faults.js';
import { HttpError, isLoopback, readJsonObject, sendJson } from './http.js';
import { USERNAME_PATTERN } from './names.js';
import type { Store } from './store.js';

export const CONTROL_ROOT = '/__control';

export const isControlPath = (path: string) => path === CONTROL_ROOT || path.startsWith(`${CONTROL_ROOT}/`);

export interface UserSpec {
  username: string;
  password: string;
  email?: string;
  displayName?: string;
}

/** Checks a user description (control interface or command line); 400 when it is not usable. */
export function checkUserSpec(spec: Record<string, unknown>): UserSpec {
  const bad = (message: string) => new HttpError(400, { message });
  const { username, password, email, displayName } = spec;
  if (typeof username !== 'string' || !USERNAME_PATTERN.test(username)) {
    throw bad('"username" must be 1 to 64 letters, digits, ".", "_" or "-", starting with a letter or digit.');
  }
  if (typeof password !== 'string' || password === '') throw bad('"password" must be a non-empty text.');
  if (email !== undefined && (typeof email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(email))) {
    throw bad('"email" must be an e-mail address.');
  }
  if (displayName !== undefined && (typeof displayName !== 'string' || displayName === '')) {
    throw bad('"display_name" must be a non-empty text.');
  }
  return { username, password, ...(email !== undefined && { email }), ...(displayName !== undefined && { displayName }) };
}

/**
 * The test interface: users, token expiry, armed failures, the stored tree and reset.
 * Answers only requests that come from this machine.
 */
export async function control(
  store: Store,
  faults: Faults,
  req: IncomingMessage,
  res: ServerResponse,
  path: string,
  query: URLSearchParams,
): Promise<void> {
  if (!isLoopback(req.socket.remoteAddress)) {
    throw new HttpError(403, { message: 'The control interface answers only on loopback.' });
  }
  const route = `${req.method} ${path.slice(CONTROL_ROOT.length)}`;
  const expire = /^POST \/users\/([^/]+)\/expire-tokens$/.exec(route);

  if (route === 'GET /health') {
    sendJson(res, 200, { ok: true });
  } else if (route === 'POST /users') {
    const body = await readJsonObject(req);
    const { user, created } = store.upsertUser(checkUserSpec({ ...body, displayName: body.display_name }));
    sendJson(res, created ? 201 : 200, { user: userJson(user, req) });
  } else if (expire) {
    const user = store.userByName(expire[1]);
    if (!user) throw new HttpError(404, { message: 'No such user.' });
    sendJson(res, 200, { expired: store.expireTokens(user) });
  } else if (route === 'GET /faults') {
    sendJson(res, 200, { faults: faults.list() });
  } else if (route === 'POST /faults') {
    sendJson(res, 201, { fault: faults.add(await readJsonObject(req)) });
  } else if (route === 'DELETE /faults') {
    faults.clear();
    sendJson(res, 200, {});
  } else if (route === 'GET /tree') {
    const only = query.get('user');
    const users = store.listUsers().filter((u) => only === null || u.username === only);
    if (only !== null && users.length === 0) throw new HttpError(404, { message: 'No such user.' });
    sendJson(res, 200, { users: users.map((u) => ({ username: u.username, tree: store.tree(u.id) })) });
  } else if (route === 'POST /reset') {
    faults.clear();
    store.reset();
    sendJson(res, 200, {});
  } else {
    throw new HttpError(404, { message: 'No such control endpoint.' });
  }
}
