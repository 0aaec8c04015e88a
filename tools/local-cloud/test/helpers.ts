import { randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect } from 'node:tls';
import { type RunningServer, startServer } from '../src/server.js';

export interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  raw: Buffer;
  text: string;
  json: any;
}

export interface Call {
  method?: string;
  headers?: Record<string, string>;
  /** A JSON value to send (sets the content type). */
  json?: unknown;
  /** Raw body; an array is sent piece by piece with chunked transfer coding. */
  body?: string | Buffer | Buffer[];
}

export interface Cloud {
  server: RunningServer;
  /** Folder that holds the state folder and nothing else: nothing may appear beside it. */
  sandbox: string;
  ca: Buffer;
  call(path: string, call?: Call): Promise<Answer>;
  control(method: string, path: string, json?: unknown): Promise<Answer>;
  signIn(username?: string, password?: string): Promise<string>;
  restart(): Promise<void>;
  stop(): Promise<void>;
}

export const USER = { username: 'alice', password: 'alice-password', email: 'Alice@Example.com' };

/** Starts a server on an ephemeral port with a fresh state folder and the user alice. */
export async function startCloud(): Promise<Cloud> {
  const sandbox = mkdtempSync(join(tmpdir(), 'local-cloud-test-'));
  const stateDir = join(sandbox, 'state');
  let server = await startServer({ stateDir, port: 0, users: [USER] });
  const ca = readFileSync(server.caFile);

  const cloud: Cloud = {
    get server() {
      return server;
    },
    sandbox,
    ca,
    call: (path, call = {}) => send(server.port, ca, path, call),
    control: (method, path, json) => send(server.port, ca, `/__control${path}`, { method, json }),
    async signIn(username = USER.username, password = USER.password) {
      const answer = await cloud.call('/api/v1/auth/login', {
        method: 'POST',
        json: { username, password, token_name: `linux${username}` },
      });
      if (answer.status !== 200) throw new Error(`sign-in failed: ${answer.status} ${answer.text}`);
      return answer.json.user.access_token as string;
    },
    async restart() {
      const port = server.port;
      await server.close();
      server = await startServer({ stateDir, port });
    },
    async stop() {
      await server.close();
      rmSync(sandbox, { recursive: true, force: true });
    },
  };
  return cloud;
}

function send(port: number, ca: Buffer, path: string, call: Call): Promise<Answer> {
  // Connects to 127.0.0.1 but names the host as the client does.
  const headers: Record<string, string> = { Host: `localhost:${port}`, ...call.headers };
  let body = call.body;
  if (call.json !== undefined) {
    body = JSON.stringify(call.json);
    headers['Content-Type'] ??= 'application/json';
  }
  return new Promise((resolve, reject) => {
    const req = httpsRequest(
      { host: '127.0.0.1', servername: 'localhost', port, ca, path, method: call.method ?? 'GET', headers, agent: false },
      (res) => {
        const chunks: Buffer[] = [];
        res.on('data', (c: Buffer) => chunks.push(c));
        res.on('end', () => {
          const raw = Buffer.concat(chunks);
          const text = raw.toString('utf8');
          let json: unknown;
          try {
            json = text ? JSON.parse(text) : undefined;
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode!, headers: res.headers, raw, text, json });
        });
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    if (Array.isArray(body)) {
      for (const piece of body) req.write(piece);
      req.end();
    } else {
      req.end(body);
    }
  });
}

/**
 * Writes raw bytes on a TLS connection and collects what comes back until the server closes
 * it. With `hangUp` the client closes its side right after writing, as a crashed client would.
 */
export function sendRaw(cloud: Cloud, bytes: Buffer, hangUp = false): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', servername: 'localhost', port: cloud.server.port, ca: cloud.ca }, () => {
      socket.write(bytes, () => {
        if (hangUp) socket.destroy();
      });
    });
    const chunks: Buffer[] = [];
    socket.on('data', (c: Buffer) => chunks.push(c));
    socket.on('close', () => resolve(Buffer.concat(chunks).toString('utf8')));
    socket.on('error', (err) => (hangUp ? undefined : reject(err)));
  });
}

/** A boundary of the client's form: four 64-bit numbers in hex, joined by "-". */
export function clientBoundary(): string {
  return Array.from({ length: 4 }, () => randomBytes(8).toString('hex')).join('-');
}

/** The multipart body exactly as the client lays it out, including its escaping of the file name. */
export function clientForm(boundary: string, parentId: string, relativePath: string, filename: string, content: Buffer): Buffer {
  const escaped = filename.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\r/g, '\\\r').replace(/\n/g, '\\\n');
  return Buffer.concat([
    Buffer.from(
      `--${boundary}\r\nContent-Disposition: form-data; name="parentId"\r\n\r\n${parentId}\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="relativePath"\r\n\r\n${relativePath}\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${escaped}"\r\n` +
        'Content-Type: application/octet-stream\r\n\r\n',
    ),
    content,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
}

/** Splits a buffer into pieces of at most `size` bytes, as the client streams a file. */
export function pieces(data: Buffer, size: number): Buffer[] {
  const out: Buffer[] = [];
  for (let i = 0; i < data.length; i += size) out.push(data.subarray(i, i + size));
  return out;
}

export async function uploadForm(cloud: Cloud, token: string, form: Buffer, boundary: string): Promise<Answer> {
  return cloud.call('/api/v1/uploads-json', {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      Accept: 'application/json',
      'Content-Type': `multipart/form-data; boundary=${boundary}`,
    },
    body: pieces(form, 4096),
  });
}

export async function upload(
  cloud: Cloud,
  token: string,
  parentId: number | null,
  relativePath: string,
  filename: string,
  content: Buffer | string,
): Promise<Answer> {
  const boundary = clientBoundary();
  const form = clientForm(boundary, String(parentId), relativePath, filename, Buffer.from(content));
  return uploadForm(cloud, token, form, boundary);
}

export async function createFolder(cloud: Cloud, token: string, name: string, parentId: number | null): Promise<number> {
  const answer = await cloud.call('/api/v1/folders', {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, Accept: 'application/json' },
    json: { name, parentId },
  });
  if (answer.status !== 200) throw new Error(`folder ${name}: ${answer.status} ${answer.text}`);
  return answer.json.folder.id;
}

/** Every path below `dir`, relative to it, sorted. */
export function listTree(dir: string): string[] {
  return (readdirSync(dir, { recursive: true }) as string[]).sort();
}

/** Polls until `check` stops throwing; for effects the server finishes after answering. */
export async function eventually(check: () => void, tries = 100): Promise<void> {
  for (let i = 1; ; i++) {
    try {
      return check();
    } catch (err) {
      if (i >= tries) throw err;
      await new Promise((r) => setTimeout(r, 20));
    }
  }
}

/** The client's folder listing query. */
export function listingQuery(parentId: number | null, perPage = 100): string {
  return (
    `perPage=${perPage}&deletedOnly=false&starredOnly=false&recentOnly=false&sharedOnly=false` +
    `&query=&type=folder&workspaceId=0&parentIds=${parentId ?? ''}`
  );
}
