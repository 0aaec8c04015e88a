import { createHash, randomBytes, scryptSync, timingSafeEqual } from 'node:crypto';
import {
  closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeFileSync, writeSync,
} from 'node:fs';
import { join, resolve, sep } from 'node:path';
import { nameProblem } from './names.js';

export interface User {
  id: number;
  username: string;
  email: string;
  displayName: string;
  passwordHash: string;
  createdAt: string;
}

export interface Token {
  id: number;
  userId: number;
  /** SHA-256 of the token; the token itself is only ever in the sign-in answer. */
  hash: string;
  name: string;
  createdAt: string;
  expired: boolean;
}

export interface Entry {
  id: number;
  ownerId: number;
  /** null: the owner's storage root. */
  parentId: number | null;
  name: string;
  type: 'folder' | 'file';
  size: number;
  sha256: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface TreeNode {
  id: number;
  name: string;
  type: 'folder' | 'file';
  size?: number;
  sha256?: string;
  children?: TreeNode[];
}

export type StoreErrorCode = 'name-taken' | 'not-found' | 'not-folder' | 'conflict' | 'bad-name';

export class StoreError extends Error {
  constructor(readonly code: StoreErrorCode, message: string) {
    super(message);
  }
}

interface Tables {
  users: User;
  tokens: Token;
  entries: Entry;
}
type TableName = keyof Tables;
type JournalLine = { [T in TableName]: { t: T; put: Tables[T] } | { t: T; del: number } }[TableName];

const hashToken = (token: string) => createHash('sha256').update(token).digest('hex');
const now = () => new Date().toISOString();

function hashPassword(password: string): string {
  const salt = randomBytes(16);
  return `scrypt$${salt.toString('hex')}$${scryptSync(password, salt, 32).toString('hex')}`;
}

/**
 * Users, tokens and the entry tree of every user. Records live in memory and every change is
 * appended to a journal in the state folder (rewritten compactly at each start), so one upload
 * costs one short write however large the tree is. Entries mirror a real tree of folders and
 * files under `files/<login name>/`, so what was backed up can be looked at directly.
 *
 * Every mutation runs synchronously from start to end, so requests handled concurrently never
 * see a half-made change.
 */
export class Store {
  readonly filesDir: string;
  readonly tmpDir: string;
  private readonly journalFile: string;
  private fd = -1;
  private users = new Map<number, User>();
  private tokens = new Map<number, Token>();
  private entries = new Map<number, Entry>();
  private tokenIdByHash = new Map<string, number>();
  /** `${ownerId}/${parentId}` → name → entry id */
  private childIndex = new Map<string, Map<string, number>>();
  private nextId: Record<TableName, number> = { users: 1, tokens: 1, entries: 1 };

  constructor(readonly stateDir: string) {
    this.filesDir = join(stateDir, 'files');
    this.tmpDir = join(stateDir, 'tmp');
    this.journalFile = join(stateDir, 'journal.jsonl');
    mkdirSync(this.filesDir, { recursive: true });
    // Partial uploads of an earlier run are worthless.
    rmSync(this.tmpDir, { recursive: true, force: true });
    mkdirSync(this.tmpDir, { recursive: true });
    this.load();
    this.compact();
  }

  close(): void {
    if (this.fd >= 0) closeSync(this.fd);
    this.fd = -1;
  }

  /** Forgets every user, token and entry and removes the stored files. */
  reset(): void {
    this.close();
    rmSync(this.filesDir, { recursive: true, force: true });
    rmSync(this.tmpDir, { recursive: true, force: true });
    mkdirSync(this.filesDir, { recursive: true });
    mkdirSync(this.tmpDir, { recursive: true });
    this.users.clear();
    this.tokens.clear();
    this.entries.clear();
    this.tokenIdByHash.clear();
    this.childIndex.clear();
    this.nextId = { users: 1, tokens: 1, entries: 1 };
    this.compact();
  }

  // ---- journal ----

  private load(): void {
    if (!existsSync(this.journalFile)) return;
    const lines = readFileSync(this.journalFile, 'utf8').split('\n');
    lines.forEach((text, i) => {
      if (!text) return;
      try {
        this.apply(JSON.parse(text) as JournalLine);
      } catch (err) {
        // Only the last line can be cut short, by a crash while it was written.
        if (i < lines.length - 2) throw new Error(`${this.journalFile}: line ${i + 1} is damaged`, { cause: err });
      }
    });
  }

  private compact(): void {
    const lines: JournalLine[] = [
      ...[...this.users.values()].map((put) => ({ t: 'users' as const, put })),
      ...[...this.tokens.values()].map((put) => ({ t: 'tokens' as const, put })),
      ...[...this.entries.values()].map((put) => ({ t: 'entries' as const, put })),
    ];
    const tmp = `${this.journalFile}.tmp`;
    writeFileSync(tmp, lines.map((l) => `${JSON.stringify(l)}\n`).join(''), { mode: 0o600 });
    renameSync(tmp, this.journalFile);
    this.fd = openSync(this.journalFile, 'a');
  }

  private write(line: JournalLine): void {
    this.apply(line);
    writeSync(this.fd, `${JSON.stringify(line)}\n`);
  }

  private apply(line: JournalLine): void {
    switch (line.t) {
      case 'users':
        if ('put' in line) this.users.set(line.put.id, line.put);
        else this.users.delete(line.del);
        break;
      case 'tokens':
        if ('put' in line) {
          this.tokens.set(line.put.id, line.put);
          this.tokenIdByHash.set(line.put.hash, line.put.id);
        } else {
          const old = this.tokens.get(line.del);
          if (old) this.tokenIdByHash.delete(old.hash);
          this.tokens.delete(line.del);
        }
        break;
      case 'entries': {
        const id = 'put' in line ? line.put.id : line.del;
        const old = this.entries.get(id);
        if (old) this.childIndex.get(this.indexKey(old.ownerId, old.parentId))?.delete(old.name);
        if ('put' in line) {
          this.entries.set(id, line.put);
          const key = this.indexKey(line.put.ownerId, line.put.parentId);
          let names = this.childIndex.get(key);
          if (!names) this.childIndex.set(key, (names = new Map()));
          names.set(line.put.name, id);
        } else {
          this.entries.delete(id);
        }
        break;
      }
    }
    const id = 'put' in line ? line.put.id : line.del;
    this.nextId[line.t] = Math.max(this.nextId[line.t], id + 1);
  }

  private indexKey(ownerId: number, parentId: number | null): string {
    return `${ownerId}/${parentId ?? 'root'}`;
  }

  // ---- users and tokens ----

  /** Creates the user, or gives an existing one the new password, e-mail and display name. */
  upsertUser(spec: { username: string; password: string; email?: string; displayName?: string }): {
    user: User;
    created: boolean;
  } {
    const existing = this.userByName(spec.username);
    const user: User = {
      id: existing?.id ?? this.nextId.users,
      username: spec.username,
      email: spec.email ?? existing?.email ?? `${spec.username.toLowerCase()}@localhost`,
      displayName: spec.displayName ?? existing?.displayName ?? spec.username,
      passwordHash: hashPassword(spec.password),
      createdAt: existing?.createdAt ?? now(),
    };
    mkdirSync(this.userDir(user), { recursive: true });
    this.write({ t: 'users', put: user });
    return { user, created: !existing };
  }

  userByName(username: string): User | undefined {
    for (const u of this.users.values()) if (u.username === username) return u;
    return undefined;
  }

  userByEmail(email: string): User | undefined {
    const wanted = email.toLowerCase();
    for (const u of this.users.values()) if (u.email.toLowerCase() === wanted) return u;
    return undefined;
  }

  listUsers(): User[] {
    return [...this.users.values()];
  }

  verifyPassword(user: User, password: string): boolean {
    const [scheme, saltHex, hashHex] = user.passwordHash.split('$');
    if (scheme !== 'scrypt' || !saltHex || !hashHex) return false;
    const expected = Buffer.from(hashHex, 'hex');
    return timingSafeEqual(scryptSync(password, Buffer.from(saltHex, 'hex'), expected.length), expected);
  }

  /** A new token for every sign-in; earlier ones stay valid. */
  issueToken(user: User, name: string): string {
    const token = randomBytes(30).toString('base64url');
    this.write({
      t: 'tokens',
      put: { id: this.nextId.tokens, userId: user.id, hash: hashToken(token), name, createdAt: now(), expired: false },
    });
    return token;
  }

  userForToken(token: string): User | undefined {
    const id = this.tokenIdByHash.get(hashToken(token));
    const record = id === undefined ? undefined : this.tokens.get(id);
    if (!record || record.expired) return undefined;
    return this.users.get(record.userId);
  }

  /** Answers how many tokens were still valid. */
  expireTokens(user: User): number {
    let count = 0;
    for (const t of [...this.tokens.values()]) {
      if (t.userId !== user.id || t.expired) continue;
      this.write({ t: 'tokens', put: { ...t, expired: true } });
      count++;
    }
    return count;
  }

  // ---- entries ----

  get(ownerId: number, id: number): Entry | undefined {
    const entry = this.entries.get(id);
    return entry?.ownerId === ownerId ? entry : undefined;
  }

  /** A folder of the owner, or the root for null; undefined when there is no such folder. */
  folder(ownerId: number, id: number | null): Entry | null | undefined {
    if (id === null) return null;
    const entry = this.get(ownerId, id);
    return entry?.type === 'folder' ? entry : undefined;
  }

  children(ownerId: number, parentId: number | null): Entry[] {
    const names = this.childIndex.get(this.indexKey(ownerId, parentId));
    if (!names) return [];
    return [...names.values()].sort((a, b) => a - b).map((id) => this.entries.get(id)!);
  }

  child(ownerId: number, parentId: number | null, name: string): Entry | undefined {
    const id = this.childIndex.get(this.indexKey(ownerId, parentId))?.get(name);
    return id === undefined ? undefined : this.entries.get(id);
  }

  /** Ids from the top-level entry down to this one, joined by "/". */
  idPath(entry: Entry): string {
    const ids: number[] = [];
    for (let e: Entry | undefined = entry; e; e = e.parentId === null ? undefined : this.entries.get(e.parentId)) {
      ids.unshift(e.id);
    }
    return ids.join('/');
  }

  /** Where an entry (or, for null, the owner's root) lies on disk. */
  diskPath(ownerId: number, entry: Entry | null): string {
    const names: string[] = [];
    for (let e = entry; e; e = e.parentId === null ? null : this.entries.get(e.parentId)!) names.unshift(e.name);
    const owner = this.users.get(ownerId);
    if (!owner) throw new Error(`no user ${ownerId}`);
    const base = this.userDir(owner);
    const full = resolve(base, ...names);
    // Names are checked when they come in; this guards against any that slipped through.
    if (full !== base && !full.startsWith(base + sep)) throw new Error(`path escapes the user folder: ${full}`);
    return full;
  }

  private userDir(user: User): string {
    return resolve(this.filesDir, user.username);
  }

  private checkName(name: string): void {
    const problem = nameProblem(name);
    if (problem) throw new StoreError('bad-name', problem);
  }

  private parentFolder(ownerId: number, parentId: number | null): Entry | null {
    const parent = this.folder(ownerId, parentId);
    if (parent === undefined) throw new StoreError('not-found', `There is no folder with the id ${parentId}.`);
    return parent;
  }

  createFolder(ownerId: number, parentId: number | null, name: string): Entry {
    this.checkName(name);
    const parent = this.parentFolder(ownerId, parentId);
    if (this.child(ownerId, parentId, name)) throw new StoreError('name-taken', 'Folder with same name already exists.');
    const time = now();
    const entry: Entry = {
      id: this.nextId.entries, ownerId, parentId: parent?.id ?? null, name, type: 'folder',
      size: 0, sha256: null, createdAt: time, updatedAt: time,
    };
    mkdirSync(this.diskPath(ownerId, parent) + sep + name);
    this.write({ t: 'entries', put: entry });
    return entry;
  }

  /** Walks down the named folders below parentId, creating those that are missing; answers the last one. */
  ensureFolders(ownerId: number, parentId: number | null, names: string[]): Entry | null {
    names.forEach((n) => this.checkName(n));
    let current = this.parentFolder(ownerId, parentId);
    for (const name of names) {
      const existing = this.child(ownerId, current?.id ?? null, name);
      if (existing && existing.type !== 'folder') {
        throw new StoreError('not-folder', `"${name}" is a file, not a folder.`);
      }
      current = existing ?? this.createFolder(ownerId, current?.id ?? null, name);
    }
    return current;
  }

  /**
   * Moves a finished upload from tmp into its folder as a new entry. A file of the same name
   * there is replaced (its entry goes, the new one gets a new id); a folder of that name is kept.
   */
  placeFile(
    ownerId: number,
    parentId: number | null,
    name: string,
    upload: { tmpFile: string; size: number; sha256: string },
  ): Entry {
    this.checkName(name);
    const parent = this.parentFolder(ownerId, parentId);
    const existing = this.child(ownerId, parentId, name);
    if (existing?.type === 'folder') throw new StoreError('name-taken', 'A folder with the same name already exists.');
    const time = now();
    const entry: Entry = {
      id: this.nextId.entries, ownerId, parentId: parent?.id ?? null, name, type: 'file',
      size: upload.size, sha256: upload.sha256, createdAt: time, updatedAt: time,
    };
    renameSync(upload.tmpFile, this.diskPath(ownerId, parent) + sep + name);
    if (existing) this.write({ t: 'entries', del: existing.id });
    this.write({ t: 'entries', put: entry });
    return entry;
  }

  /** Removes the entry and everything below it, on disk and in the records. */
  remove(entry: Entry): void {
    rmSync(this.diskPath(entry.ownerId, entry), { recursive: true, force: true });
    this.forget(entry);
  }

  private forget(entry: Entry): void {
    if (entry.type === 'folder') for (const c of this.children(entry.ownerId, entry.id)) this.forget(c);
    this.write({ t: 'entries', del: entry.id });
  }

  /**
   * Moves (and renames) an entry into a folder of the same owner; an entry already holding the
   * target name is replaced when `overwrite` allows it. Answers whether one was replaced.
   */
  move(entry: Entry, parentId: number | null, name: string, overwrite: boolean): { replaced: boolean } {
    this.checkName(name);
    const parent = this.parentFolder(entry.ownerId, parentId);
    for (let p = parent; p; p = p.parentId === null ? null : this.entries.get(p.parentId)!) {
      if (p.id === entry.id) throw new StoreError('conflict', 'A folder cannot be moved into itself.');
    }
    const target = this.child(entry.ownerId, parentId, name);
    if (target?.id === entry.id) return { replaced: false };
    for (let p: Entry | undefined = entry; p; p = p.parentId === null ? undefined : this.entries.get(p.parentId)) {
      if (p.id === target?.id) throw new StoreError('conflict', 'An entry cannot replace a folder that holds it.');
    }
    if (target && !overwrite) throw new StoreError('name-taken', `"${name}" already exists.`);
    const from = this.diskPath(entry.ownerId, entry);
    const to = this.diskPath(entry.ownerId, parent) + sep + name;
    if (target) this.remove(target);
    renameSync(from, to);
    this.write({ t: 'entries', put: { ...entry, parentId: parent?.id ?? null, name, updatedAt: now() } });
    return { replaced: target !== undefined };
  }

  tree(ownerId: number, parentId: number | null = null): TreeNode[] {
    return this.children(ownerId, parentId).map((e) =>
      e.type === 'folder'
        ? { id: e.id, name: e.name, type: e.type, children: this.tree(ownerId, e.id) }
        : { id: e.id, name: e.name, type: e.type, size: e.size, sha256: e.sha256 ?? '' },
    );
  }
}
