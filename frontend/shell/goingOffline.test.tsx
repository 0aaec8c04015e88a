// The offline steps against the real host: its settings store and its database.
import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { addToAccounts, setAccount, setCurrentUser } from "../accounts/accountStore";
import { addSync, addSyncInfo } from "../backups/db/backupSetQueries";
import { select } from "../backups/db/database";
import { databaseUrl } from "./constants";
import { addItem } from "../backups/db/uploadRows";
import type { NewUploadRow, UploadRow, UploadStatus } from "../backups/db/types";
import { useTestHost } from "../framework/testing/useTestHost";
import { setTransport, type Transport } from "../framework/transport";
import { processingItems } from "./atoms";
import { renderPage } from "./testing/renderApp";

// The queue runner and the start-up scans would pick and reset these rows on their own;
// these tests are about the offline step alone.
vi.mock("../backups/queue/UploadQueueRunner", () => ({ UploadQueueRunner: () => null }));
vi.mock("../backups/scan/useStartupScan", () => ({ useStartupScan: () => undefined }));

const testHost = useTestHost();
// Each page unmount drops the channel; the seeding calls need it back.
beforeEach(() => setTransport(testHost().transport));

async function seedRow(user: string, filename: string, status: UploadStatus): Promise<void> {
  const backup = await addSyncInfo(user, `${user} backup`, "");
  const folder = await addSync(`/home/${user}/docs`, 1, `${user}/docs`, backup.lastInsertId, user);
  const row: NewUploadRow = {
    sync_id: folder.lastInsertId,
    user,
    filename,
    local_path: `/home/${user}/docs/${filename}`,
    remote_base: `${user}/docs/${filename}`,
    folder_id: 1,
    remote_folder: "docs",
    type: "file",
    action: "create",
    checksum: `1700000000-${filename.length}`,
    status,
  };
  await addItem(row);
}

// Read straight from the host, past the page's recorded channel.
let ownCallId = 1_000_000;
async function statuses(): Promise<Record<string, UploadStatus>> {
  const reply = await testHost().transport.call({
    id: ownCallId++,
    cmd: "plugin:sql|select",
    args: { db: databaseUrl, query: "SELECT user, filename, status FROM uploads", values: [] },
  });
  const rows = reply.ok as Pick<UploadRow, "user" | "filename" | "status">[];
  return Object.fromEntries(rows.map((row) => [`${row.user}/${row.filename}`, row.status]));
}

it("going offline logs the user, empties the list in process and drops the flag at once, then requeues the user's ongoing rows", async () => {
  await setCurrentUser("alice");
  await setAccount({
    username: "alice",
    account: { loginName: "alice", login: "alice", access_token: "t", avatar: "", display_name: "Alice" },
  });
  await addToAccounts({ username: "alice" });
  await seedRow("alice", "a.txt", "ongoing");
  await seedRow("alice", "b.txt", "ongoing");
  await seedRow("alice", "c.txt", "completed");
  await seedRow("bob", "d.txt", "ongoing");

  // One timeline of what the page logs and what it asks the host.
  const timeline: string[] = [];
  const recording: Transport = {
    call: (message) => {
      timeline.push(`${message.cmd} ${String(message.args.query ?? "").split(" ")[0]}`.trim());
      return testHost().transport.call(message);
    },
    subscribe: (handler) => testHost().transport.subscribe(handler),
  };
  const log = vi.spyOn(console, "log").mockImplementation((...args: unknown[]) => void timeline.push(`log ${args.join(" ")}`));
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => true });

  const page = renderPage(recording);
  try {
    await waitFor(() => expect(screen.getByText("Online")).toBeInTheDocument());
    const inProcess = (await select<UploadRow>("SELECT * FROM uploads WHERE status = 'ongoing'")).slice(0, 2);
    act(() => page.store.set(processingItems, inProcess));
    timeline.length = 0;

    act(() => {
      window.dispatchEvent(new Event("offline"));
      // Steps 1, 3 and 4 are done before the reset has heard back from the database.
      expect(timeline).toEqual(["log alice"]);
      expect(page.store.get(processingItems)).toEqual([]);
    });
    expect(screen.getByText("Offline")).toBeInTheDocument();

    await waitFor(async () =>
      expect(await statuses()).toEqual({
        "alice/a.txt": "in_queue",
        "alice/b.txt": "in_queue",
        "alice/c.txt": "completed",
        "bob/d.txt": "ongoing",
      }),
    );
    expect(timeline.slice(0, 2)).toEqual(["log alice", "plugin:sql|select SELECT"]);
    expect(timeline.filter((entry) => entry === "plugin:sql|execute UPDATE")).toHaveLength(2);
  } finally {
    page.unmount();
    log.mockRestore();
    delete (navigator as { onLine?: boolean }).onLine;
  }
});

it("after an account switch, going offline requeues the new account's rows", async () => {
  await seedRow("alice", "e.txt", "ongoing");
  await setAccount({
    username: "bob",
    account: { loginName: "bob", login: "bob", access_token: "t", avatar: "", display_name: "Bob" },
  });
  await addToAccounts({ username: "bob" });
  const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => true });

  const page = renderPage(testHost().transport);
  try {
    await waitFor(() => expect(screen.getByText("Online")).toBeInTheDocument());
    await setCurrentUser("bob");
    await act(() => page.revalidate("currentUser"));

    act(() => {
      window.dispatchEvent(new Event("offline"));
    });
    expect(log).toHaveBeenCalledWith("bob");
    await waitFor(async () => expect(await statuses()).toMatchObject({ "bob/d.txt": "in_queue" }));
    expect(await statuses()).toMatchObject({ "alice/e.txt": "ongoing" });
  } finally {
    page.unmount();
    log.mockRestore();
    delete (navigator as { onLine?: boolean }).onLine;
  }
});
