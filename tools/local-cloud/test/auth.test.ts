import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { inflateSync } from 'node:zlib';
import { type Cloud, createFolder, startCloud, USER } from './helpers.js';

describe('sign-in', () => {
  let cloud: Cloud;
  before(async () => (cloud = await startCloud()));
  after(() => cloud.stop());

  const login = (json: unknown, headers?: Record<string, string>) =>
    cloud.call('/api/v1/auth/login', { method: 'POST', json, headers });

  it('answers the user with a new token for a user name or an e-mail address', async () => {
    const byName = await login({ username: 'alice', password: USER.password, token_name: 'linuxalice' });
    assert.equal(byName.status, 200);
    const { user } = byName.json;
    assert.equal(user.username, 'alice');
    assert.equal(user.display_name, 'alice');
    assert.equal(user.avatar, `https://localhost:${cloud.server.port}/avatars/alice.png`);
    assert.match(user.access_token, /^[\w-]{20,}$/);

    // The client lower-cases nothing in the address; the lookup ignores case.
    const byMail = await login({ email: 'alice@example.COM', password: USER.password, token_name: 'linuxaliceexamplecom' });
    assert.equal(byMail.status, 200);
    assert.equal(byMail.json.user.username, 'alice');
    assert.notEqual(byMail.json.user.access_token, user.access_token);

    // Both tokens stay valid.
    for (const token of [user.access_token, byMail.json.user.access_token]) {
      const list = await cloud.call('/api/v1/drive/file-entries?parentIds=', { headers: { Authorization: `Bearer ${token}` } });
      assert.equal(list.status, 200);
    }
  });

  it('refuses what does not sign a user in', async () => {
    const cases: [string, unknown, number, string][] = [
      ['wrong password', { username: 'alice', password: 'nope', token_name: 't' }, 422, 'username'],
      ['unknown user', { username: 'bob', password: USER.password, token_name: 't' }, 422, 'username'],
      ['address used as a user name', { username: USER.email, password: USER.password, token_name: 't' }, 422, 'username'],
      ['unknown address', { email: 'bob@example.com', password: USER.password, token_name: 't' }, 422, 'email'],
      ['empty login', { username: '', password: '', token_name: 'linux' }, 422, 'username'],
      ['no token name', { username: 'alice', password: USER.password }, 422, 'token_name'],
      ['not an object', [1, 2], 400, ''],
    ];
    for (const [what, body, status, field] of cases) {
      const answer = await login(body);
      assert.equal(answer.status, status, what);
      assert.equal(answer.json.user, undefined, what);
      if (field) assert.equal(typeof answer.json.errors[field], 'string', what);
    }
    const notJson = await cloud.call('/api/v1/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: 'username=alice&password=alice-password',
    });
    assert.equal(notJson.status, 415);
  });

  it('refuses every token of a user once the control interface expired them', async () => {
    const first = await cloud.signIn();
    const second = await cloud.signIn();
    const expired = await cloud.control('POST', '/users/alice/expire-tokens');
    assert.equal(expired.status, 200);
    assert.ok(expired.json.expired >= 2);
    for (const token of [first, second]) {
      const answer = await cloud.call('/api/v1/folders', {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}` },
        json: { name: 'x', parentId: null },
      });
      assert.equal(answer.status, 401);
      assert.deepEqual(answer.json, { message: 'Unauthenticated.' });
    }
    // Signing in again works as before.
    await createFolder(cloud, await cloud.signIn(), 'after expiry', null);
  });

  it('keeps users, tokens and entries across a restart', async () => {
    await cloud.control('POST', '/users', { username: 'carol', password: 'pw', email: 'carol@example.com', display_name: 'Carol C' });
    const token = await cloud.signIn('carol', 'pw');
    const id = await createFolder(cloud, token, 'Kept', null);
    await cloud.restart();
    const list = await cloud.call('/api/v1/drive/file-entries?parentIds=&type=folder', {
      headers: { Authorization: `Bearer ${token}` },
    });
    assert.equal(list.status, 200);
    assert.deepEqual(list.json.data.map((e: { id: number }) => e.id), [id]);
    const again = await cloud.call('/api/v1/auth/login', {
      method: 'POST',
      json: { email: 'carol@example.com', password: 'pw', token_name: 't' },
    });
    assert.equal(again.json.user.display_name, 'Carol C');
  });
});

describe('pages', () => {
  let cloud: Cloud;
  before(async () => (cloud = await startCloud()));
  after(() => cloud.stop());

  it('serves a sign-in page whose form signs in', async () => {
    const page = await cloud.call('/login');
    assert.equal(page.status, 200);
    assert.match(page.headers['content-type'] as string, /^text\/html/);
    assert.match(page.text, /<form method="post" action="\/login">/);
    const post = (body: string) =>
      cloud.call('/login', { method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body });
    assert.match((await post('login=alice&password=alice-password')).text, /Signed in as alice/);
    const wrong = await post('login=alice&password=wrong');
    assert.equal(wrong.status, 422);
    assert.match(wrong.text, /do not match/);
  });

  it('serves a 32×32 PNG avatar for any name', async () => {
    const { headers, raw: answer } = await cloud.call('/avatars/some%20one.png');
    assert.equal(headers['content-type'], 'image/png');
    assert.deepEqual([...answer.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(answer.toString('latin1', 12, 16), 'IHDR');
    assert.equal(answer.readUInt32BE(16), 32);
    assert.equal(answer.readUInt32BE(20), 32);
    const idatLength = answer.readUInt32BE(33);
    assert.equal(answer.toString('latin1', 37, 41), 'IDAT');
    assert.equal(inflateSync(answer.subarray(41, 41 + idatLength)).length, 32 * (1 + 32 * 3));
  });
});
