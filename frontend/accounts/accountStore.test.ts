// @vitest-environment node
// The account store against the real host: a real settings file in a temporary
// folder and the real Secret Service of the test session's keyring.
import { afterEach, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { appFolder, startHost, type RunningHost } from "../framework/testing/host";
import { useTempDataHomes } from "../framework/testing/tempDataHomes";
import { setTransport } from "../framework/transport";
import { getCredential } from "../framework/credentials";
import { Store } from "../framework/store";
import {
  addToAccounts,
  getAccount,
  getAccountPassword,
  getAccounts,
  getCurrentUser,
  removeAccount,
  removeFromAccounts,
  setAccount,
  setCurrentUser,
  updateAccount,
  type AccountRecord,
} from "./accountStore";
import { eventually } from "../framework/testing/waits";

// The keyring is shared by every test file of the run: keep our login names apart.
const tag = randomUUID().slice(0, 8);
const login = (name: string) => `${name}-${tag}`;

const record = (name: string, token = "token-1"): AccountRecord => ({
  loginName: name,
  login: name,
  access_token: token,
  avatar: `https://localhost:8443/avatars/${name}.png`,
  display_name: `Display ${name}`,
});

const newDataHome = useTempDataHomes("qs-accounts-");

let host: RunningHost | null = null;
function start(dataHome = newDataHome(), env: Record<string, string> = {}) {
  host = startHost({ env: { XDG_DATA_HOME: dataHome, ...env } });
  setTransport(host.transport);
  return host;
}
async function stop() {
  setTransport(null);
  const code = await host?.stop();
  host = null;
  return code;
}
afterEach(async () => {
  await stop();
});

const settingsPath = () => path.join(appFolder(host!.dataHome), ".settings.dat");
const rawFile = () => readFileSync(settingsPath(), "utf8");
const onDisk = () => JSON.parse(rawFile()) as Record<string, unknown>;
const fileInode = () => statSync(settingsPath()).ino; // every save renames a new file into place

// What the Secret Service itself holds, asked without our host.
function keyringSecret(name: string): string | null {
  const lookup = spawnSync("secret-tool", ["lookup", "xdg:schema", "zud.edaduzovuzod.edo.Credential", "login", name], {
    encoding: "utf8",
  });
  return lookup.status === 0 ? lookup.stdout : null;
}

describe("account store", () => {
  it("starts signed out without a file, saves every step, and a restart keeps the account", async () => {
    const alice = login("alice");
    const { dataHome, stderr } = start();

    expect(await getCurrentUser()).toBeNull();
    expect(existsSync(settingsPath())).toBe(false);
    await eventually(() =>
      expect(stderr).toContain(
        `Failed to load store ${settingsPath()} from disk: No such file or directory (os error 2). Falling back to default values.`,
      ),
    );

    await setAccount({ username: alice, account: { ...record(alice), appPassword: "pw-alice-secret" } });
    await addToAccounts({ username: alice });
    expect(await setCurrentUser(alice)).toBe(true);

    // Read straight after the last operation: no exit-time write is needed for this.
    const raw = rawFile();
    expect(raw).toBe(JSON.stringify(JSON.parse(raw))); // compact
    expect(onDisk()).toEqual({ [alice]: record(alice), accounts: JSON.stringify([alice]), currentUser: alice });
    expect(raw).not.toContain("pw-alice-secret");
    expect(keyringSecret(alice)).toBe("pw-alice-secret");
    expect(statSync(settingsPath()).mode & 0o777).toBe(0o600);

    expect(await stop()).toBe(0);
    start(dataHome);
    expect(await getCurrentUser()).toBe(alice);
    expect(await getAccounts()).toEqual([alice]);
    expect(await getAccount(alice)).toEqual(record(alice));
    expect(await getAccountPassword(alice)).toBe("pw-alice-secret");
  });

  it("keeps the list of login names in order, without duplicates, and empties it to []", async () => {
    const [a, b, upperA] = [login("ann"), login("ben"), login("ANN")];
    start();

    await removeFromAccounts({ username: a });
    expect(existsSync(settingsPath())).toBe(false); // nothing to remove from: nothing written
    expect(await getAccounts()).toEqual([]);

    await addToAccounts({ username: a });
    await addToAccounts({ username: b });
    await addToAccounts({ username: upperA });
    const before = fileInode();
    await addToAccounts({ username: a });
    expect(fileInode()).toBe(before); // already listed: not written again
    expect(onDisk().accounts).toBe(JSON.stringify([a, b, upperA]));
    expect(rawFile()).toContain(`"accounts":"[\\"${a}\\",\\"${b}\\",\\"${upperA}\\"]"`);

    for (const name of [b, upperA, a]) await removeFromAccounts({ username: name });
    expect(onDisk().accounts).toBe("[]");
    expect(await getAccounts()).toEqual([]);
  });

  it("rejects a list that is not a JSON array of names and writes nothing", async () => {
    start();
    const store = new Store(".settings.dat");
    for (const [stored, error] of [
      ["not json", SyntaxError],
      ['{"a":1}', TypeError],
      ["[1,2]", TypeError],
      [["an", "array"], TypeError],
    ] as const) {
      await store.set("accounts", stored);
      await store.save();
      const before = fileInode();
      await expect(getAccounts()).rejects.toBeInstanceOf(error);
      await expect(addToAccounts({ username: login("x") })).rejects.toBeInstanceOf(error);
      await expect(removeFromAccounts({ username: login("x") })).rejects.toBeInstanceOf(error);
      expect(fileInode()).toBe(before);
      expect(onDisk().accounts).toEqual(stored);
    }
  });

  it("updates one field of a record and refuses a missing one with the exact text", async () => {
    const carl = login("carl");
    start();
    await setAccount({ username: carl, account: record(carl) });

    await updateAccount({ username: carl, updatedAccount: { access_token: "token-2" } });
    expect(onDisk()[carl]).toEqual(record(carl, "token-2"));

    const before = fileInode();
    await expect(updateAccount({ username: login("nobody"), updatedAccount: { access_token: "t" } })).rejects.toThrow(
      new Error(`Account with username ${login("nobody")} does not exist.`),
    );
    expect(fileInode()).toBe(before);
  });

  it("moves a legacy password from the record into the keyring", async () => {
    const dora = login("dora");
    const dataHome = newDataHome();
    mkdirSync(appFolder(dataHome));
    writeFileSync(
      path.join(appFolder(dataHome), ".settings.dat"),
      JSON.stringify({ currentUser: dora, accounts: JSON.stringify([dora]), [dora]: { ...record(dora), appPassword: "legacy-pw" } }),
    );
    start(dataHome);

    expect(await getCredential(dora)).toBeNull();
    expect(await getAccountPassword(dora)).toBe("legacy-pw");

    await updateAccount({ username: dora, updatedAccount: { access_token: "token-2" } });
    expect(onDisk()[dora]).toEqual(record(dora, "token-2"));
    expect(rawFile()).not.toContain("legacy-pw");
    expect(await getCredential(dora)).toBe("legacy-pw");
    expect(await getAccountPassword(dora)).toBe("legacy-pw");
  });

  it("keeps accounts whose names differ in case apart and removes one with its credential", async () => {
    const [upper, lower] = [login("Eve"), login("eve")];
    start();
    await setAccount({ username: upper, account: { ...record(upper), appPassword: "pw-upper" } });
    await setAccount({ username: lower, account: { ...record(lower), appPassword: "pw-lower" } });
    expect(await getAccountPassword(upper)).toBe("pw-upper");
    expect(await getAccountPassword(lower)).toBe("pw-lower");

    await removeAccount(lower);
    expect(await getAccount(lower)).toBeNull();
    expect(onDisk()).not.toHaveProperty(lower);
    expect(await getCredential(lower)).toBeNull();
    expect(keyringSecret(lower)).toBeNull();
    expect(await getAccountPassword(lower)).toBeUndefined();

    expect(await getAccount(upper)).toEqual(record(upper));
    expect(await getAccountPassword(upper)).toBe("pw-upper");
    await removeAccount(upper);
  });

  it("refuses login names that are the file's own keys, and keys that are not text", async () => {
    start();
    await addToAccounts({ username: login("fay") });
    for (const reserved of ["accounts", "currentUser"]) {
      await expect(setAccount({ username: reserved, account: record(reserved) })).rejects.toThrow(/reserved settings key/);
      await expect(removeAccount(reserved)).rejects.toThrow(/reserved settings key/);
      expect(await getAccount(reserved)).toBeNull();
    }
    expect(await getAccounts()).toEqual([login("fay")]);
    // What the account hooks would ask before anyone is signed in.
    await expect(getAccount(undefined as unknown as string)).rejects.toBe("missing required argument `key`");
  });
});

describe("account store without a Secret Service", () => {
  it("rejects credential work clearly and never writes the password to the file", async () => {
    const gus = login("gus");
    start(undefined, { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" });
    const unavailable = /^The credential storage \(Secret Service\) is not available: /;

    await expect(setAccount({ username: gus, account: { ...record(gus), appPassword: "pw-gus" } })).rejects.toMatch(unavailable);
    expect(existsSync(settingsPath())).toBe(false);
    await expect(getAccountPassword(gus)).rejects.toMatch(unavailable);

    // The settings store itself keeps working.
    await setAccount({ username: gus, account: record(gus) });
    expect(onDisk()).toEqual({ [gus]: record(gus) });
    expect(rawFile()).not.toContain("pw-gus");
  });
});

// Keeps the shared keyring tidy when a test failed half-way.
afterEach(() => {
  for (const name of ["alice", "dora", "Eve", "eve"])
    spawnSync("secret-tool", ["clear", "xdg:schema", "zud.edaduzovuzod.edo.Credential", "login", login(name)]);
});
