import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "../framework/testing/settle";
import { renderApp, signedInSettings, type RenderedApp } from "./testing/renderApp";

let app: RenderedApp | undefined;

afterEach(() => {
  app?.unmount();
  app = undefined;
  vi.restoreAllMocks();
  vi.unstubAllEnvs();
});

const pageQueries = ["page:app|name", "page:app|version", "page:os|arch"];
const buildAnswers = {
  "page:app|name": () => "QuillsafeDrive",
  "page:app|version": () => "0.1.3",
  "page:os|arch": () => "x86_64",
};
const failingAnswers = Object.fromEntries(
  pageQueries.map((cmd) => [
    cmd,
    () => {
      throw new Error("no answer");
    },
  ]),
);

const sentSince = (from: number) => app!.host.calls.slice(from).map((call) => call.cmd);

async function openAbout() {
  const user = userEvent.setup();
  await user.click(await screen.findByRole("menuitem", { name: "Main" }));
  await user.click(await screen.findByRole("menuitem", { name: "About App" }));
  return { user, dialog: await screen.findByRole("dialog") };
}

describe("AboutDialog", () => {
  it.each([
    { answers: buildAnswers, title: "Quillsafe Desktop Client (QuillsafeDrive)", version: "Version 0.1.3 (x86_64)" },
    { answers: failingAnswers, title: "Quillsafe Desktop Client ()", version: "Version  ()" },
  ])("shows $title from what the page API answered before it was opened", async ({ answers, title, version }) => {
    app = renderApp(signedInSettings(), answers);
    await screen.findByRole("menuitem", { name: "Main" });
    await waitFor(() => expect(sentSince(0)).toEqual(expect.arrayContaining(pageQueries)));
    await settle(app!.host.transport);
    const before = app.host.calls.length;

    const { dialog } = await openAbout();
    expect(within(dialog).getByRole("heading")).toHaveTextContent(title);
    expect(within(dialog).getByText(version, { normalizer: (text) => text })).toBeInTheDocument();
    expect(within(dialog).getByRole("img", { name: "logo" })).toBeInTheDocument();
    await settle(app!.host.transport);
    expect(sentSince(before).filter((cmd) => pageQueries.includes(cmd))).toEqual([]);
  });

  it("answers Check for Updates with a fixed text, sending nothing but its own redraw's queries", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    app = renderApp(signedInSettings(), buildAnswers);
    const { user, dialog } = await openAbout();
    await settle(app!.host.transport);
    const message = screen.getByTestId("about-message");
    expect(message).toBeEmptyDOMElement();
    const before = app.host.calls.length;

    await user.click(within(dialog).getByRole("button", { name: "Check for Updates" }));
    expect(message).toHaveTextContent("You have the latest version.");
    await settle(app!.host.transport);
    const sent = sentSince(before);
    expect(new Set(sent.filter((cmd) => cmd.startsWith("page:")))).toEqual(new Set(pageQueries));
    // The main screen's own polling and retries may fall into this window on a slow machine; the
    // click itself sends nothing the page had not already been sending.
    const earlier = new Set(sentSince(0).slice(0, before));
    expect(sent.filter((cmd) => !pageQueries.includes(cmd) && !earlier.has(cmd))).toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();

    // The text stays for as long as the menubar is mounted.
    await user.click(within(dialog).getAllByRole("button", { name: "Close" })[1]);
    await openAbout();
    expect(screen.getByTestId("about-message")).toHaveTextContent("You have the latest version.");
  });

  it("opens the release notes and the product site in the default browser", async () => {
    vi.stubEnv("VITE_PRODUCT_SITE_URL", "https://site.example");
    app = renderApp(signedInSettings(), { ...buildAnswers, "page:shell|open": () => null });
    const { user, dialog } = await openAbout();

    await user.click(within(dialog).getByRole("link", { name: "release notes" }));
    await user.click(within(dialog).getByRole("link", { name: "Product site" }));
    await waitFor(() =>
      expect(app!.host.calls.filter((call) => call.cmd === "page:shell|open").map((call) => call.args)).toEqual([
        { path: "https://site.example/release/v0.1.0" },
        { path: "https://site.example" },
      ]),
    );
    expect(window.location.href).not.toContain("site.example");
  });

  it.each([
    { way: "Close", close: (dialog: HTMLElement) => userEvent.click(within(dialog).getAllByRole("button", { name: "Close" })[1]) },
    { way: "the cross", close: (dialog: HTMLElement) => userEvent.click(within(dialog).getAllByRole("button", { name: "Close" })[0]) },
    { way: "Escape", close: () => userEvent.keyboard("{Escape}") },
    { way: "a click outside", close: () => userEvent.click(screen.getByRole("heading", { name: "Dashboard" })) },
  ])("closes on $way, leaving the window usable while open", async ({ close }) => {
    app = renderApp(signedInSettings(), buildAnswers);
    const { dialog } = await openAbout();
    // Non-modal: no veil, and the page behind stays reachable.
    expect(screen.queryByTestId("dialog-overlay")).toBeNull();
    expect(screen.getByRole("tab", { name: "Uploads" })).not.toHaveAttribute("aria-hidden");

    await close(dialog);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
