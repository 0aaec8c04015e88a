import { deleteCredential, getCredential, setCredential } from "../framework/credentials";
import { Store } from "../framework/store";

// The accounts signed in on this computer, in the settings file: "currentUser" names
// the current one, "accounts" lists the login names (as the JSON text of an array)
// and each login name keys its record. Re-login passwords live in the Secret Service.
// Every change is saved before the operation resolves, so the file always holds the
// state of the last completed operation.

export interface AccountRecord {
  loginName: string;
  login: string;
  access_token: string;
  avatar: string;
  display_name: string;
  // Only ever read: records written by older versions may still hold the password.
  appPassword?: string;
}

const settings = new Store(".settings.dat");

const CURRENT_USER = "currentUser";
const ACCOUNTS = "accounts";

// Login names share the key space with the two fixed keys; an account by one of
// those names would overwrite them.
function checkStorable(username: string): void {
  if (username === CURRENT_USER || username === ACCOUNTS)
    throw new Error(`The login name ${username} can't be stored: it is a reserved settings key.`);
}

function isRecord(value: unknown): value is AccountRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isAbsentOrEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === "";
}

function parseAccountList(value: unknown): string[] {
  if (typeof value !== "string") throw new TypeError(`"${ACCOUNTS}" does not hold the text of a JSON array`);
  const parsed: unknown = JSON.parse(value);
  if (!Array.isArray(parsed) || !parsed.every((name) => typeof name === "string"))
    throw new TypeError(`"${ACCOUNTS}" is not a JSON array of login names`);
  return parsed;
}

async function writeAccountList(names: string[]): Promise<void> {
  await settings.set(ACCOUNTS, JSON.stringify(names));
  await settings.save();
}

export async function setCurrentUser(username: string): Promise<true> {
  await settings.set(CURRENT_USER, username);
  await settings.save();
  return true;
}

export function getCurrentUser(): Promise<string | null> {
  return settings.get<string>(CURRENT_USER);
}

export async function removeCurrentUser(): Promise<void> {
  await settings.delete(CURRENT_USER);
  await settings.save();
}

export async function setAccount({ username, account }: { username: string; account: AccountRecord }): Promise<void> {
  checkStorable(username);
  const { appPassword, ...record } = account;
  if (typeof appPassword === "string") await setCredential(username, appPassword);
  await settings.set(username, record);
  await settings.save();
}

export async function removeAccount(username: string): Promise<void> {
  checkStorable(username);
  await settings.delete(username);
  await settings.save();
  await deleteCredential(username);
}

export async function addToAccounts({ username }: { username: string }): Promise<void> {
  const stored = await settings.get(ACCOUNTS);
  if (isAbsentOrEmpty(stored)) return writeAccountList([username]);
  const names = parseAccountList(stored);
  if (names.includes(username)) return;
  await writeAccountList([...names, username]);
}

export async function getAccounts(): Promise<string[]> {
  const stored = await settings.get(ACCOUNTS);
  return isAbsentOrEmpty(stored) ? [] : parseAccountList(stored);
}

export async function removeFromAccounts({ username }: { username: string }): Promise<void> {
  const stored = await settings.get(ACCOUNTS);
  if (isAbsentOrEmpty(stored)) return;
  await writeAccountList(parseAccountList(stored).filter((name) => name !== username));
}

export async function getAccount(username: string): Promise<AccountRecord | null> {
  // The fixed keys hold no account; don't hand their values out as one.
  if (username === CURRENT_USER || username === ACCOUNTS) return null;
  const stored = await settings.get(username);
  return isRecord(stored) ? stored : null;
}

export async function updateAccount({
  username,
  updatedAccount,
}: {
  username: string;
  updatedAccount: Partial<AccountRecord>;
}): Promise<void> {
  const current = await getAccount(username);
  if (!current) throw new Error(`Account with username ${username} does not exist.`);
  await setAccount({ username, account: { ...current, ...updatedAccount } });
}

// The Secret Service's entry first; a record from an older version may still carry it.
export async function getAccountPassword(username: string): Promise<string | undefined> {
  const secret = await getCredential(username);
  if (secret !== null) return secret;
  const record = await getAccount(username);
  return typeof record?.appPassword === "string" ? record.appPassword : undefined;
}
