import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export interface TlsFiles {
  caFile: string;
  certFile: string;
  keyFile: string;
}

function openssl(args: string[], cwd: string): void {
  try {
    execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (err) {
    const stderr = (err as { stderr?: Buffer }).stderr?.toString().trim();
    throw new Error(`openssl ${args[0]} failed${stderr ? `: ${stderr}` : ''}`, { cause: err });
  }
}

/**
 * Makes a private CA and a server certificate for localhost, 127.0.0.1 and ::1 the first time
 * a state folder is used, and reuses them afterwards, so a CA handed to the app once stays valid.
 */
export function ensureTlsFiles(stateDir: string): TlsFiles {
  const dir = join(stateDir, 'tls');
  const files: TlsFiles = {
    caFile: join(dir, 'ca.pem'),
    certFile: join(dir, 'server.pem'),
    keyFile: join(dir, 'server.key'),
  };
  const caKey = join(dir, 'ca.key');
  if ([files.caFile, caKey, files.certFile, files.keyFile].every((f) => existsSync(f))) return files;

  // A half-made set (an interrupted first start) is made again from scratch.
  rmSync(dir, { recursive: true, force: true });
  // The CA must be readable by the app; the keys are written owner-only by openssl.
  mkdirSync(dir, { recursive: true, mode: 0o755 });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(
    [
      'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3650',
      '-subj', '/CN=Quillsafe local cloud CA',
      '-addext', 'basicConstraints=critical,CA:TRUE,pathlen:0',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ],
    dir,
  );
  openssl(['req', '-new', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], dir);
  writeFileSync(
    join(dir, 'server.ext'),
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature',
      'extendedKeyUsage=serverAuth',
      'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1',
      '',
    ].join('\n'),
  );
  openssl(
    [
      'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
      '-days', '825', '-sha256', '-extfile', 'server.ext', '-out', 'server.pem',
    ],
    dir,
  );
  for (const leftover of ['server.csr', 'server.ext', 'ca.srl']) rmSync(join(dir, leftover), { force: true });
  return files;
}
