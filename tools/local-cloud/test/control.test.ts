import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { type Cloud, createFolder, listingQuery, startCloud, upload, USER } from './helpers.js';

describe('control interface', () => {
  let cloud: Cloud;
  let token: string;
  let auth: Record<string, string>;
  before(async () => {
    cloud = await startCloud();
    token = await cloud.signIn();
    auth = { Authorization: `Bearer ${token}` };
  });
  after(() => cloud.stop());

  const rootNames = async () => (await cloud.control('GET', '/tree?user=alice')).json.users[0].tree.map((n: { name: string }) => n.name);
  const createFolderCall = (name: string) =>
    cloud.call('/api/v1/folders', { method: 'POST', headers: auth, json: { name, parentId: null } });

  it('makes the next N matching requests answer a given status, then lets them through', async () => {
    const armed = await cloud.control('POST', '/faults', { method: 'POST', path: '/api/v1/folders', count: 2, status: 503 });
    assert.equal(armed.status, 201);
    await cloud.control('POST', '/faults', { path: '/api/v1/file-entries/*', status: 401 });
    await cloud.control('POST', '/faults', { path: '/api/v1/uploads-json', status: 500, body: { message: 'disk full' } });
    assert.deepEqual(
      (await cloud.control('GET', '/faults')).json.faults.map((f: { path: string; count: number }) => [f.path, f.count]),
      [['/api/v1/folders', 2], ['/api/v1/file-entries/*', 1], ['/api/v1/uploads-json', 1]],
    );

    // A GET of another path is not affected.
    assert.equal((await cloud.call(`/api/v1/drive/file-entries?${listingQuery(null)}`, { headers: auth })).status, 200);
    for (let i = 0; i < 2; i++) {
      const refused = await createFolderCall('Injected');
      assert.equal(refused.status, 503);
      assert.deepEqual(refused.json, { message: 'Service Unavailable' });
    }
    assert.deepEqual(await rootNames(), []);
    assert.equal((await createFolderCall('Injected')).status, 200);

    const del = await cloud.call('/api/v1/file-entries/12345', { method: 'DELETE', headers: auth });
    assert.equal(del.status, 401);
    assert.deepEqual(del.json, { message: 'Unauthenticated.' });
    assert.equal((await cloud.call('/api/v1/file-entries/12345', { method: 'DELETE', headers: auth })).status, 404);

    const up = await upload(cloud, token, null, '', 'refused.bin', randomBytes(100 * 1024));
    assert.equal(up.status, 500);
    assert.deepEqual(up.json, { message: 'disk full' });
    assert.deepEqual(await rootNames(), ['Injected']);
    assert.deepEqual((await cloud.control('GET', '/faults')).json.faults, []);
  });

  it('drops the connection, at once or part-way through the body, without handling the request', async () => {
    await cloud.control('POST', '/faults', { method: 'GET', path: '/api/v1/drive/file-entries', drop: true });
    await assert.rejects(cloud.call(`/api/v1/drive/file-entries?${listingQuery(null)}`, { headers: auth }), /socket hang up|ECONNRESET/);
    assert.equal((await cloud.call(`/api/v1/drive/file-entries?${listingQuery(null)}`, { headers: auth })).status, 200);

    await cloud.control('POST', '/faults', { path: '/api/v1/uploads-json', drop: true, afterBytes: 10_000 });
    await assert.rejects(upload(cloud, token, null, '', 'cut.bin', randomBytes(200 * 1024)), /socket hang up|ECONNRESET|EPIPE/);
    assert.ok(!(await rootNames()).includes('cut.bin'));
    assert.deepEqual(readdirSync(join(cloud.server.stateDir, 'tmp')), []);
    assert.equal((await upload(cloud, token, null, '', 'whole.bin', 'ok')).status, 200);
  });

  it('keeps refusing during an outage, and wakes a fault armed "after" an answer the service gave', async () => {
    await cloud.control('POST', '/faults', { path: '/api/v1/*', status: 503, forMs: 600_000 });
    const [listed] = (await cloud.control('GET', '/faults')).json.faults;
    assert.equal(listed.count, undefined);
    assert.ok(Date.parse(listed.lapsesAt) > Date.now());
    for (let i = 0; i < 5; i++) assert.equal((await createFolderCall('Outage')).status, 503);
    assert.equal((await cloud.call('/api/v1/file-entries/1', { method: 'DELETE', headers: auth })).status, 503);
    assert.equal((await cloud.control('DELETE', '/faults')).status, 200);
    assert.equal((await createFolderCall('After outage')).status, 200);

    await cloud.control('POST', '/faults', {
      method: 'POST', path: '/api/v1/folders', status: 500, after: { method: 'DELETE', path: '/api/v1/file-entries/*', status: 404 },
    });
    assert.equal((await createFolderCall('Before trigger')).status, 200);
    assert.equal((await cloud.call('/api/v1/file-entries/12345', { method: 'DELETE', headers: auth })).status, 404);
    assert.equal((await createFolderCall('Woken')).status, 500);
    assert.equal((await createFolderCall('Woken')).status, 200);
    assert.deepEqual((await cloud.control('GET', '/faults')).json.faults, []);
    // Requests of the control interface wake nothing.
    await cloud.control('POST', '/faults', { path: '/api/v1/folders', status: 500, after: { path: '/*', status: 404 } });
    assert.equal((await cloud.control('GET', '/no-such-endpoint')).status, 404);
    assert.equal((await createFolderCall('Still asleep')).status, 200);
    await cloud.control('DELETE', '/faults');
  });

  it('refuses fault descriptions it cannot carry out', async () => {
    const bad = [
      { status: 500 },
      { path: 'no-slash', status: 500 },
      { path: '/x' },
      { path: '/x', status: 500, drop: true },
      { path: '/x', status: 99 },
      { path: '/x', status: 500, count: 0 },
      { path: '/x', status: 500, afterBytes: 3 },
      { path: '/x', drop: true, body: {} },
      { path: '/x', method: 'GE T', status: 500 },
    ];
    for (const spec of bad) assert.equal((await cloud.control('POST', '/faults', spec)).status, 400, JSON.stringify(spec));
    assert.deepEqual((await cloud.control('GET', '/faults')).json.faults, []);
  });

  it('creates and updates users, and refuses unusable ones', async () => {
    const created = await cloud.control('POST', '/users', { username: 'dora', password: 'one', email: 'dora@example.com' });
    assert.equal(created.status, 201);
    assert.equal(created.json.user.username, 'dora');
    const updated = await cloud.control('POST', '/users', { username: 'dora', password: 'two' });
    assert.equal(updated.status, 200);
    assert.equal(updated.json.user.email, 'dora@example.com');
    await assert.rejects(cloud.signIn('dora', 'one'));
    await cloud.signIn('dora', 'two');

    for (const spec of [
      { username: 'a:b', password: 'x' },
      { username: '../x', password: 'x' },
      { username: 'ok', password: '' },
      { username: 'ok', password: 'x', email: 'not-an-address' },
    ]) {
      assert.equal((await cloud.control('POST', '/users', spec)).status, 400, JSON.stringify(spec));
    }
    assert.equal((await cloud.control('POST', '/users/nobody/expire-tokens')).status, 404);
  });

  it('resets to an empty service', async () => {
    await createFolder(cloud, token, 'Before reset', null);
    await cloud.control('POST', '/faults', { path: '/api/v1/folders', status: 500 });
    assert.equal((await cloud.control('POST', '/reset')).status, 200);
    assert.deepEqual((await cloud.control('GET', '/tree')).json.users, []);
    assert.deepEqual(readdirSync(join(cloud.server.stateDir, 'files')), []);
    assert.deepEqual((await cloud.control('GET', '/faults')).json.faults, []);
    assert.equal((await createFolderCall('x')).status, 401);
    await assert.rejects(cloud.signIn());

    await cloud.control('POST', '/users', USER);
    token = await cloud.signIn();
    assert.equal((await cloud.call('/api/v1/folders', {
      method: 'POST', headers: { Authorization: `Bearer ${token}` }, json: { name: 'Before reset', parentId: null },
    })).status, 200);
  });
});
