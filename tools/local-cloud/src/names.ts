/**
 * Entry names become file and folder names under the state folder, so anything that could
 * leave its parent folder ("..", a slash) or that the file system cannot hold is refused.
 */
export function nameProblem(name: string): string | null {
  if (name.length === 0) return 'The name must not be empty.';
  if (name === '.' || name === '..') return 'The name must not be "." or "..".';
  if (name.includes('/')) return 'The name must not contain "/".';
  if (name.includes('\0')) return 'The name must not contain a NUL character.';
  if (Buffer.byteLength(name, 'utf8') > 255) return 'The name must not be longer than 255 bytes.';
  return null;
}

/** Login names appear in WebDAV paths, Basic credentials and folder names on disk. */
export const USERNAME_PATTERN = /^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$/;

/**
 * Splits a "/"-separated path of names ("/a/b/c.txt"). The leading slash is required,
 * empty components ("a//b") and unusable names are refused.
 */
export function splitNamePath(path: string): { names: string[] } | { problem: string } {
  if (!path.startsWith('/')) return { problem: 'The path must start with "/".' };
  const names = path.slice(1).split('/');
  for (const name of names) {
    const problem = nameProblem(name);
    if (problem) return { problem: `${problem} (in "${path}")` };
  }
  return { names };
}
