import busboy from 'busboy';
import { createHash, randomUUID } from 'node:crypto';
import { createWriteStream, rmSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { join } from 'node:path';
import { Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { bearerUser, entryJson } from './api.js';
import { HttpError, sendJson, validationError } from './http.js';
import { nameProblem, splitNamePath } from './names.js';
import { type Store, StoreError } from './store.js';

interface Received {
  fields: Map<string, string>;
  file?: { filename: string; tmpFile: string; size: number; sha256: string };
}

const malformed = (message: string) => new HttpError(400, { message });

/**
 * Reads the form into memory (text parts) and a temporary file (the file part), hashing the
 * file on the way. The body may come chunked or with a length. Fails with 400 when the form
 * is broken or cut short; the temporary file is then removed again.
 */
async function receiveForm(store: Store, req: IncomingMessage): Promise<Received> {
  const type = (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'multipart/form-data') {
    throw new HttpError(415, { message: 'The request body must be multipart/form-data.' });
  }
  let parser: busboy.Busboy;
  try {
    parser = busboy({
      headers: req.headers,
      defParamCharset: 'utf8',
      preservePath: true,
      limits: { fields: 8, files: 1, parts: 9, fieldSize: 64 * 1024 },
    });
  } catch (err) {
    throw malformed(`The multipart form cannot be read: ${(err as Error).message}.`);
  }

  const received: Received = { fields: new Map() };
  let problem: HttpError | undefined;
  let tmpFile: string | undefined;
  let fileDone: Promise<void> = Promise.resolve();
  // The temporary file's stream opens its file asynchronously; a form that fails early must wait
  // for it to close, or the file would be created after it was removed and stay behind.
  let fileClosed: Promise<void> = Promise.resolve();

  parser.on('field', (name, value, info) => {
    if (info.valueTruncated) problem ??= validationError(name, `The ${name} part is too long.`);
    else if (received.fields.has(name)) problem ??= validationError(name, `The ${name} part is given twice.`);
    else received.fields.set(name, value);
  });
  parser.on('file', (name, stream, info) => {
    if (name !== 'file') {
      problem ??= validationError(name, `Unexpected file part "${name}".`);
      stream.resume();
      return;
    }
    const file = join(store.tmpDir, randomUUID());
    tmpFile = file;
    const hash = createHash('sha256');
    let size = 0;
    const measure = new Transform({
      transform(chunk: Buffer, _enc, done) {
        hash.update(chunk);
        size += chunk.length;
        done(null, chunk);
      },
    });
    const out = createWriteStream(file, { flags: 'wx' });
    fileClosed = new Promise((resolve) => out.once('close', () => resolve()));
    fileDone = pipeline(stream, measure, out).then(() => {
      received.file = { filename: info.filename ?? '', tmpFile: file, size, sha256: hash.digest('hex') };
    });
  });
  parser.on('filesLimit', () => (problem ??= validationError('file', 'Only one file part is allowed.')));
  parser.on('fieldsLimit', () => (problem ??= malformed('The form has too many parts.')));
  parser.on('partsLimit', () => (problem ??= malformed('The form has too many parts.')));

  try {
    await new Promise<void>((resolve, reject) => {
      parser.on('close', resolve);
      parser.on('error', (err: Error) => reject(malformed(`The multipart form is malformed: ${err.message}.`)));
      // A client that goes away mid-body never ends the form.
      req.on('close', () => {
        if (!req.complete) {
          const err = malformed('The request ended early.');
          parser.destroy(err);
          reject(err);
        }
      });
      req.pipe(parser);
    });
    await fileDone;
    if (problem) throw problem;
    return received;
  } catch (err) {
    req.unpipe(parser);
    await fileDone.catch(() => undefined);
    await fileClosed;
    if (tmpFile) rmSync(tmpFile, { force: true });
    throw err;
  }
}

/**
 * POST /uploads-json: text parts `parentId` ("null" for the root) and `relativePath` ("" or
 * "/folders/.../name"), file part `file`. Folders named in relativePath are made below the
 * parent as needed; a file of the same name there is replaced.
 */
export async function upload(store: Store, req: IncomingMessage, res: ServerResponse): Promise<void> {
  const user = bearerUser(store, req);
  const { fields, file } = await receiveForm(store, req);
  try {
    const parentText = fields.get('parentId');
    const relativePath = fields.get('relativePath');
    if (parentText === undefined) throw validationError('parentId', 'The parentId part is required.');
    if (relativePath === undefined) throw validationError('relativePath', 'The relativePath part is required.');
    if (!file) throw validationError('file', 'The file part is required.');

    const parentId = parentText === 'null' ? null : /^[1-9]\d{0,14}$/.test(parentText) ? Number(parentText) : NaN;
    if (Number.isNaN(parentId) || store.folder(user.id, parentId) === undefined) {
      throw validationError('parentId', 'The selected parent id is invalid.');
    }
    const nameIssue = nameProblem(file.filename);
    if (nameIssue) throw validationError('file', `The file name is not usable: ${nameIssue}`);
    let folders: string[] = [];
    if (relativePath !== '') {
      const split = splitNamePath(relativePath);
      if ('problem' in split) throw validationError('relativePath', split.problem);
      const last = split.names.pop();
      if (last !== file.filename) {
        throw validationError('relativePath', 'The relativePath must end with the name of the file.');
      }
      folders = split.names;
    }

    const folder = store.ensureFolders(user.id, parentId, folders);
    const entry = store.placeFile(user.id, folder?.id ?? null, file.filename, file);
    sendJson(res, 200, { status: 'success', fileEntry: entryJson(store, entry) });
  } catch (err) {
    if (file) rmSync(file.tmpFile, { force: true });
    if (err instanceof StoreError) throw validationError(err.code === 'not-folder' ? 'relativePath' : 'file', err.message);
    throw err;
  }
}
