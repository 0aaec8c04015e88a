// Signing in on the sign-in page against the real host and the local cloud: what is stored
// where, what the user sees, and what a failure leaves behind.
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { getAccount, getAccountPassword, getAccounts, getCurrentUser } from "./accountStore";
import { captureConsole } from "./testing/consoleLines";
import { newCloudUser } from "./testing/cloudHost";
import { usePageOnCloud } from "./testing/pageOnCloud";

const CORRECT = "These credentials do not match records. Please make sure that Login and Password are correct";

const app = usePageOnCloud();

async function signIn(login: string, password: string) {
  const user = userEvent.setup();
  await user.type(await screen.findByPlaceholderText("Username"), login);
  await user.type(screen.getByPlaceholderText("Password"), password);
  await user.click(screen.getByRole("button", { name: "Sign in" }));
}

describe("signing in", () => {
  it("with an e-mail address stores the account under the service's user name and opens the main screen", async () => {
    const stamp = Date.now().toString(36);
    const account = await newCloudUser(app.cloud, "Mail_User", { email: `mail.${stamp}@example.com`, display_name: "Mail User" });
    const typed = `Mail.${stamp}@Example.com`; // the service matches e-mail addresses without regard to case
    const out = captureConsole();
    app.openApp();

    await signIn(typed, account.password);
    app.stored.push(account.username);
    await waitFor(() => expect(document.querySelector("[data-screen='main']")).toBeInTheDocument());
    expect(await screen.findByRole("combobox", { name: "Select a team" })).toHaveTextContent("Mail User");

    expect(app.test.sent.map((request) => request.body?.payload)).toEqual([
      { email: typed, password: account.password, token_name: `linuxmail${stamp.replace(/[^a-z]/g, "")}examplecom` },
    ]);
    expect(await getCurrentUser()).toBe(account.username);
    expect(await getAccounts()).toEqual([account.username]);
    const record = await getAccount(account.username);
    expect(record).toEqual({
      loginName: account.username,
      login: account.username,
      access_token: expect.any(String),
      avatar: `${app.cloud.url}/avatars/${account.username}.png`,
      display_name: "Mail User",
    });
    expect(await getAccount(typed)).toBeNull();
    expect(await getAccountPassword(account.username)).toBe(account.password);
    expect(readFileSync(app.settingsFile(), "utf8")).not.toContain(account.password);
    expect(out.printed()).not.toContain(account.password);

    // The stored token is the one the service just issued.
    const listing = await app.cloud.call("GET", "/api/v1/drive/file-entries?type=folder", { token: record!.access_token });
    expect(listing.status).toBe(200);
  });

  it("with a wrong password shows the toast, logs the answer and stores nothing", async () => {
    const account = await newCloudUser(app.cloud, "wrong");
    const out = captureConsole();
    app.openApp();

    await signIn(account.username, "not-the-password");
    expect(await screen.findByText(CORRECT)).toBeInTheDocument();
    expect(out.lines).toEqual([
      ["Error: login does not return 200", expect.objectContaining({ errors: { username: "These credentials do not match our records." } })],
    ]);
    expect(out.printed()).not.toContain("not-the-password");
    expect(existsSync(app.settingsFile())).toBe(false);
    expect((screen.getByPlaceholderText("Username") as HTMLInputElement).value).toBe(account.username);
    expect((screen.getByPlaceholderText("Password") as HTMLInputElement).value).toBe("not-the-password");
  });

  it.each<{ case: string; env: Record<string, string>; error: RegExp }>([
    { case: "the credential storage is missing", env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" }, error: /Secret Service/ },
    { case: "the service's certificate is not trusted", env: { SSL_CERT_FILE: "/nonexistent/ca.pem" }, error: /^Network Error: / },
  ])("fails when $case: the toast, and no account becomes current", async ({ env, error }) => {
    const account = await newCloudUser(app.cloud, "unstored");
    const out = captureConsole();
    app.openApp(env);

    await signIn(account.username, account.password);
    expect(await screen.findByText(CORRECT)).toBeInTheDocument();
    expect(out.lines).toEqual([["An error occurs on login", expect.stringMatching(error)]]);
    expect(out.printed()).not.toContain(account.password);
    // So the next start shows the sign-in page again rather than an account without a record.
    expect(await getCurrentUser()).toBeNull();
    expect(await getAccounts()).toEqual([]);
    expect(screen.getByTestId("sign-in-page")).toBeInTheDocument();
  });
});
