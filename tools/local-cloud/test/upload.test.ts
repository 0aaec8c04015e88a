import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { connect } from 'node:tls';
import {
  clientBoundary, clientForm, type Cloud, createFolder, eventually, listTree, sendRaw, startCloud, upload, uploadForm,
} from './helpers.js';

const sha256 = (data: Buffer) => createHash('sha256').update(data).digest('hex');

/** A form with any parts, for the malformed cases; `[name, value, filename?]`. */
function form(boundary: string, parts: [string, string, string?][], closed = true): Buffer {
  const text = parts
    .map(([name, value, filename]) =>
      `--${boundary}\r\nContent-Disposition: form-data; name="${name}"` +
      (filename === undefined ? '' : `; filename="${filename}"\r\nContent-Type: application/octet-stream`) +
      `\r\n\r\n${value}\r\n`,
    )
    .join('');
  return Buffer.from(closed ? `${text}--${boundary}--\r\n` : text);
}

/** One request as raw bytes: headers like the client's, the body in one chunk. */
function rawUpload(token: string, contentType: string, body: Buffer, { finish = true } = {}): Buffer {
  return Buffer.concat([
    Buffer.from(
      'POST /api/v1/uploads-json HTTP/1.1\r\nhost: localhost\r\nconnection: close\r\n' +
        `authorization: Bearer ${token}\r\naccept: application/json\r\ncontent-type: ${contentType}\r\n` +
        `transfer-encoding: chunked\r\n\r\n${body.length.toString(16)}\r\n`,
    ),
    body,
    Buffer.from(finish ? '\r\n0\r\n\r\n' : ''),
  ]);
}

describe('uploads', () => {
  let cloud: Cloud;
  let token: string;
  let backup: number;
  const filesDir = () => join(cloud.server.stateDir, 'files/alice');
  const tree = async () => (await cloud.control('GET', '/tree?user=alice')).json.users[0].tree;

  before(async () => {
    cloud = await startCloud();
    token = await cloud.signIn();
    backup = await createFolder(cloud, token, 'Docs', await createFolder(cloud, token, "Alice's Linux", null));
  });
  after(() => cloud.stop());

  it('stores a chunked upload with a non-ASCII name in the folders of its relative path', async () => {
    const name = 'Zürich – 日本 ✓.bin';
    const content = randomBytes(300 * 1024 + 17);
    const answer = await upload(cloud, token, backup, `/Fotos/Été/${name}`, name, content);
    assert.equal(answer.status, 200);
    const entry = answer.json.fileEntry;
    assert.equal(entry.name, name);
    assert.equal(entry.file_size, content.length);
    assert.deepEqual(readFileSync(join(filesDir(), "Alice's Linux/Docs/Fotos/Été", name)), content);

    // A second file in the same folders reuses them; one right in the backup folder needs none.
    const second = await upload(cloud, token, backup, '/Fotos/Été/second.txt', 'second.txt', 'two');
    assert.equal(second.json.fileEntry.parent_id, entry.parent_id);
    const top = await upload(cloud, token, backup, '', 'top.txt', '');
    assert.equal(top.json.fileEntry.parent_id, backup);
    const root = await upload(cloud, token, null, '', 'in-root.txt', 'r');
    assert.equal(root.json.fileEntry.parent_id, null);

    const docs = (await tree())[0].children[0];
    assert.equal(docs.name, 'Docs');
    assert.deepEqual(
      docs.children.map((c: { name: string }) => c.name),
      ['Fotos', 'top.txt'],
    );
    const ete = docs.children[0].children[0];
    assert.equal(ete.name, 'Été');
    assert.deepEqual(ete.children, [
      { id: entry.id, name, type: 'file', size: content.length, sha256: sha256(content) },
      { id: second.json.fileEntry.id, name: 'second.txt', type: 'file', size: 3, sha256: sha256(Buffer.from('two')) },
    ]);
  });

  it('takes the file name the way the client escapes it', async () => {
    const name = 'say "hi" \\ bye.txt';
    const answer = await upload(cloud, token, backup, `/${name}`, name, 'quoted');
    assert.equal(answer.status, 200);
    assert.equal(answer.json.fileEntry.name, name);
    assert.equal(readFileSync(join(filesDir(), "Alice's Linux/Docs", name), 'utf8'), 'quoted');
  });

  it('replaces a file of the same name with a new entry', async () => {
    const first = await upload(cloud, token, backup, '/again.txt', 'again.txt', 'old');
    const second = await upload(cloud, token, backup, '/again.txt', 'again.txt', 'new');
    assert.equal(second.status, 200);
    assert.notEqual(second.json.fileEntry.id, first.json.fileEntry.id);
    assert.equal(readFileSync(join(filesDir(), "Alice's Linux/Docs/again.txt"), 'utf8'), 'new');
    const del = await cloud.call(`/api/v1/file-entries/${first.json.fileEntry.id}`, {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${token}` },
    });
    assert.equal(del.status, 404);
  });

  it('refuses broken or unusable forms and writes nothing', async () => {
    const file = (await upload(cloud, token, backup, '', 'a-file.txt', 'f')).json.fileEntry.id;
    await createFolder(cloud, token, 'taken.txt', backup);
    const before = listTree(filesDir());
    const b = clientBoundary();
    const good = (parentId: string, relativePath: string, filename: string) =>
      clientForm(b, parentId, relativePath, filename, Buffer.from('evil'));
    const cases: [string, Buffer, number, string?][] = [
      ['no parentId', form(b, [['relativePath', ''], ['file', 'x', 'x.txt']]), 422],
      ['no relativePath', form(b, [['parentId', 'null'], ['file', 'x', 'x.txt']]), 422],
      ['no file', form(b, [['parentId', 'null'], ['relativePath', '']]), 422],
      ['two files', form(b, [['parentId', 'null'], ['relativePath', ''], ['file', 'x', 'x.txt'], ['file', 'y', 'y.txt']]), 422],
      ['parentId twice', form(b, [['parentId', 'null'], ['parentId', '1'], ['relativePath', ''], ['file', 'x', 'x.txt']]), 422],
      ['parentId not a number', good('abc', '', 'x.txt'), 422],
      ['parentId 0', good('0', '', 'x.txt'), 422],
      ['unknown parentId', good('99999', '', 'x.txt'), 422],
      ['file as parent', good(String(file), '', 'x.txt'), 422],
      ['climbing relativePath', good(String(backup), '/../../../escape.txt', 'escape.txt'), 422],
      ['climbing in the middle', good(String(backup), '/a/../escape.txt', 'escape.txt'), 422],
      ['relativePath without a leading slash', good(String(backup), 'a/x.txt', 'x.txt'), 422],
      ['empty component', good(String(backup), '/a//x.txt', 'x.txt'), 422],
      ['relativePath naming another file', good(String(backup), '/a/other.txt', 'x.txt'), 422],
      ['file name with a path', good(String(backup), '', '../escape.txt'), 422],
      ['file name ..', good(String(backup), '', '..'), 422],
      ['relativePath through a file', good(String(backup), '/a-file.txt/x.txt', 'x.txt'), 422],
      ['name taken by a folder', good(String(backup), '/taken.txt', 'taken.txt'), 422],
      ['closing boundary missing', form(b, [['parentId', 'null'], ['relativePath', ''], ['file', 'cut', 'cut.txt']], false), 400],
      ['not a form at all', Buffer.from('hello'), 400],
      ['no boundary', good('null', '', 'x.txt'), 400, 'multipart/form-data'],
      ['not multipart', Buffer.from('{}'), 415, 'application/json'],
    ];
    for (const [what, body, status, contentType = `multipart/form-data; boundary=${b}`] of cases) {
      const response = await sendRaw(cloud, rawUpload(token, contentType, body));
      assert.match(response, new RegExp(`^HTTP/1.1 ${status} `), `${what}: ${response}`);
    }
    assert.deepEqual(listTree(filesDir()), before);
    assert.deepEqual(readdirSync(cloud.sandbox), ['state']);
    assert.deepEqual(readdirSync(join(cloud.server.stateDir, 'tmp')), []);
  });

  it('throws away the partial file of a client that hangs up mid-body', async () => {
    const before = listTree(filesDir());
    const b = clientBoundary();
    const whole = clientForm(b, String(backup), '/gone.bin', 'gone.bin', randomBytes(64 * 1024));
    const socket = connect({ host: '127.0.0.1', servername: 'localhost', port: cloud.server.port, ca: cloud.ca });
    socket.on('error', () => undefined);
    socket.write(rawUpload(token, `multipart/form-data; boundary=${b}`, whole.subarray(0, 40 * 1024), { finish: false }));
    const tmp = join(cloud.server.stateDir, 'tmp');
    await eventually(() => assert.equal(readdirSync(tmp).length, 1)); // the upload is under way
    socket.destroy();
    await eventually(() => assert.deepEqual(readdirSync(tmp), []));
    assert.deepEqual(listTree(filesDir()), before);

    // The server goes on serving.
    assert.equal((await uploadForm(cloud, token, whole, b)).status, 200);
  });
});
