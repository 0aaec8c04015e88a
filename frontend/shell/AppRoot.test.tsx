import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { renderApp, signedInSettings, type RenderedApp } from "./testing/renderApp";

let app: RenderedApp | undefined;
afterEach(() => app?.unmount());

const menubar = () => screen.queryByRole("menuitem", { name: "Main" });
const signInScreen = () => document.querySelector("[data-screen='sign-in']");

// Lets the test decide when the host answers the read of "currentUser".
function heldAnswer() {
  let release!: (answer: () => unknown) => void;
  const gate = new Promise<() => unknown>((resolve) => (release = resolve));
  return { handler: async () => (await gate)(), release };
}

describe("AppRoot", () => {
  it.each([
    { case: "no current user", answer: () => null, signedIn: false },
    { case: "an empty name", answer: () => "", signedIn: false },
    {
      case: "a failed read",
      answer: () => {
        throw "store unavailable";
      },
      signedIn: false,
    },
    { case: "a login name", answer: () => "alice", signedIn: true },
  ])("shows only Loading... until currentUser answers, then the screen for $case", async ({ answer, signedIn }) => {
    const held = heldAnswer();
    const settings = signedInSettings();
    app = renderApp(settings, {
      "plugin:store|get": ({ key }) => (key === "currentUser" ? held.handler() : (settings[String(key)] ?? null)),
    });

    expect(document.querySelector("main")).toHaveTextContent(/^Loading\.\.\.$/);
    expect(menubar()).toBeNull();
    expect(signInScreen()).toBeNull();

    await act(async () => held.release(answer));

    if (signedIn) {
      expect(await screen.findByRole("heading", { level: 2, name: "Dashboard" })).toBeInTheDocument();
      expect(menubar()).toBeInTheDocument();
      expect(signInScreen()).toBeNull();
    } else {
      await waitFor(() => expect(signInScreen()).toBeInTheDocument());
      expect(menubar()).toBeNull();
      expect(screen.queryByText("Loading...")).toBeNull();
    }
  });

  it("switches between the sign-in page and the main window when the current user changes", async () => {
    const settings: Record<string, unknown> = signedInSettings();
    delete settings.currentUser;
    app = renderApp(settings);
    await waitFor(() => expect(signInScreen()).toBeInTheDocument());

    settings.currentUser = "alice";
    await act(() => app!.revalidate("currentUser"));
    expect(await screen.findByRole("menuitem", { name: "Main" })).toBeInTheDocument();
    expect(signInScreen()).toBeNull();

    delete settings.currentUser;
    await act(() => app!.revalidate("currentUser"));
    expect(signInScreen()).toBeInTheDocument();
    expect(menubar()).toBeNull();
  });

  it("marks the page with the app name read through the channel", async () => {
    app = renderApp(signedInSettings());
    await screen.findByRole("menuitem", { name: "Main" });
    expect(document.querySelector("main")).toHaveAttribute("data-app-name", "QuillsafeDrive");
  });
});
