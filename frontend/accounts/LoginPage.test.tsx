// The sign-in page's screen over the fake host channel: layout, the reveal button, the
// submission and the answers the local cloud never gives. The sign-in itself against the
// real host and the local cloud is in signIn.test.tsx.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderApp, type RenderedApp } from "../shell/testing/renderApp";
import { captureConsole } from "./testing/consoleLines";

vi.hoisted(() => vi.stubEnv("VITE_API_BASE_URL", "https://cloud.test/api/v1"));

const CORRECT = "These credentials do not match records. Please make sure that Login and Password are correct";

let app: RenderedApp | undefined;
afterEach(() => {
  toast.dismiss(); // sonner keeps its toasts for the next toast host
  app?.unmount();
  app = undefined;
  vi.restoreAllMocks();
});

type HttpAnswer = { status: number; data: string } | { fail: string };
interface SentOptions {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: { type: string; payload: unknown };
}

// A signed-out page whose HTTP service answers from `answers`, in turn.
function signedOutPage({ platformName = "linux" as string | null, answers = [] as HttpAnswer[] } = {}) {
  const settings: Record<string, unknown> = {};
  const sent: SentOptions[] = [];
  app = renderApp(settings, {
    "page:os|platform": () => (platformName === null ? new Promise(() => undefined) : platformName),
    "plugin:http|createClient": () => 1,
    "plugin:http|dropClient": () => null,
    "plugin:http|httpRequest": ({ options }) => {
      sent.push(options as SentOptions);
      const answer = answers.shift() ?? { fail: "Network Error: nothing scripted" };
      if ("fail" in answer) throw answer.fail;
      return { url: (options as SentOptions).url, headers: {}, rawHeaders: {}, ...answer };
    },
    "plugin:credentials|set": () => {
      throw "credential storage must not be reached";
    },
  });
  return { settings, sent };
}

const login = () => screen.getByPlaceholderText("Username");
const password = () => screen.getByPlaceholderText("Password");
const revealButton = () => screen.queryByRole("button", { name: /password/ });
const platformAsked = () => waitFor(() => expect(app!.host.calls.some((c) => c.cmd === "page:os|platform")).toBe(true));

describe("LoginPage", () => {
  it("shows the emblem, the logo, the heading and the form", async () => {
    signedOutPage();
    const page = await screen.findByTestId("sign-in-page");
    expect(within(page).getByRole("img", { name: "security" })).toHaveClass("h-20");
    expect(within(page).getByRole("img", { name: "logo" })).toHaveClass("h-12");
    expect(within(page).getByRole("heading", { name: "Authorize app" })).toBeInTheDocument();
    expect(page.style.backgroundImage).toMatch(/authorize-bg/);
    expect(password()).toHaveAttribute("type", "password");
    expect(within(page).getByRole("button", { name: "Sign in" })).toHaveAttribute("type", "submit");
  });

  it.each([
    { platformName: "linux", offered: true },
    { platformName: "win32", offered: false },
    { platformName: null, offered: true }, // no answer yet: "win" is assumed
  ])("offers the reveal button on $platformName: $offered", async ({ platformName, offered }) => {
    signedOutPage({ platformName });
    await screen.findByTestId("sign-in-page");
    await platformAsked();
    await waitFor(() => expect(revealButton() !== null).toBe(offered));
  });

  it("reveals and hides the password without submitting", async () => {
    const { sent } = signedOutPage();
    const user = userEvent.setup();
    await user.type(await screen.findByPlaceholderText("Password"), "hunter2");
    await user.click(screen.getByRole("button", { name: "Show password" }));
    expect(password()).toHaveAttribute("type", "text");
    expect(screen.getByRole("button", { name: "Hide password" }).querySelector("svg")).toHaveAttribute("data-icon", "eye-off");
    await user.click(screen.getByRole("button", { name: "Hide password" }));
    expect(password()).toHaveAttribute("type", "password");
    expect(screen.getByRole("button", { name: "Show password" }).querySelector("svg")).toHaveAttribute("data-icon", "eye");
    expect(sent).toEqual([]);
  });

  it("submits by Enter and by the button without a reload, sending an empty login as it is", async () => {
    const { sent } = signedOutPage({ answers: [{ status: 422, data: "{}" }, { status: 422, data: "{}" }] });
    const out = captureConsole();
    const submits: boolean[] = [];
    const onSubmit = (event: Event) => submits.push(event.defaultPrevented);
    window.addEventListener("submit", onSubmit);
    try {
      const user = userEvent.setup();
      await user.click(await screen.findByRole("button", { name: "Sign in" }));
      await user.type(login(), "Backup_User-42{Enter}");
      await waitFor(() => expect(sent).toHaveLength(2));
      expect(submits).toEqual([true, true]);
    } finally {
      window.removeEventListener("submit", onSubmit);
    }
    expect(sent[0]).toEqual({
      method: "POST",
      url: "https://cloud.test/api/v1/auth/login",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: { type: "Json", payload: { username: "", password: "", token_name: "linux" } },
      responseType: "text",
    });
    expect(sent[1].body.payload).toEqual({ username: "Backup_User-42", password: "", token_name: "linuxbackupuser" });
    await waitFor(() => expect(out.firsts()).toEqual(["Error: login does not return 200", "Error: login does not return 200"]));
    expect(await screen.findAllByText(CORRECT)).toHaveLength(2);
  });

  const user = { username: "alice", access_token: "token-of-201", avatar: "", display_name: "Alice" };
  it.each([
    {
      case: "201 with a user",
      answer: { status: 201, data: JSON.stringify({ user }) },
      line: ["Error: login does not return 200", { user: { ...user, access_token: "[hidden]" } }],
    },
    { case: "200 without a user", answer: { status: 200, data: '{"status":"success"}' }, line: ["An error occurs on login", expect.any(Error)] },
    { case: "200 that is not JSON", answer: { status: 200, data: "<html>" }, line: ["An error occurs on login", expect.any(SyntaxError)] },
    { case: "a transport failure", answer: { fail: "Network Error: connection refused" }, line: ["An error occurs on login", "Network Error: connection refused"] },
  ])("$case fails: a toast, a console line, nothing stored, the typed values kept", async ({ answer, line }) => {
    const { settings } = signedOutPage({ answers: [answer] });
    const out = captureConsole();
    const typing = userEvent.setup();
    await typing.type(await screen.findByPlaceholderText("Username"), "alice");
    await typing.type(password(), "secret-pw{Enter}");

    expect(await screen.findByText(CORRECT)).toBeInTheDocument();
    expect(out.lines).toEqual([line]);
    expect(out.printed()).not.toMatch(/secret-pw|token-of-201/);
    expect(settings).toEqual({});
    expect(app!.host.calls.filter((c) => c.cmd.startsWith("plugin:store|") && c.cmd !== "plugin:store|get")).toEqual([]);
    expect([login(), password()].map((field) => (field as HTMLInputElement).value)).toEqual(["alice", "secret-pw"]);
    expect(screen.getByTestId("sign-in-page")).toBeInTheDocument();
  });
});
