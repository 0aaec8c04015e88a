// The header's avatar menu over the fake host channel.
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, expect, it, vi } from "vitest";
import { renderApp, signedInSettings, type RenderedApp } from "../shell/testing/renderApp";
import { captureConsole } from "./testing/consoleLines";

vi.hoisted(() => vi.stubEnv("VITE_SIGN_IN_PAGE_URL", "https://cloud.test/login"));
// The fake host has no database; the queue runner's polling of it is not this test's concern.
vi.mock("../backups/queue/UploadQueueRunner", () => ({ UploadQueueRunner: () => null }));

let app: RenderedApp | undefined;
afterEach(() => {
  app?.unmount();
  app = undefined;
  vi.restoreAllMocks();
});

it.each([
  { case: "opens", open: () => null, lines: [] },
  {
    case: "logs a refusal of",
    open: () => {
      throw "no browser";
    },
    lines: [["Cannot open the sign-in page", "no browser"]],
  },
])("names the account and $case the service's page in the browser", async ({ open, lines }) => {
  app = renderApp(signedInSettings(), { "page:shell|open": open });
  const out = captureConsole();
  const user = userEvent.setup();
  await user.click(await screen.findByRole("button", { name: "QS" }));
  const menu = await screen.findByRole("menu");
  expect(menu).toHaveTextContent(/^AliceQuillsafe Cloud$/);

  await user.click(screen.getByRole("menuitem", { name: "Quillsafe Cloud" }));
  await waitFor(() => expect(app!.host.calls.filter((call) => call.cmd === "page:shell|open")).toHaveLength(1));
  expect(app.host.calls.find((call) => call.cmd === "page:shell|open")!.args).toEqual({ path: "https://cloud.test/login" });
  await waitFor(() => expect(out.lines).toEqual(lines));
  expect(screen.queryByRole("menu")).toBeNull();
});
