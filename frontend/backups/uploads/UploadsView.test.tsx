// The Uploads screen over the real host's database; only the toast is replaced.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import { toast } from "sonner";
import { SWRConfig } from "swr";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport, type CallMessage, type ReplyMessage, type Transport } from "../../framework/transport";
import { isScanning, processingItems } from "../../shell/atoms";
import { select } from "../db/database";
import type { UploadRow, UploadStatus } from "../db/types";
import { addTestFolder, addTestRow } from "../testing/uploadRows";
import { UploadsView } from "./UploadsView";

vi.mock("sonner", () => ({ toast: { error: vi.fn() } }));

let host: RunningHost;
beforeAll(() => {
  host = startHost();
  setTransport(host.transport);
});
beforeEach(() => {
  setTransport(host.transport);
  vi.mocked(toast.error).mockClear();
});
afterAll(async () => {
  setTransport(null);
  expect(await host.stop()).toBe(0);
});

async function seed(user: string, statuses: UploadStatus[]): Promise<UploadRow[]> {
  const syncId = await addTestFolder(user);
  for (const status of statuses) await addTestRow(syncId, user, status);
  return select<UploadRow>("SELECT * FROM uploads WHERE user = $1 ORDER BY id", [user]);
}

// Every call the page makes, so a test can hold back the delete or see the counts being read.
function recordingTransport(hold?: (message: CallMessage) => Promise<ReplyMessage> | undefined) {
  const calls: string[] = [];
  const transport: Transport = {
    call: (message) => {
      calls.push(String(message.args.query ?? message.cmd));
      return hold?.(message) ?? host.transport.call(message);
    },
    subscribe: (handler) => host.transport.subscribe(handler),
  };
  return { transport, calls };
}

function renderView(user: string, { isOnline = true, scanning = false, items = [] as UploadRow[] } = {}) {
  const store = createStore();
  store.set(isScanning, scanning);
  store.set(processingItems, items);
  render(
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <UploadsView user={user} isOnline={isOnline} />
      </SWRConfig>
    </Provider>,
  );
  return store;
}

const statusLine = () => screen.queryByTestId("upload-status");
const countReads = (calls: string[]) => calls.filter((q) => q.startsWith("SELECT COUNT(*) as total FROM uploads WHERE status not in")).length;

describe("status line", () => {
  beforeAll(async () => {
    // 10 counted rows of which 3 are completed; failed and paused rows are not counted.
    await seed("ten", ["completed", "completed", "completed", ...Array<UploadStatus>(7).fill("in_queue"), "failed", "paused"]);
    await seed("even", ["completed", "completed", "failed"]);
  });

  it.each([
    { name: "offline during a scan", user: "ten", isOnline: false, scanning: true, text: "No internet connection.", spinner: false },
    { name: "scanning", user: "ten", isOnline: true, scanning: true, text: "\u00a0Scanning files...", spinner: true },
    { name: "counts differ", user: "ten", isOnline: true, scanning: false, text: "\u00a0Uploading 3 from 10", spinner: true },
  ])("$name", async ({ user, isOnline, scanning, text, spinner }) => {
    renderView(user, { isOnline, scanning });
    await waitFor(() => expect(statusLine()?.textContent).toBe(spinner ? `Loading...${text}` : text));
    expect(within(statusLine()!).queryByRole("status") !== null).toBe(spinner);
    // The status line brings its own rule above the fixed one.
    expect(document.querySelectorAll("hr")).toHaveLength(2);
  });

  it("shows nothing while the counts are absent or equal, 0 and 0 included", async () => {
    for (const user of ["even", "nobody"]) {
      const { transport, calls } = recordingTransport();
      setTransport(transport);
      renderView(user);
      expect(statusLine()).toBeNull();
      await waitFor(() => expect(countReads(calls)).toBe(1));
      await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(statusLine()).toBeNull();
      expect(document.querySelectorAll("hr")).toHaveLength(1);
      document.body.innerHTML = "";
    }
  });
});

describe("rows in process", () => {
  it("shows the header and 'No actions in queue' for an empty list, and one row per entry otherwise", async () => {
    renderView("nobody");
    const headers = screen.getAllByRole("columnheader").map((cell) => cell.textContent);
    expect(headers).toEqual(["Name", "Local", "Remote", "Logs", "Action"]);
    expect(screen.getByText("No actions in queue")).toBeInTheDocument();
    document.body.innerHTML = "";

    const [row] = await seed("twice", ["ongoing"]);
    const moved = { ...row, id: row.id + 1000, action: "move" as const, remote_base: "/twice/new place/f.txt" };
    renderView("twice", { items: [row, moved, row] });
    expect(screen.getAllByRole("row")).toHaveLength(4);
    expect(screen.queryByText("No actions in queue")).toBeNull();
    expect(screen.getByTitle("/twice/new place/f.txt")).toHaveTextContent("/twice/new place/f.txt");
  });

  it("one delete removes every entry of the row, keeps entries added meanwhile and reads the counts at once", async () => {
    const [a, b, c] = await seed("del", ["ongoing", "ongoing", "in_queue"]);
    let release!: () => void;
    const { transport, calls } = recordingTransport((message) => {
      if (!String(message.args.query).startsWith("DELETE")) return undefined;
      return new Promise<void>((resolve) => (release = resolve)).then(() => host.transport.call(message));
    });
    setTransport(transport);
    const store = renderView("del", { items: [a, b, a] });
    await waitFor(() => expect(statusLine()).toHaveTextContent("Uploading 0 from 3"));

    await userEvent.click(screen.getAllByRole("button", { name: "Remove from queue" })[0]);
    expect(screen.getByRole("status", { name: "loading" })).toHaveTextContent("Deleting...");
    act(() => store.set(processingItems, (items) => [...items, c]));
    const readsBefore = countReads(calls);
    await act(async () => release());

    await waitFor(() => expect(store.get(processingItems).map((item) => item.id)).toEqual([b.id, c.id]));
    expect(screen.getAllByRole("row")).toHaveLength(3);
    expect(toast.error).not.toHaveBeenCalled();
    expect((await select<UploadRow>("SELECT * FROM uploads WHERE user = 'del' ORDER BY id")).map((r) => r.id)).toEqual([b.id, c.id]);
    // Well inside the 5 s poll: the counts were read again because of the delete.
    await waitFor(() => expect(statusLine()).toHaveTextContent("Uploading 0 from 2"));
    expect(countReads(calls)).toBeGreaterThan(readsBefore);
  });

  it("a row already gone from the database shows 'Failed to delete item' and still leaves the list", async () => {
    const [row] = await seed("gone", ["ongoing"]);
    await host.transport.call({ id: 900_001, cmd: "plugin:sql|execute", args: { db: "sqlite:qsdbnew.sqlite", query: "DELETE FROM uploads WHERE id = $1", values: [row.id] } });
    const store = renderView("gone", { items: [row] });

    await userEvent.click(screen.getByRole("button", { name: "Remove from queue" }));
    await waitFor(() => expect(store.get(processingItems)).toEqual([]));
    expect(toast.error).toHaveBeenCalledWith("Failed to delete item");
    expect(screen.getByText("No actions in queue")).toBeInTheDocument();
  });

  it("a failed statement leaves the entry and the counts alone and brings the icon back", async () => {
    const [row] = await seed("fails", ["ongoing"]);
    const { transport, calls } = recordingTransport((message) =>
      String(message.args.query).startsWith("DELETE") ? Promise.resolve({ id: message.id, err: "database is locked" }) : undefined,
    );
    setTransport(transport);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const store = renderView("fails", { items: [row] });
    await waitFor(() => expect(countReads(calls)).toBe(1));

    await userEvent.click(screen.getByRole("button", { name: "Remove from queue" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Remove from queue" })).toBeInTheDocument());
    expect(store.get(processingItems)).toEqual([row]);
    expect(toast.error).not.toHaveBeenCalled();
    expect(countReads(calls)).toBe(1);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
