// The header's account picker and the account manager's refusal, over the fake host channel.
// Adding, switching and deleting against the real host and the local cloud: accounts.test.tsx.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeTab, isManageAccountsOpen, newBackupLocalPaths, screenTitle } from "../shell/atoms";
import { renderApp, type RenderedApp } from "../shell/testing/renderApp";
import { captureConsole } from "./testing/consoleLines";
import { stubImagesLoaded, stubListLayout } from "./testing/domStubs";

vi.hoisted(() => vi.stubEnv("VITE_API_BASE_URL", "https://cloud.test/api/v1"));

const record = (name: string, display: string) => ({
  loginName: name,
  login: name,
  access_token: `token-${name}`,
  avatar: `https://cloud.test/avatars/${name}-own.png`,
  display_name: display,
});
const twoAccounts = (): Record<string, unknown> => ({
  currentUser: "alice",
  accounts: JSON.stringify(["alice", "bob"]),
  alice: record("alice", "Alice"),
  bob: record("bob", "Bob"),
});

let app: RenderedApp | undefined;
beforeEach(() => stubListLayout());
afterEach(() => {
  toast.dismiss();
  app?.unmount();
  app = undefined;
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const trigger = () => screen.getByRole("combobox", { name: "Select a team" });
const options = () => screen.getAllByRole("option");
const storeWrites = () => app!.host.calls.filter((call) => /^plugin:(store\|(set|delete|save)|credentials\|)/.test(call.cmd));

async function openList() {
  const user = userEvent.setup();
  await waitFor(() => expect(trigger()).toHaveTextContent("Alice"));
  await user.click(trigger());
  await screen.findByRole("listbox");
  return user;
}

describe("AccountSwitcher", () => {
  it("shows the current account on the trigger and every stored one in the list, marking the current", async () => {
    stubImagesLoaded();
    app = renderApp(twoAccounts());
    await openList();

    expect(trigger()).toHaveAttribute("aria-expanded", "true");
    expect(within(trigger()).getByRole("img", { name: "Alice" })).toHaveAttribute("src", "https://cloud.test/avatars/alice-own.png");
    expect(screen.getByText("Accounts")).toBeInTheDocument();
    expect(options().map((option) => option.textContent)).toEqual(["alice", "bob", "Add Account", "Manage Accounts"]);
    for (const name of ["alice", "bob"]) {
      const picture = within(options().find((option) => option.textContent === name)!).getByRole("img", { name });
      expect(picture).toHaveAttribute("src", `https://cloud.test/avatars/${name}.png`);
      expect(picture).toHaveClass("grayscale");
    }
    const marks = options().slice(0, 2).map((option) => option.querySelector("[data-current]"));
    expect(marks.map((mark) => [mark?.getAttribute("data-current"), mark?.classList.contains("opacity-100")])).toEqual([
      ["true", true],
      ["false", false],
    ]);
  });

  it("shows the fallback letters while no picture has loaded", async () => {
    app = renderApp(twoAccounts());
    await waitFor(() => expect(trigger()).toHaveTextContent(/^SCAlice$/));
    await userEvent.setup().click(trigger());
    expect((await screen.findAllByRole("option")).slice(0, 2).map((option) => option.textContent)).toEqual(["SCalice", "SCbob"]);
  });

  it("switches by keyboard: the account becomes current, the dashboard shows and the picked folders are dropped", async () => {
    const settings = twoAccounts();
    app = renderApp(settings);
    act(() => {
      app!.store.set(activeTab, "logs");
      app!.store.set(screenTitle, "Logs");
      app!.store.set(newBackupLocalPaths, ["/home/alice/Docs"]);
    });
    const user = await openList();

    await user.keyboard("{ArrowDown}{Enter}");
    await waitFor(() => expect(trigger()).toHaveTextContent("Bob"));
    expect(settings.currentUser).toBe("bob");
    expect(trigger()).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect([app.store.get(activeTab), app.store.get(screenTitle), app.store.get(newBackupLocalPaths)]).toEqual(["dash", "Dashboard", []]);
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent("Dashboard");
  });

  it.each([
    { platformName: "linux", reveal: true },
    { platformName: "win32", reveal: false },
  ])("opens the add-account form (reveal button on $platformName: $reveal)", async ({ platformName, reveal }) => {
    app = renderApp(twoAccounts(), { "page:os|platform": () => platformName });
    await waitFor(() => expect(app!.host.calls.some((call) => call.cmd === "page:os|platform")).toBe(true));
    const user = await openList();

    await user.click(screen.getByRole("option", { name: "Add Account" }));
    expect([app.store.get(activeTab), app.store.get(screenTitle)]).toEqual(["account", "Add New Account"]);
    expect(screen.getByRole("heading", { level: 2 })).toHaveTextContent("Add New Account");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByPlaceholderText("Username")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add Account" })).toHaveAttribute("type", "submit");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Show password" }) !== null).toBe(reveal));
  });

  it("opens the account manager, which refuses to delete the current account while others are stored", async () => {
    const settings = twoAccounts();
    app = renderApp(settings);
    const user = await openList();

    await user.click(screen.getByRole("option", { name: "Manage Accounts" }));
    const dialog = await screen.findByRole("dialog", { name: "Manage Accounts" });
    expect(app.store.get(isManageAccountsOpen)).toBe(true);
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(dialog).toHaveTextContent("Make changes to your accounts here. Click trash icon to delete the account from this system.");
    expect(within(dialog).getAllByRole("listitem").map((row) => row.textContent)).toEqual(["alice", "bob"]);

    await user.click(within(dialog).getByRole("button", { name: "Delete alice" }));
    expect(await screen.findByText("Cannot delete current user")).toBeInTheDocument();
    expect(storeWrites()).toEqual([]);
    expect(settings).toEqual(twoAccounts());

    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(app.store.get(isManageAccountsOpen)).toBe(false);
  });

  it("logs a failed read of the account list and keeps showing the names it had", async () => {
    const settings = twoAccounts();
    let failing = false;
    app = renderApp(settings, {
      "plugin:store|get": ({ key }) => {
        if (key === "accounts" && failing) throw "the store is unreadable";
        return settings[String(key)] ?? null;
      },
    });
    await openList();
    const out = captureConsole();
    failing = true;
    await act(() => app!.revalidate("accounts"));

    await waitFor(() => expect(out.lines).toContainEqual(["error", "the store is unreadable"]));
    expect(options().map((option) => option.textContent)).toEqual(["SCalice", "SCbob", "Add Account", "Manage Accounts"]);
  });
});
