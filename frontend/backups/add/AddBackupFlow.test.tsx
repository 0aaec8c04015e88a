import { afterEach, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import { setTransport } from "../../framework/transport";
import { busyMessage, newBackupLocalPaths } from "../../shell/atoms";
import { fakeHost } from "../../shell/testing/fakeHost";
import { AddBackupFlow } from "./AddBackupFlow";
import { useSetUpBackup } from "./useSetUpBackup";

// The sequence itself runs against the host and the cloud in setUpBackup.test.ts.
const startSetUp = vi.fn(async () => undefined);
vi.mock("./useSetUpBackup", () => ({ useSetUpBackup: vi.fn(() => startSetUp) }));

afterEach(() => {
  setTransport(null);
  vi.clearAllMocks();
});

function renderScreen(picks: (string | null)[], chosen: string[] = []) {
  const host = fakeHost({
    "page:path|homeDir": () => "/home/ann/",
    "page:dialog|open": () => picks.shift() ?? null,
  });
  setTransport(host.transport);
  const store = createStore();
  store.set(newBackupLocalPaths, chosen);
  const view = render(
    <Provider store={store}>
      <AddBackupFlow />
    </Provider>,
  );
  return { host, store, view };
}

const pick = (name: string) => userEvent.click(screen.getByRole("button", { name }));
const sentence = () => screen.getByText(/^The folder /).textContent;

it("picks a folder from the home folder, shows where it goes and starts the set-up", async () => {
  const { host, store } = renderScreen([null, "/home/ann/My Photos (2024)"]);
  await pick("Pick folder from your computer");
  // Cancelled: nothing changes.
  expect(store.get(newBackupLocalPaths)).toEqual([]);
  expect(screen.getByRole("button", { name: "Pick folder from your computer" })).toBeInTheDocument();

  await pick("Pick folder from your computer");
  expect(host.calls.filter((c) => c.cmd === "page:dialog|open").map((c) => c.args)).toEqual([
    { defaultPath: "/home/ann/", multiple: false, directory: true },
    { defaultPath: "/home/ann/", multiple: false, directory: true },
  ]);
  expect(store.get(newBackupLocalPaths)).toEqual(["/home/ann/My Photos (2024)"]);
  expect(screen.getByTestId("local-name")).toHaveTextContent("My Photos (2024)");
  expect(screen.getByTestId("remote-name")).toHaveTextContent("My Photos (2024)");
  expect(sentence()).toBe('The folder "My Photos 2024" will be backed up with its corresponding remote folder.');
  expect(useSetUpBackup).toHaveBeenLastCalledWith(["/home/ann/My Photos (2024)"]);

  await pick("Done");
  expect(store.get(busyMessage)).toBe("We are setting up your backup");
  expect(startSetUp).toHaveBeenCalledOnce();
});

it("replaces the chosen folder on another pick and ignores the same one", async () => {
  const { store } = renderScreen(["/home/ann/Music", "/home/ann/Music", "/home/ann", "/home/ann/Music/Live"], ["/home/ann/Photos"]);
  // A folder chosen on an earlier visit is kept; the pick button makes room above the view.
  expect(screen.getByRole("button", { name: "Pick folder from your computer" })).toHaveClass("mt-4");
  await pick("Pick folder from your computer");
  expect(store.get(newBackupLocalPaths)).toEqual(["/home/ann/Music"]);
  await pick("Pick Another");
  expect(store.get(newBackupLocalPaths)).toEqual(["/home/ann/Music"]);
  await pick("Pick Another");
  expect(store.get(newBackupLocalPaths)).toEqual(["/home/ann"]);
  expect(sentence()).toBe('The folder "ann" will be backed up with its corresponding remote folder.');
  await pick("Pick Another");
  expect(store.get(newBackupLocalPaths)).toEqual(["/home/ann/Music/Live"]);
  expect(startSetUp).not.toHaveBeenCalled();
});
