import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import type { UserSpec } from './control.js';
import { startServer } from './server.js';

const USAGE = `usage: main.js --state DIR [--port N] [--user LOGIN:PASSWORD[:EMAIL[:DISPLAY NAME]]]...
Serves the local cloud on https://localhost:N (default 8443) until stopped. Writes
local-cloud.pid and local-cloud.json (pid, port, url, CA file) into the state folder.`;

function fail(message: string): never {
  process.stderr.write(`local-cloud: ${message}\n${USAGE}\n`);
  process.exit(2);
}

function parseUser(text: string): UserSpec {
  const [username, password, email, ...rest] = text.split(':');
  if (!username || !password) fail(`--user wants LOGIN:PASSWORD[:EMAIL[:DISPLAY NAME]], got "${text}"`);
  const displayName = rest.join(':');
  return { username, password, ...(email && { email }), ...(displayName && { displayName }) };
}

function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code === 'EPERM';
  }
}

async function main(): Promise<void> {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        state: { type: 'string' },
        port: { type: 'string', default: '8443' },
        user: { type: 'string', multiple: true, default: [] },
        help: { type: 'boolean', short: 'h' },
      },
      strict: true,
    }));
  } catch (err) {
    fail((err as Error).message);
  }
  if (values.help) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }
  if (!values.state) fail('--state is required');
  const port = /^\d{1,5}$/.test(values.port) ? Number(values.port) : NaN;
  if (!(port >= 0 && port <= 65535)) fail(`--port must be a port number, got "${values.port}"`);

  const stateDir = resolve(values.state);
  mkdirSync(stateDir, { recursive: true });
  const pidFile = join(stateDir, 'local-cloud.pid');
  const infoFile = join(stateDir, 'local-cloud.json');
  // Two servers on one state folder would write the same journal.
  if (existsSync(pidFile)) {
    const other = Number(readFileSync(pidFile, 'utf8').trim());
    if (other && other !== process.pid && isRunning(other)) fail(`already running on ${stateDir} (pid ${other})`);
  }

  const server = await startServer({
    stateDir,
    port,
    users: values.user.map(parseUser),
    log: (line) => process.stdout.write(`${new Date().toISOString()} ${line}\n`),
  });
  writeFileSync(pidFile, `${process.pid}\n`);
  writeFileSync(
    infoFile,
    `${JSON.stringify({ pid: process.pid, port: server.port, url: server.url, caFile: server.caFile }, null, 2)}\n`,
  );
  process.stdout.write(`local-cloud: serving ${server.url} from ${stateDir}\nlocal-cloud: CA file ${server.caFile}\n`);

  const stop = async () => {
    await server.close();
    rmSync(pidFile, { force: true });
    rmSync(infoFile, { force: true });
    process.exit(0);
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((err: unknown) => {
  process.stderr.write(`local-cloud: ${(err as Error)?.message ?? String(err)}\n`);
  process.exit(1);
});
