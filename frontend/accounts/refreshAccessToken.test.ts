// @vitest-environment node
// Silent re-login against the real host, the keyring and the local cloud; the answers the
// cloud never gives come from the fake host channel.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { TestCloud } from "../framework/testing/cloud";
import { setTransport } from "../framework/transport";
import { fakeHost, settingsHandlers } from "../shell/testing/fakeHost";
import { addToAccounts, getAccount, removeAccount, setAccount, setCurrentUser, type AccountRecord } from "./accountStore";
import { captureConsole } from "./testing/consoleLines";
import { newCloudUser, reachCloud, startTestHost, type TestHost } from "./testing/cloudHost";

let cloud: TestCloud;
let stopCloud: () => Promise<void>;
let refreshAccessToken: typeof import("./refreshAccessToken").refreshAccessToken;
let signInModule: typeof import("./signInRequest");
beforeAll(async () => {
  ({ cloud, stop: stopCloud } = await reachCloud());
  ({ refreshAccessToken } = await import("./refreshAccessToken"));
  signInModule = await import("./signInRequest");
}, 120_000);
afterAll(async () => {
  vi.unstubAllEnvs();
  await stopCloud?.();
});

let test: TestHost | undefined;
const stored: string[] = [];
afterEach(async () => {
  vi.restoreAllMocks();
  if (test) {
    for (const name of stored.splice(0)) await removeAccount(name);
    expect(await test.stop()).toBe(0);
  }
  test = undefined;
  setTransport(null);
});

// Signs a cloud user in the way the sign-in page does and makes the account current.
async function signedIn(login: string, password: string): Promise<AccountRecord> {
  const { postSignIn, signInRequest, signedInUser, accountRecord } = signInModule;
  const answer = await postSignIn(signInRequest(login, password, "linux"));
  const { appPassword: _, ...record } = accountRecord(signedInUser(answer.data), password);
  await setAccount({ username: record.loginName, account: { ...record, appPassword: password } });
  await addToAccounts({ username: record.loginName });
  await setCurrentUser(record.loginName);
  stored.push(record.loginName);
  return record;
}

const listFolders = (token: string) => cloud.call("GET", "/api/v1/drive/file-entries?type=folder", { token });

describe("refreshAccessToken", () => {
  it("renews a token the service expired: signs in by the stored user name and keeps the new token", async () => {
    const stamp = Date.now().toString(36);
    const account = await newCloudUser(cloud, "Re_Login", { email: `relogin.${stamp}@example.com` });
    test = startTestHost(cloud);
    const before = await signedIn(account.email!, account.password); // an e-mail login, stored by user name
    expect((await cloud.control("POST", `/users/${account.username}/expire-tokens`)).status).toBe(200);
    expect((await listFolders(before.access_token)).status).toBe(401);
    const out = captureConsole();
    test.sent.length = 0;

    const token = await refreshAccessToken();

    expect(token).toEqual(expect.any(String));
    expect(token).not.toBe(before.access_token);
    expect(test.sent.map((request) => [request.url, request.headers, request.body?.payload])).toEqual([
      [
        `${cloud.apiBaseUrl}/auth/login`,
        { "Content-Type": "application/json", Accept: "application/json" },
        { username: account.username, password: account.password, token_name: signInModule.tokenName("linux", account.username) },
      ],
    ]);
    expect(await getAccount(account.username)).toEqual({ ...before, access_token: token });
    expect((await listFolders(token as string)).status).toBe(200);
    expect(out.lines).toEqual([]);
  });

  it.each<{ case: string; env: Record<string, string>; line: unknown[] }>([
    { case: "the service refuses the stored password", env: {}, line: ["Cannot login with that creds"] },
    { case: "the request fails", env: { SSL_CERT_FILE: "/nonexistent/ca.pem" }, line: ["An error occurs on login", expect.stringMatching(/^Network Error: /)] },
  ])("answers false when $case and keeps the old token", async ({ env, line }) => {
    const account = await newCloudUser(cloud, "refused");
    test = startTestHost(cloud);
    const before = await signedIn(account.username, account.password);
    await cloud.control("POST", "/users", { username: account.username, password: "changed-elsewhere" });
    if (Object.keys(env).length) {
      expect(await test.stop()).toBe(0);
      test = startTestHost(cloud, { ...env, XDG_DATA_HOME: test.host.dataHome });
    }
    const out = captureConsole();

    await expect(refreshAccessToken()).resolves.toBe(false);
    expect(out.lines).toEqual([line]);
    expect(out.printed()).not.toContain(account.password);
    expect(await getAccount(account.username)).toEqual(before);
  });

  it("answers nothing without a current account, or without its record, and sends nothing", async () => {
    test = startTestHost(cloud);
    const out = captureConsole();
    await expect(refreshAccessToken()).resolves.toBeUndefined();
    await setCurrentUser("nobody-stored");
    await expect(refreshAccessToken()).resolves.toBeUndefined();
    expect(out.lines).toEqual([
      [new Error("There is no current account to sign in again.")],
      [new Error("Account with username nobody-stored does not exist.")],
    ]);
    expect(test.sent).toEqual([]);
  });
});

describe("refreshAccessToken with answers the service never gives", () => {
  const record: AccountRecord = { loginName: "ann", login: "ann", access_token: "old", avatar: "", display_name: "Ann" };
  it.each([
    { case: "201 with a user", status: 201, data: '{"user":{"username":"ann","access_token":"new"}}', line: ["Cannot login with that creds"] },
    { case: "200 without a token", status: 200, data: '{"user":{"username":"ann"}}', line: ["An error occurs on login", expect.any(Error)] },
    { case: "200 that is not JSON", status: 200, data: "<html>", line: ["An error occurs on login", expect.any(SyntaxError)] },
  ])("answers false for $case", async ({ status, data, line }) => {
    const settings: Record<string, unknown> = { currentUser: "ann", ann: { ...record } };
    const host = fakeHost({
      ...settingsHandlers(settings),
      "page:os|platform": () => "linux",
      "plugin:credentials|get": () => "ann-pw",
      "plugin:http|createClient": () => 1,
      "plugin:http|dropClient": () => null,
      "plugin:http|httpRequest": () => ({ url: "", headers: {}, rawHeaders: {}, status, data }),
    });
    setTransport(host.transport);
    const out = captureConsole();
    await expect(refreshAccessToken()).resolves.toBe(false);
    expect(out.lines).toEqual([line]);
    expect(settings.ann).toEqual(record);
  });
});
