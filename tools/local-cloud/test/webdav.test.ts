import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { type Cloud, createFolder, listTree, startCloud, upload } from './helpers.js';

/** The client's form of a remote path: each character percent-encoded except "/" and "\\" pairs. */
function davPath(remotePath: string): string {
  const encoded = remotePath
    .split('/')
    .map((segment) => segment.split('\\\\').map(encodeURIComponent).join('\\\\'))
    .join('/');
  return `/remote.php/dav/files${encoded}`;
}

const davUrl = (port: number, remotePath: string) => `https://localhost:${port}${davPath(remotePath)}`;

interface TreeNode {
  id: number;
  name: string;
  children?: TreeNode[];
}

function find(nodes: TreeNode[], path: string): TreeNode | undefined {
  let node: TreeNode | undefined;
  for (const name of path.split('/')) {
    node = nodes.find((n) => n.name === name);
    nodes = node?.children ?? [];
  }
  return node;
}

describe('WebDAV MOVE', () => {
  let cloud: Cloud;
  let token: string;
  const backupDir = () => join(cloud.server.stateDir, "files/alice/Alice's Linux/My Docs");
  const tree = async (): Promise<TreeNode[]> => (await cloud.control('GET', '/tree?user=alice')).json.users[0].tree;
  const basic = (login: string, secret: string) => `Basic ${Buffer.from(`${login}:${secret}`, 'latin1').toString('base64')}`;

  function move(from: string, to: string, headers: Record<string, string> = {}) {
    return cloud.call(davPath(from), {
      method: 'MOVE',
      headers: { Authorization: basic('alice', token), Destination: davUrl(cloud.server.port, to), ...headers },
    });
  }

  before(async () => {
    cloud = await startCloud();
    token = await cloud.signIn();
    const backup = await createFolder(cloud, token, 'My Docs', await createFolder(cloud, token, "Alice's Linux", null));
    for (const path of ['/a b.txt', '/old.txt', '/sub/x#?.txt', '/sub/inner/y.txt', '/target/keep.txt', '/back\\\\slash.txt']) {
      const name = path.slice(path.lastIndexOf('/') + 1);
      assert.equal((await upload(cloud, token, backup, path, name, `content of ${name}`)).status, 200);
    }
  });
  after(() => cloud.stop());

  it('moves an uploaded file under the remote path the client uses, keeping its id', async () => {
    const before = find(await tree(), "Alice's Linux/My Docs/a b.txt")!;
    const answer = await move('/alice/My Docs/a b.txt', '/alice/My Docs/sub/inner/ä #1?.txt');
    assert.equal(answer.status, 201);
    assert.equal(find(await tree(), "Alice's Linux/My Docs/sub/inner/ä #1?.txt")?.id, before.id);
    assert.equal(find(await tree(), "Alice's Linux/My Docs/a b.txt"), undefined);
    assert.equal(readFileSync(join(backupDir(), 'sub/inner/ä #1?.txt'), 'utf8'), 'content of a b.txt');
    assert.equal(existsSync(join(backupDir(), 'a b.txt')), false);

    // Names with # and ? (sent as %23 and %3F) and with backslash pairs (sent as they are).
    assert.equal((await move('/alice/My Docs/sub/x#?.txt', '/alice/My Docs/x#?.txt')).status, 201);
    assert.equal((await move('/alice/My Docs/back\\\\slash.txt', '/alice/My Docs/sub/back\\\\slash.txt')).status, 201);
    assert.ok(existsSync(join(backupDir(), 'sub/back\\\\slash.txt')));
  });

  it('replaces an existing target and answers 204', async () => {
    const replaced = find(await tree(), "Alice's Linux/My Docs/target/keep.txt")!;
    const answer = await move('/alice/My Docs/old.txt', '/alice/My Docs/target/keep.txt');
    assert.equal(answer.status, 204);
    const now = find(await tree(), "Alice's Linux/My Docs/target/keep.txt")!;
    assert.notEqual(now.id, replaced.id);
    assert.equal(readFileSync(join(backupDir(), 'target/keep.txt'), 'utf8'), 'content of old.txt');
  });

  it('moves a folder with everything below it', async () => {
    const sub = find(await tree(), "Alice's Linux/My Docs/sub")!;
    const inner = find(await tree(), "Alice's Linux/My Docs/sub/inner")!;
    // A trailing slash on a folder is allowed.
    const answer = await move('/alice/My Docs/sub/', '/alice/My Docs/target/sub moved');
    assert.equal(answer.status, 201);
    const moved = find(await tree(), "Alice's Linux/My Docs/target/sub moved")!;
    assert.equal(moved.id, sub.id);
    assert.equal(find(moved.children!, 'inner')?.id, inner.id);
    assert.ok(existsSync(join(backupDir(), 'target/sub moved/inner/y.txt')));
    assert.equal(existsSync(join(backupDir(), 'sub')), false);
  });

  it('finds the oldest backup folder of that name when several computers hold one', async () => {
    const other = await createFolder(cloud, token, 'Other PC', null);
    const twin = await createFolder(cloud, token, 'My Docs', other);
    await upload(cloud, token, twin, '/twin.txt', 'twin.txt', 'twin');
    assert.equal((await move('/alice/My Docs/twin.txt', '/alice/My Docs/twin2.txt')).status, 404);
    assert.equal((await move('/alice/My Docs/x#?.txt', '/alice/My Docs/x.txt')).status, 201);
    assert.ok(existsSync(join(backupDir(), 'x.txt')));
  });

  it('refuses what it cannot or may not do, and changes nothing', async () => {
    await cloud.control('POST', '/users', { username: 'bob', password: 'bob-pw' });
    const bobToken = await cloud.signIn('bob', 'bob-pw');
    const before = listTree(join(cloud.server.stateDir, 'files'));
    const treeBefore = await tree();
    const port = cloud.server.port;
    const file = '/alice/My Docs/target/keep.txt';
    const cases: [string, number, string, string, Record<string, string>?][] = [
      ['no credentials', 401, file, '/alice/My Docs/n.txt', { Authorization: '' }],
      ['unknown token', 401, file, '/alice/My Docs/n.txt', { Authorization: basic('alice', 'nope') }],
      ["bob's token for alice", 401, file, '/alice/My Docs/n.txt', { Authorization: basic('alice', bobToken) }],
      ['bearer instead of basic', 401, file, '/alice/My Docs/n.txt', { Authorization: `Bearer ${token}` }],
      ['missing source', 404, '/alice/My Docs/none.txt', '/alice/My Docs/n.txt'],
      ['unknown backup folder', 404, '/alice/Nope/keep.txt', '/alice/My Docs/n.txt'],
      ['missing target folder', 409, file, '/alice/My Docs/no/such/n.txt'],
      ['folder into itself', 409, '/alice/My Docs/target', '/alice/My Docs/target/sub moved/t'],
      ['Overwrite F onto a file', 412, file, '/alice/My Docs/x.txt', { Overwrite: 'F' }],
      ['same place', 403, file, file],
      ["another user's files", 403, '/bob/My Docs/keep.txt', '/alice/My Docs/n.txt'],
      ['into another login', 403, file, '/bob/My Docs/n.txt'],
      ['the backup folder itself', 403, '/alice/My Docs', '/alice/Renamed'],
      ['no destination', 400, file, '', { Destination: '' }],
      ['relative destination', 400, file, '', { Destination: '/remote.php/dav/files/alice/My Docs/n.txt' }],
      ['dot-dot in the destination', 400, file, '', { Destination: `https://localhost:${port}/remote.php/dav/files/alice/My%20Docs/%2e%2e/%2e%2e/escape.txt` }],
      ['encoded slash', 400, file, '', { Destination: `https://localhost:${port}/remote.php/dav/files/alice/My%20Docs/..%2F..%2Fescape.txt` }],
      ['bad percent-encoding', 400, file, '', { Destination: `https://localhost:${port}/remote.php/dav/files/alice/My%20Docs/%zz` }],
      ['another host', 502, file, '', { Destination: `https://example.com/remote.php/dav/files/alice/My%20Docs/n.txt` }],
      ['outside the WebDAV root', 502, file, '', { Destination: `https://localhost:${port}/elsewhere/n.txt` }],
      ['Depth 0', 400, file, '/alice/My Docs/n.txt', { Depth: '0' }],
    ];
    for (const [what, status, from, to, headers] of cases) {
      const answer = await move(from, to, headers);
      assert.equal(answer.status, status, `${what}: ${answer.text}`);
      if (status === 401) assert.match(String(answer.headers['www-authenticate']), /^Basic /);
    }
    const dotDot = await cloud.call('/remote.php/dav/files/alice/My%20Docs/%2e%2e/%2e%2e/target', {
      method: 'MOVE',
      headers: { Authorization: basic('alice', token), Destination: davUrl(port, '/alice/My Docs/n') },
    });
    assert.equal(dotDot.status, 400);
    const propfind = await cloud.call('/remote.php/dav/files/alice/', { method: 'PROPFIND', headers: { Authorization: basic('alice', token) } });
    assert.equal(propfind.status, 501);

    assert.deepEqual(listTree(join(cloud.server.stateDir, 'files')), before);
    assert.deepEqual(await tree(), treeBefore);
    assert.deepEqual(readdirSync(cloud.sandbox), ['state']);
  });
});
