import { createHash } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { crc32, deflateSync } from 'node:zlib';
import { BAD_CREDENTIALS } from './api.js';
import { readBody, sendText } from './http.js';
import type { Store } from './store.js';

const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function page(title: string, body: string): string {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{font-family:sans-serif;max-width:22rem;margin:4rem auto}label,input,button{display:block;width:100%;margin:.3rem 0}.error{color:#b00}</style>
</head><body><h1>Quillsafe Cloud</h1>${body}</body></html>
`;
}

function form(message = ''): string {
  return page(
    'Sign in',
    `${message && `<p class="error">${escapeHtml(message)}</p>`}
<form method="post" action="/login">
<label>User name or e-mail <input name="login" autocomplete="username" required></label>
<label>Password <input name="password" type="password" autocomplete="current-password" required></label>
<button type="submit">Sign in</button>
</form>`,
  );
}

export function loginPage(res: ServerResponse): void {
  sendText(res, 200, 'text/html; charset=utf-8', form());
}

/** The page's form: signs in by user name or e-mail and greets the user; no session is kept. */
export async function loginSubmit(store: Store, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const fields = new URLSearchParams((await readBody(req, 64 * 1024)).toString('utf8'));
  const login = fields.get('login') ?? '';
  const user = login.includes('@') ? store.userByEmail(login) : store.userByName(login);
  if (!user || !store.verifyPassword(user, fields.get('password') ?? '')) {
    sendText(res, 422, 'text/html; charset=utf-8', form(BAD_CREDENTIALS));
    return;
  }
  sendText(res, 200, 'text/html; charset=utf-8', page('Signed in', `<p>Signed in as ${escapeHtml(user.displayName)}.</p>`));
}

function chunk(type: string, data: Buffer): Buffer {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

/** A 32×32 PNG in one colour taken from the name, so each account looks a little different. */
export function avatarPng(name: string): Buffer {
  const [r, g, b] = createHash('sha256').update(name).digest();
  const size = 32;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits per sample, RGB, no interlace
  const row = Buffer.alloc(1 + size * 3); // filter byte 0, then the pixels
  for (let x = 0; x < size; x++) row.set([r, g, b], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
