import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOSE_REQUESTED } from "../framework/event";
import { busyMessage, isScanning } from "./atoms";
import { settle } from "../framework/testing/settle";
import { renderApp, signedInSettings, type RenderedApp } from "./testing/renderApp";

let app: RenderedApp | undefined;
let browserOnline = true;

beforeEach(() => {
  browserOnline = true;
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => browserOnline });
});
afterEach(() => {
  app?.unmount();
  app = undefined;
  delete (navigator as { onLine?: boolean }).onLine;
  vi.restoreAllMocks();
});

async function signedIn() {
  app = renderApp(signedInSettings());
  await screen.findByRole("heading", { level: 2 });
  return app;
}

function goOnline(online: boolean) {
  browserOnline = online;
  act(() => {
    window.dispatchEvent(new Event(online ? "online" : "offline"));
  });
}

const heading = () => screen.getByRole("heading", { level: 2 }).textContent;
const selectedTabs = () =>
  screen
    .getAllByRole("tab")
    .filter((tab) => tab.getAttribute("aria-selected") === "true")
    .map((tab) => tab.textContent);

describe("MainScreen", () => {
  it("keeps heading and tab bar in step; Logs from the menu marks neither tab", async () => {
    await signedIn();
    const user = userEvent.setup();
    expect([heading(), selectedTabs()]).toEqual(["Dashboard", ["Backups"]]);

    await user.click(screen.getByRole("menuitem", { name: "Main" }));
    await user.click(await screen.findByRole("menuitem", { name: "Logs" }));
    await waitFor(() => expect(heading()).toBe("Logs"));
    expect(selectedTabs()).toEqual([]);

    await user.click(screen.getByRole("tab", { name: "Uploads" }));
    await waitFor(() => expect(heading()).toBe("Currently Uploading"));
    expect(selectedTabs()).toEqual(["Uploads"]);

    await user.click(screen.getByRole("link", { name: "Dashboard" }));
    expect([heading(), selectedTabs()]).toEqual(["Dashboard", ["Backups"]]);
  });

  it("shows Offline until the browser is online, and follows its online and offline events", async () => {
    browserOnline = false;
    vi.spyOn(console, "log").mockImplementation(() => undefined);
    // Going offline requeues the account's rows; this database has none.
    app = renderApp(signedInSettings(), { "plugin:sql|load": ({ db }) => db, "plugin:sql|select": () => [] });
    await screen.findByRole("heading", { level: 2 });
    const indicator = () => screen.getByText(/^(Online|Offline)$/);
    // Once the page has settled the user-info entry has loaded; only the browser holds the indicator back.
    await settle(app.host.transport);
    expect(indicator()).toHaveTextContent("Offline");

    goOnline(true);
    await waitFor(() => expect(indicator()).toHaveTextContent("Online"));
    goOnline(false);
    await waitFor(() => expect(indicator()).toHaveTextContent("Offline"));
  });

  it.each([
    { scanning: false, online: true, runner: "mounted" },
    { scanning: false, online: false, runner: "mounted" },
    { scanning: true, online: false, runner: "mounted" },
    { scanning: true, online: true, runner: "paused" },
  ])("leaves the queue runner $runner while scanning=$scanning and online=$online", async ({ scanning, online, runner }) => {
    browserOnline = online;
    const { store } = await signedIn();
    act(() => store.set(isScanning, scanning));
    expect(document.querySelector("[data-queue-runner]")).toHaveAttribute("data-queue-runner", runner);
  });

  it("draws the busy overlay above the header while a message is set", async () => {
    const { store } = await signedIn();
    expect(screen.queryByRole("heading", { level: 3 })).toBeNull();

    act(() => store.set(busyMessage, "Creating remote folders"));
    const overlay = screen.getByRole("heading", { level: 3, name: "Creating remote folders" }).parentElement!;
    expect(within(overlay).getByRole("status")).toBeInTheDocument();
    const header = screen.getByRole("link", { name: "Dashboard" });
    expect(overlay.compareDocumentPosition(header) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    act(() => store.set(busyMessage, ""));
    expect(screen.queryByRole("heading", { level: 3 })).toBeNull();
  });

  it("minimises on a close request while signed in and stops listening after sign-out", async () => {
    const settings = signedInSettings();
    app = renderApp(settings);
    const { host } = app;
    await waitFor(() => expect(host.listenerCount()).toBe(1));

    act(() => host.emit(CLOSE_REQUESTED));
    await waitFor(() => expect(host.calls.map((call) => call.cmd)).toContain("page:window|minimize"));

    delete settings.currentUser;
    await act(() => app!.revalidate("currentUser"));
    expect(screen.queryByRole("menuitem", { name: "Main" })).toBeNull();
    expect(host.listenerCount()).toBe(0);
  });
});
