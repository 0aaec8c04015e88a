import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const startScript = join(dirname(fileURLToPath(import.meta.url)), '../../start.sh');
const run = promisify(execFile);

describe('start.sh', () => {
  const sandbox = mkdtempSync(join(tmpdir(), 'local-cloud-start-'));
  const state = join(sandbox, 'state');
  const pidFile = join(state, 'local-cloud.pid');
  after(() => {
    // Whatever the test left running goes.
    if (existsSync(pidFile)) process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGTERM');
    rmSync(sandbox, { recursive: true, force: true });
  });

  it('starts in the background with a demo user, prints the CA, refuses a second start and stops', async () => {
    const started = await run('bash', [
      startScript, '--state', state, '--port', '0', '--background', '--user', 'demo:demo-password:demo@example.com',
    ]);
    assert.equal(started.stdout, `${join(state, 'tls/ca.pem')}\n`);
    const pid = Number(readFileSync(pidFile, 'utf8'));
    const { port } = JSON.parse(readFileSync(join(state, 'local-cloud.json'), 'utf8'));

    // The demo user signs in by e-mail over TLS checked against the printed CA, for "localhost".
    const answer = await new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = request(
        {
          host: '127.0.0.1', servername: 'localhost', port, method: 'POST', path: '/api/v1/auth/login',
          ca: readFileSync(started.stdout.trim()), headers: { 'Content-Type': 'application/json' },
        },
        (res) => {
          let body = '';
          res.on('data', (c) => (body += c)).on('end', () => resolve({ status: res.statusCode!, body }));
        },
      );
      req.on('error', reject);
      req.end(JSON.stringify({ email: 'demo@example.com', password: 'demo-password', token_name: 'linuxdemo' }));
    });
    assert.equal(answer.status, 200);
    assert.equal(JSON.parse(answer.body).user.username, 'demo');

    await assert.rejects(run('bash', [startScript, '--state', state, '--port', '0', '--background']), /already running/);
    assert.equal(Number(readFileSync(pidFile, 'utf8')), pid);

    await run('bash', [startScript, '--state', state, '--stop']);
    assert.throws(() => process.kill(pid, 0));
    assert.equal(existsSync(pidFile), false);
  });
});
