// @vitest-environment node
import { describe, expect, it } from "vitest";
import { accountRecord, isEmailLogin, signedInUser, signInRequest, tokenName } from "./signInRequest";

describe("the sign-in request", () => {
  it.each([
    ["alice@example.com", true],
    ["Alice.Smith@Mail.Example.ORG", true],
    ["bob+tag@sub-domain.example.co", true],
    ["carol@[192.168.0.1]", true],
    ["alice", false],
    ["alice@localhost", false],
    ["alice@example.c", false],
    ["a..b@example.com", false],
    ["alice @example.com", false],
    ["@example.com", false],
    ["", false],
  ])("%j is an e-mail login: %s", (login, expected) => {
    expect(isEmailLogin(login)).toBe(expected);
  });

  it.each([
    ["linux", "Backup_User-42", "linuxbackupuser"],
    ["win32", "Backup_User-42", "win32backupuser"],
    ["Linux", "alice@example.com", "linuxaliceexamplecom"],
    ["linux", "Zoë-Ærø 7", "linuxzor"],
    ["linux", "", "linux"],
  ])("token name on %s for %j is %s", (platformName, login, expected) => {
    expect(tokenName(platformName, login)).toBe(expected);
  });

  it("sends the login as typed, under email or username, then password and token name", () => {
    const cases = [
      [["Alice@Example.com", "pw", "linux"], '{"email":"Alice@Example.com","password":"pw","token_name":"linuxaliceexamplecom"}'],
      [["Backup_User-42", "s3cret", "linux"], '{"username":"Backup_User-42","password":"s3cret","token_name":"linuxbackupuser"}'],
      [["", "", "linux"], '{"username":"","password":"","token_name":"linux"}'],
    ] as const;
    for (const [[login, password, platformName], sent] of cases) expect(JSON.stringify(signInRequest(login, password, platformName))).toBe(sent);
  });
});

describe("the sign-in answer", () => {
  const user = { id: 7, username: "alice", email: "alice@example.com", access_token: "t-1", avatar: "https://a/x.png", display_name: "Alice" };

  it("makes the record keyed by the service's user name, with the typed password for the credential store", () => {
    expect(accountRecord(signedInUser({ status: "success", user }), "typed pw")).toEqual({
      loginName: "alice",
      login: "alice",
      access_token: "t-1",
      avatar: "https://a/x.png",
      display_name: "Alice",
      appPassword: "typed pw",
    });
  });

  it.each([
    ["no user", {}],
    ["no user name", { user: { ...user, username: undefined } }],
    ["an empty user name", { user: { ...user, username: "" } }],
    ["no token", { user: { ...user, access_token: null } }],
    ["not an object", "text"],
  ])("refuses an answer with %s", (_case, data) => {
    expect(() => signedInUser(data)).toThrow("The sign-in answer holds no user");
  });
});
