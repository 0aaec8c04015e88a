import { mkdirSync, readFileSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { createServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { createFolder, deleteEntry, listEntries, login } from './api.js';
import { checkUserSpec, control, isControlPath, type UserSpec } from './control.js';
import { applyFault, Faults } from './faults.js';
import { drain, HttpError, sendJson, sendText, splitTarget } from './http.js';
import { avatarPng, loginPage, loginSubmit } from './pages.js';
import { Store } from './store.js';
import { ensureTlsFiles } from './tls.js';
import { upload } from './upload.js';
import { DAV_ROOT, move } from './webdav.js';

export interface StartOptions {
  /** Keeps certificates, records and stored files; made when missing. */
  stateDir: string;
  /** 0 picks a free port. Default 8443. */
  port?: number;
  /** Users to create (or update) before the first request. */
  users?: UserSpec[];
  /** Receives one line per request; silent when absent. */
  log?: (line: string) => void;
}

export interface RunningServer {
  port: number;
  /** https://localhost:<port> */
  url: string;
  caFile: string;
  stateDir: string;
  close(): Promise<void>;
}

const davPattern = new RegExp(`^${DAV_ROOT.replace(/\./g, '\\.')}(/.*)?$`);

type Handler = (req: IncomingMessage, res: ServerResponse, match: RegExpExecArray, query: URLSearchParams) =>
  Promise<void> | void;

export async function startServer(options: StartOptions): Promise<RunningServer> {
  const stateDir = resolve(options.stateDir);
  mkdirSync(stateDir, { recursive: true });
  const tls = ensureTlsFiles(stateDir);
  const store = new Store(stateDir);
  for (const spec of options.users ?? []) store.upsertUser(checkUserSpec({ ...spec }));
  const faults = new Faults();

  const routes: [RegExp, Record<string, Handler>][] = [
    [/^\/api\/v1\/auth\/login$/, { POST: (req, res) => login(store, req, res) }],
    [/^\/api\/v1\/folders$/, { POST: (req, res) => createFolder(store, req, res) }],
    [/^\/api\/v1\/drive\/file-entries$/, { GET: (req, res, _m, query) => listEntries(store, req, res, query) }],
    [/^\/api\/v1\/file-entries\/([^/]+)$/, { DELETE: (req, res, m) => deleteEntry(store, req, res, m[1]) }],
    [/^\/api\/v1\/uploads-json$/, { POST: (req, res) => upload(store, req, res) }],
    [davPattern, { MOVE: (req, res, m) => move(store, req, res, m[1] ?? '/') }],
    [/^\/login$/, { GET: (_req, res) => loginPage(res), POST: (req, res) => loginSubmit(store, req, res) }],
    [
      /^\/avatars\/([^/]{1,255})\.png$/,
      { GET: (_req, res, m) => sendText(res, 200, 'image/png', avatarPng(m[1]), { 'Cache-Control': 'max-age=3600' }) },
    ],
    [/^\/$/, { GET: (_req, res) => (res.writeHead(302, { Location: '/login', 'Content-Length': 0 }), res.end()) }],
  ];

  async function route(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const method = req.method ?? 'GET';
    const { path, query } = splitTarget(req.url ?? '/');
    if (isControlPath(path)) {
      return control(store, faults, req, res, path, query);
    }
    const fault = faults.take(method, path);
    if (fault) return applyFault(fault, req, res);
    for (const [pattern, handlers] of routes) {
      const match = pattern.exec(path);
      if (!match) continue;
      const handler = handlers[method];
      if (handler) return handler(req, res, match, query);
      // The WebDAV tree exists but only MOVE is served here.
      if (pattern === davPattern) throw new HttpError(501, { message: `${method} is not supported here.` });
      throw new HttpError(405, { message: 'Method not allowed.' }, { Allow: Object.keys(handlers).join(', ') });
    }
    throw new HttpError(404, { message: 'Not found.' });
  }

  const server = createServer(
    { key: readFileSync(tls.keyFile), cert: readFileSync(tls.certFile) },
    (req, res) => {
      res.on('finish', () => {
        options.log?.(`${req.method} ${req.url} ${res.statusCode}`);
        const { path } = splitTarget(req.url ?? '/');
        if (!isControlPath(path)) faults.answered(req.method ?? 'GET', path, res.statusCode);
      });
      route(req, res).catch(async (err: unknown) => {
        if (res.headersSent) return void res.destroy();
        const known = err instanceof HttpError ? err : undefined;
        if (!known) options.log?.(`error: ${(err as Error)?.stack ?? String(err)}`);
        // The rest of the body is read first, so the client gets the answer and not a reset.
        await drain(req);
        if (!known) sendJson(res, 500, { message: 'Server Error' });
        else if (typeof known.body === 'string') sendText(res, known.status, 'text/plain', known.body, known.headers);
        else sendJson(res, known.status, known.body, known.headers);
      });
    },
  );

  const port = await new Promise<number>((done, fail) => {
    server.once('error', (err) => {
      store.close();
      fail(err);
    });
    server.listen(options.port ?? 8443, '127.0.0.1', () => done((server.address() as AddressInfo).port));
  });

  return {
    port,
    url: `https://localhost:${port}`,
    caFile: tls.caFile,
    stateDir,
    close: () =>
      new Promise<void>((done) => {
        server.close(() => {
          store.close();
          done();
        });
        server.closeAllConnections();
      }),
  };
}
