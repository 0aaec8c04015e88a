import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isSettingsOpen } from "./atoms";
import { renderApp, signedInSettings, type RenderedApp } from "./testing/renderApp";

let app: RenderedApp | undefined;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  app?.unmount();
  app = undefined;
  vi.restoreAllMocks();
});

interface Deferred {
  resolve(): void;
  reject(error: Error): void;
}

// The host's start-at-login service over one flag. enable and disable wait for the test to settle them.
function autostartHandlers(startEnabled: boolean | Error) {
  const state = { enabled: startEnabled instanceof Error ? false : startEnabled, pending: [] as Deferred[] };
  const settleLater = (enabled: boolean) => () =>
    new Promise<null>((resolve, reject) =>
      state.pending.push({
        resolve: () => {
          state.enabled = enabled;
          resolve(null);
        },
        reject,
      }),
    );
  const handlers = {
    "plugin:autostart|is_enabled": () => {
      if (startEnabled instanceof Error) throw startEnabled;
      return state.enabled;
    },
    "plugin:autostart|enable": settleLater(true),
    "plugin:autostart|disable": settleLater(false),
  };
  return { state, handlers };
}

async function openSettingsDialog() {
  const user = userEvent.setup();
  await user.click(await screen.findByRole("link", { name: "Settings" }));
  return { user, dialog: await screen.findByRole("dialog", { name: "App Settings" }) };
}

const launchSwitch = () => screen.getByRole("switch", { name: "Startup Setting" });
const commandsSent = () => app!.host.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith("plugin:autostart"));

describe("launch-at-login switch", () => {
  it.each([
    { answer: true, shown: "true" },
    { answer: false, shown: "false" },
    { answer: new Error("no config folder"), shown: "false" },
  ])("shows $shown when the service first answers $answer", async ({ answer, shown }) => {
    app = renderApp(signedInSettings(), autostartHandlers(answer).handlers);
    await openSettingsDialog();
    await waitFor(() => expect(commandsSent()).toEqual(["plugin:autostart|is_enabled"]));
    await waitFor(() => expect(launchSwitch()).toHaveAttribute("aria-checked", shown));
  });

  it.each([
    { from: false, outcome: "succeeds", sent: "plugin:autostart|enable", after: true },
    { from: false, outcome: "fails", sent: "plugin:autostart|enable", after: false },
    { from: true, outcome: "succeeds", sent: "plugin:autostart|disable", after: false },
    { from: true, outcome: "fails", sent: "plugin:autostart|disable", after: true },
  ])("moved from $from, it shows $after once the change $outcome", async ({ from, outcome, sent, after }) => {
    const autostart = autostartHandlers(from);
    app = renderApp(signedInSettings(), autostart.handlers);
    const { user } = await openSettingsDialog();
    await waitFor(() => expect(launchSwitch()).toHaveAttribute("aria-checked", String(from)));

    await user.click(launchSwitch());
    // The change asks first, then writes; the switch waits for the write.
    await waitFor(() => expect(commandsSent().slice(1)).toEqual(["plugin:autostart|is_enabled", sent]));
    expect(launchSwitch()).toHaveAttribute("aria-checked", String(from));

    const [write] = autostart.state.pending;
    await act(async () => (outcome === "succeeds" ? write.resolve() : write.reject(new Error("Permission denied"))));
    expect(launchSwitch()).toHaveAttribute("aria-checked", String(after));
    expect(autostart.state.enabled).toBe(after);

    // Reopened, it keeps its position without asking the service again.
    await user.keyboard("{Escape}");
    await openSettingsDialog();
    expect(launchSwitch()).toHaveAttribute("aria-checked", String(after));
    expect(commandsSent()).toHaveLength(3);
  });
});

describe("theme previews", () => {
  const marks = () =>
    ["Light", "Dark"].map((name) => {
      const preview = screen.getByRole("button", { name });
      const bordered = preview.firstElementChild!.classList.contains("border-primary");
      expect(preview).toHaveAttribute("aria-pressed", String(bordered));
      return bordered;
    });

  it.each([
    { stored: "light", marked: [true, false] },
    { stored: "dark", marked: [false, true] },
    { stored: "system", marked: [false, false] },
  ])("with the choice $stored the marks are $marked", async ({ stored, marked }) => {
    localStorage.setItem("theme", stored);
    app = renderApp(signedInSettings(), autostartHandlers(false).handlers);
    await openSettingsDialog();
    expect(marks()).toEqual(marked);
  });

  it("a click on Dark chooses dark and darkens the page at once", async () => {
    app = renderApp(signedInSettings(), autostartHandlers(false).handlers);
    const { user } = await openSettingsDialog();
    expect(document.documentElement).toHaveClass("light");

    await user.click(screen.getByRole("button", { name: "Dark" }));
    expect(marks()).toEqual([false, true]);
    expect(document.documentElement).toHaveClass("dark");
    expect(localStorage.getItem("theme")).toBe("dark");

    await user.click(screen.getByRole("button", { name: "Light" }));
    expect(marks()).toEqual([true, false]);
    expect(document.documentElement).toHaveClass("light");
  });
});

describe("closing the Settings dialog", () => {
  it.each([
    { way: "the cross", close: () => userEvent.click(screen.getByRole("button", { name: "Close" })) },
    { way: "Escape", close: () => userEvent.keyboard("{Escape}") },
    { way: "a click on the overlay", close: () => userEvent.click(screen.getByTestId("dialog-overlay")) },
  ])("$way clears the open flag", async ({ close }) => {
    app = renderApp(signedInSettings(), autostartHandlers(false).handlers);
    await openSettingsDialog();
    expect(app.store.get(isSettingsOpen)).toBe(true);

    await close();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(app.store.get(isSettingsOpen)).toBe(false);
  });
});
