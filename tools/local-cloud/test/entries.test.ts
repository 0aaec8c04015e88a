import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clientBoundary, clientForm, type Cloud, createFolder, listingQuery, startCloud, upload } from './helpers.js';

describe('folders, listing and delete', () => {
  let cloud: Cloud;
  let token: string;
  let auth: { Authorization: string; Accept: string };
  before(async () => {
    cloud = await startCloud();
    token = await cloud.signIn();
    auth = { Authorization: `Bearer ${token}`, Accept: 'application/json' };
  });
  after(() => cloud.stop());

  const create = (json: unknown, headers: Record<string, string> = auth) =>
    cloud.call('/api/v1/folders', { method: 'POST', headers, json });
  const list = (query: string, headers: Record<string, string> = auth) =>
    cloud.call(`/api/v1/drive/file-entries?${query}`, { headers });
  const names = (answer: { json: { data: { name: string }[] } }) => answer.json.data.map((e) => e.name);

  it('creates folders in the root and below, and refuses a taken name with the text the client looks for', async () => {
    const device = await create({ name: "Alice's Linux", parentId: null });
    assert.equal(device.status, 200);
    assert.equal(device.json.folder.name, "Alice's Linux");
    assert.equal(device.json.folder.parent_id, null);
    const backup = await create({ name: 'My Photos 2024', parentId: device.json.folder.id });
    assert.equal(backup.status, 200);
    assert.equal(backup.json.folder.parent_id, device.json.folder.id);
    assert.ok(existsSync(join(cloud.server.stateDir, 'files/alice', "Alice's Linux", 'My Photos 2024')));

    const again = await create({ name: 'My Photos 2024', parentId: device.json.folder.id });
    assert.equal(again.status, 422);
    assert.equal(again.json.errors.name, 'Folder with same name already exists.');
    // The same name elsewhere is fine.
    assert.equal((await create({ name: 'My Photos 2024', parentId: null })).status, 200);
  });

  it('refuses folders it cannot make', async () => {
    const file = await upload(cloud, token, null, '', 'plain.txt', 'x');
    const cases: [string, unknown, string][] = [
      ['empty name', { name: '', parentId: null }, 'name'],
      ['missing name', { parentId: null }, 'name'],
      ['dot-dot', { name: '..', parentId: null }, 'name'],
      ['slash in the name', { name: '../escape', parentId: null }, 'name'],
      ['unknown parent', { name: 'a', parentId: 999999 }, 'parentId'],
      ['file as parent', { name: 'a', parentId: file.json.fileEntry.id }, 'parentId'],
      ['parent id 0', { name: 'a', parentId: 0 }, 'parentId'],
      ['parent id as text', { name: 'a', parentId: '1' }, 'parentId'],
    ];
    for (const [what, body, field] of cases) {
      const answer = await create(body);
      assert.equal(answer.status, 422, what);
      assert.equal(typeof answer.json.errors[field], 'string', what);
    }
    assert.equal(existsSync(join(cloud.sandbox, 'escape')), false);
    assert.equal(existsSync(join(cloud.server.stateDir, 'files', 'escape')), false);
  });

  it('lists the folders of the root or of a folder with the client query, first page only', async () => {
    const parent = await createFolder(cloud, token, 'Listed', null);
    for (const name of ['c', 'a', 'b']) await createFolder(cloud, token, name, parent);
    await upload(cloud, token, parent, '', 'not-a-folder.txt', 'x');

    const all = await list(listingQuery(parent));
    assert.equal(all.status, 200);
    assert.deepEqual(names(all), ['c', 'a', 'b']); // creation order, files left out
    assert.deepEqual(all.json.data[0].parent_id, parent);
    assert.equal(all.json.total, 3);

    const firstPage = await list(listingQuery(parent, 2));
    assert.deepEqual(names(firstPage), ['c', 'a']);
    assert.equal(firstPage.json.last_page, 2);

    assert.ok(names(await list(listingQuery(null))).includes('Listed'));
    assert.deepEqual(names(await list(listingQuery(987654))), []);

    for (const bad of ['perPage=0&parentIds=', 'perPage=x&parentIds=', 'parentIds=1;2', 'deletedOnly=maybe']) {
      assert.equal((await list(bad)).status, 422, bad);
    }
  });

  it('deletes an entry with everything below it', async () => {
    const top = await createFolder(cloud, token, 'Doomed', null);
    const inner = await createFolder(cloud, token, 'inner', top);
    const file = await upload(cloud, token, inner, '/deep/f.txt', 'f.txt', 'bye');
    assert.equal(file.status, 200);

    const del = (id: number | string) =>
      cloud.call(`/api/v1/file-entries/${id}`, { method: 'DELETE', headers: { ...auth, 'Content-Type': 'application/json' } });
    const answer = await del(top);
    assert.equal(answer.status, 200);
    assert.deepEqual(answer.json, {});
    assert.equal(existsSync(join(cloud.server.stateDir, 'files/alice/Doomed')), false);
    const tree = await cloud.control('GET', '/tree?user=alice');
    assert.ok(!JSON.stringify(tree.json).includes('Doomed'));

    for (const id of [top, inner, file.json.fileEntry.id, 'abc']) assert.equal((await del(id)).status, 404, `id ${id}`);
  });

  it('answers 401 to a missing, unknown or malformed token', async () => {
    const id = await createFolder(cloud, token, 'Guarded', null);
    const headerSets: Record<string, string>[] = [
      {},
      { Authorization: 'Bearer not-a-token' },
      { Authorization: token },
      { Authorization: `Basic ${Buffer.from(`alice:${token}`).toString('base64')}` },
    ];
    const boundary = clientBoundary();
    for (const headers of headerSets) {
      const answers = [
        await create({ name: 'x', parentId: null }, headers),
        await list(listingQuery(null), headers),
        await cloud.call(`/api/v1/file-entries/${id}`, { method: 'DELETE', headers }),
        await cloud.call('/api/v1/uploads-json', {
          method: 'POST',
          headers: { ...headers, 'Content-Type': `multipart/form-data; boundary=${boundary}` },
          body: [clientForm(boundary, 'null', '', 'x.txt', Buffer.from('x'))],
        }),
      ];
      for (const answer of answers) {
        assert.equal(answer.status, 401, JSON.stringify(headers));
        assert.deepEqual(answer.json, { message: 'Unauthenticated.' });
      }
    }
    assert.ok(existsSync(join(cloud.server.stateDir, 'files/alice/Guarded')));
  });

  it('keeps users apart', async () => {
    await cloud.control('POST', '/users', { username: 'bob', password: 'bob-pw' });
    const bob = { Authorization: `Bearer ${await cloud.signIn('bob', 'bob-pw')}` };
    const alices = await createFolder(cloud, token, 'Private', null);
    assert.deepEqual(names(await list(listingQuery(null), bob)), []);
    assert.deepEqual(names(await list(listingQuery(alices), bob)), []);
    assert.equal((await create({ name: 'intrude', parentId: alices }, bob)).status, 422);
    assert.equal((await cloud.call(`/api/v1/file-entries/${alices}`, { method: 'DELETE', headers: bob })).status, 404);
  });
});
