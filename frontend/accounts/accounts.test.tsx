// Adding, switching and deleting accounts in the whole page against the real host, the
// keyring and the local cloud.
import { act, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { getCredential } from "../framework/credentials";
import { isManageAccountsOpen } from "../shell/atoms";
import { getAccount, getAccounts, getCurrentUser } from "./accountStore";
import { captureConsole } from "./testing/consoleLines";
import { newCloudUser } from "./testing/cloudHost";
import { stubListLayout } from "./testing/domStubs";
import { usePageOnCloud } from "./testing/pageOnCloud";

const CORRENCT = "These credentials do not match records. Please make sure that Login and Password are correnct";

const app = usePageOnCloud();
let signInRequest: typeof import("./signInRequest").signInRequest;
let useAddAccount: typeof import("./useAddAccount").useAddAccount;
beforeAll(async () => {
  ({ signInRequest } = await import("./signInRequest"));
  ({ useAddAccount } = await import("./useAddAccount"));
});

beforeEach(() => stubListLayout());

const user = () => userEvent.setup();
const heading = () => screen.getByRole("heading", { level: 2 });
const trigger = () => screen.getByRole("combobox", { name: "Select a team" });
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const settingsText = () => readFileSync(app.settingsFile(), "utf8");

async function fillAndSubmit(login: string, password: string, button: string) {
  const typing = user();
  await typing.clear(await screen.findByPlaceholderText("Username"));
  await typing.type(field("Username"), login);
  await typing.clear(field("Password"));
  await typing.type(field("Password"), password);
  await typing.click(screen.getByRole("button", { name: button }));
}

async function signInOnPage(account: { username: string; password: string }) {
  await fillAndSubmit(account.username, account.password, "Sign in");
  await waitFor(() => expect(document.querySelector("[data-screen='main']")).toBeInTheDocument());
  if (!app.stored.includes(account.username)) app.stored.push(account.username);
}

async function chooseInSwitcher(item: string) {
  const clicking = user();
  await clicking.click(trigger());
  await clicking.click(await screen.findByRole("option", { name: new RegExp(`${item}$`) }));
}

describe("accounts in the main screen", () => {
  it("adds accounts without switching, switches, and deletes an account that is not current", async () => {
    const ann = await newCloudUser(app.cloud, "ann", { display_name: "Ann A" });
    const ben = await newCloudUser(app.cloud, "ben", { display_name: "Ben B" });
    app.openApp();
    await signInOnPage(ann);
    const annsFirstToken = (await getAccount(ann.username))!.access_token;

    // Add a second account: stored with its credential, not current.
    await chooseInSwitcher("Add Account");
    expect(heading()).toHaveTextContent("Add New Account");
    await fillAndSubmit(ben.username, ben.password, "Add Account");
    app.stored.push(ben.username);
    expect(await screen.findByText("Account added successfully")).toBeInTheDocument();
    expect(heading()).toHaveTextContent("Dashboard");
    expect(await getCurrentUser()).toBe(ann.username);
    expect(await getAccounts()).toEqual([ann.username, ben.username]);
    expect(await getAccount(ben.username)).toMatchObject({ loginName: ben.username, login: ben.username, display_name: "Ben B" });
    expect(await getCredential(ben.username)).toBe(ben.password);
    expect(settingsText()).not.toContain(ben.password);

    // The form keeps the login for next time, not the password.
    await chooseInSwitcher("Add Account");
    expect([field("Username").value, field("Password").value]).toEqual([ben.username, ""]);

    // Wrong credentials: the add-account toast, nothing changes, the form stays.
    const out = captureConsole();
    await fillAndSubmit(ben.username, "wrong-password", "Add Account");
    expect(await screen.findByText(CORRENCT)).toBeInTheDocument();
    expect(out.firsts()).toEqual(["Error: login does not return 200"]);
    expect(heading()).toHaveTextContent("Add New Account");
    expect(await getAccounts()).toEqual([ann.username, ben.username]);

    // Adding the current account again renews its token and changes nothing else.
    await fillAndSubmit(ann.username, ann.password, "Add Account");
    await waitFor(() => expect(heading()).toHaveTextContent("Dashboard"));
    expect((await getAccount(ann.username))!.access_token).not.toBe(annsFirstToken);
    expect(await getCurrentUser()).toBe(ann.username);
    expect(await getAccounts()).toEqual([ann.username, ben.username]);
    expect(out.printed()).not.toMatch(new RegExp(`${ann.password}|${ben.password}`));

    // The list shows the new name once "accounts" is read again; switch to it.
    await act(() => app.page.revalidate("accounts"));
    await chooseInSwitcher(ben.username);
    await waitFor(() => expect(trigger()).toHaveTextContent("Ben B"));
    expect(await getCurrentUser()).toBe(ben.username);

    // Delete the account that is no longer current.
    await chooseInSwitcher("Manage Accounts");
    const dialog = await screen.findByRole("dialog", { name: "Manage Accounts" });
    await user().click(within(dialog).getByRole("button", { name: `Delete ${ann.username}` }));
    expect(await screen.findByText("Account deleted successfully")).toBeInTheDocument();
    await waitFor(() => expect(within(dialog).getAllByRole("listitem").map((row) => row.textContent)).toEqual([ben.username]));
    expect(await getAccounts()).toEqual([ben.username]);
    expect(await getAccount(ann.username)).toBeNull();
    expect(await getCredential(ann.username)).toBeNull();
    expect(await getCurrentUser()).toBe(ben.username);
  });

  it("deleting the only account signs out with an empty list, and the next sign-in starts afresh", async () => {
    const cid = await newCloudUser(app.cloud, "cid", { display_name: "Cid C" });
    app.openApp();
    await signInOnPage(cid);

    await chooseInSwitcher("Manage Accounts");
    const dialog = await screen.findByRole("dialog", { name: "Manage Accounts" });
    await user().click(within(dialog).getByRole("button", { name: `Delete ${cid.username}` }));

    expect(await screen.findByTestId("sign-in-page")).toBeInTheDocument();
    expect(await screen.findByText("Account deleted successfully")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(app.page.store.get(isManageAccountsOpen)).toBe(false);
    expect(JSON.parse(settingsText())).toEqual({ accounts: "[]" });
    expect(await getCredential(cid.username)).toBeNull();

    await signInOnPage(cid);
    expect(await screen.findByRole("combobox", { name: "Select a team" })).toHaveTextContent("Cid C");
    expect(await getAccounts()).toEqual([cid.username]);
    expect(app.page.store.get(isManageAccountsOpen)).toBe(false);
  });
});

describe("useAddAccount", () => {
  it.each<{ case: string; env: Record<string, string>; password: (real: string) => string; answer: boolean | undefined; line: string }>([
    { case: "stored", env: {}, password: (real) => real, answer: true, line: "" },
    { case: "refused credentials", env: {}, password: () => "wrong", answer: undefined, line: "Error: login does not return 200" },
    { case: "a failed request", env: { SSL_CERT_FILE: "/nonexistent/ca.pem" }, password: (real) => real, answer: false, line: "An error occurs on login" },
  ])("answers $answer for $case", async ({ env, password, answer, line }) => {
    const dee = await newCloudUser(app.cloud, "dee");
    app.startHost(env);
    const out = captureConsole();
    const { result } = renderHook(() => useAddAccount());
    let added: boolean | undefined;
    await act(async () => {
      added = await result.current.addAccount(signInRequest(dee.username, password(dee.password), "linux"));
    });
    if (answer) app.stored.push(dee.username);
    expect(added).toBe(answer);
    expect(out.firsts()).toEqual(line ? [line] : []);
    expect(await getAccounts()).toEqual(answer ? [dee.username] : []);
    expect(await getCurrentUser()).toBeNull();
  });
});
