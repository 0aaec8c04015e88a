import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createStore, Provider } from "jotai";
import { SWRConfig } from "swr";
import { toast } from "sonner";
import { setCurrentUser } from "../../accounts/accountStore";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { activeTab, screenTitle } from "../../shell/atoms";
import { addItem, addSync, addSyncInfo, execute, select, updateSyncInfo, type UploadRow, type UploadStatus } from "../db";
import { BackupsCard } from "./BackupsCard";
import { ringPathColor } from "./BackupSetProgress";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

// The card over the real host and its database; each test has a user of its own.
let host: RunningHost;
// Calls sent and not yet answered, so a test can wait until the page has heard every answer.
const pending = new Set<Promise<unknown>>();
async function hostIdle() {
  while (pending.size) await Promise.allSettled([...pending]);
  await act(async () => undefined);
}
beforeAll(() => {
  host = startHost();
  setTransport({
    call(message) {
      const answer = host.transport.call(message);
      pending.add(answer);
      void answer.finally(() => pending.delete(answer));
      return answer;
    },
    subscribe: (handler) => host.transport.subscribe(handler),
  });
});
afterAll(async () => {
  setTransport(null);
  expect(await host.stop()).toBe(0);
});
beforeEach(() => vi.clearAllMocks());

let userNo = 0;
async function signIn() {
  const user = `card${++userNo}`;
  await setCurrentUser(user);
  return user;
}

let fileNo = 0;
// A backup with one folder holding upload rows of the given statuses; a failed row
// written as [status, retries].
async function backup(user: string, title: string, rows: (UploadStatus | ["failed", number])[], active = true) {
  const { lastInsertId: infoId } = await addSyncInfo(user, title, "");
  if (active) await updateSyncInfo(infoId, title, "", "active");
  const { lastInsertId: syncId } = await addSync(`/home/${user}/${title}`, 9, `/${user}/${title}`, infoId, user);
  for (const row of rows) {
    const [status, retries] = Array.isArray(row) ? row : [row, 0];
    const name = `f${++fileNo}`;
    const { lastInsertId } = await addItem({
      sync_id: syncId,
      user,
      filename: name,
      local_path: `/home/${user}/${title}/${name}`,
      remote_base: `/${user}/${title}/${name}`,
      folder_id: 9,
      remote_folder: `/${user}/${title}`,
      type: "file",
      action: "create",
      checksum: name,
      status,
    });
    await execute("UPDATE uploads SET retry_count = $1 WHERE id = $2", [retries, lastInsertId]);
  }
  return { infoId, syncId };
}

const statuses = async (syncId: number) =>
  (await select<UploadRow>("SELECT * FROM uploads WHERE sync_id = $1 ORDER BY id", [syncId])).map((r) => r.status);

function renderCard() {
  const store = createStore();
  render(
    <Provider store={store}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <BackupsCard />
      </SWRConfig>
    </Provider>,
  );
  return store;
}

// The colour as the page's style holds it (an opacity of 1 reads back as rgb()).
function cssColour(colour: string) {
  const probe = document.createElement("div");
  probe.style.color = colour;
  return probe.style.color;
}

const rowOf = async (title: string) => (await screen.findByText(title)).closest<HTMLElement>("[data-testid=backup-row]")!;

describe("BackupsCard", () => {
  it("invites to add a first backup and opens the add-backup screen", async () => {
    await signIn();
    const store = renderCard();
    expect(
      await screen.findByText("No local folders are being watched for backup, click the button below to add a new backup"),
    ).toBeInTheDocument();
    expect(screen.queryByText("Folders on your computer.")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Add new backup" }));
    expect(store.get(screenTitle)).toBe("Add Backup");
    expect(store.get(activeTab)).toBe("sync");
  });

  it("lists the backups newest first with their progress", async () => {
    const user = await signIn();
    await backup(user, "Done", ["completed", "completed", ["failed", 3], ["failed", 3]]);
    await backup(user, "Twothirds", ["completed", "completed", "in_queue"]);
    await backup(user, "Quarter", ["completed", "ongoing", "paused", ["failed", 1], ["failed", 4]], false);
    await backup(user, "Empty", []);
    renderCard();

    expect(await screen.findByText("Folders on your computer.")).toBeInTheDocument();
    expect(screen.getByText("Folders on your computer that are being backed up to the Quillsafe cloud")).toBeInTheDocument();
    await waitFor(() => expect(screen.getAllByText(/^Uploading: /)).toHaveLength(3));
    const rows = screen.getAllByTestId("backup-row");
    expect(rows.map((row) => row.querySelector("p")?.textContent)).toEqual(["Empty", "Quarter", "Twothirds", "Done"]);

    const expected = [
      // title, line, ring colour, label, dot
      ["Empty", "Uploading: 0%", "rgba(74, 222, 128, 0.5)", "Backup Active", true],
      ["Quarter", "Uploading: 25%", "rgba(74, 222, 128, 0.5)", "Backup Inactive", false],
      ["Twothirds", "Uploading: 67%", "rgba(74, 222, 128, 0.67)", "Backup Active", true],
      ["Done", null, "rgba(74, 222, 128, 1)", "Backup Active", true],
    ] as const;
    for (const [title, line, colour, label, dot] of expected) {
      const row = await rowOf(title);
      expect(within(row).queryByText(/^Uploading: /)?.textContent ?? null).toBe(line);
      expect(ringPathColor(Number(/\d+/.exec(line ?? "100")![0]))).toBe(colour);
      expect(row.querySelector<SVGPathElement>(".CircularProgressbar-path")!.style.stroke).toBe(cssColour(colour));
      expect(row.querySelector(".CircularProgressbar-trail")).toHaveStyle({ stroke: "#d6d6d6" });
      const toggle = within(row).getByRole("switch");
      expect(toggle).toHaveAttribute("aria-checked", String(label === "Backup Active"));
      expect(within(row).getByLabelText(label)).toBe(toggle);
      expect(within(row).queryByTestId("active-dot") !== null).toBe(dot);
    }
  });

  it("switches a backup off and on with its unfinished uploads", async () => {
    const user = await signIn();
    const { infoId, syncId } = await backup(user, "Photos", ["in_queue", "ongoing", "completed", ["failed", 3], "paused"]);
    renderCard();
    const row = await rowOf("Photos");
    expect(within(row).getByRole("switch")).toHaveAttribute("id", `watch-mode-${infoId}`);

    await userEvent.click(within(row).getByRole("switch"));
    await waitFor(() => expect(within(row).getByText("Backup Inactive")).toBeInTheDocument());
    expect(await statuses(syncId)).toEqual(["paused", "paused", "completed", "paused", "paused"]);
    expect(toast.success).toHaveBeenCalledWith("The backup has been updated successfully.");
    expect(within(row).queryByTestId("active-dot")).toBeNull();

    await userEvent.click(within(row).getByRole("switch"));
    await waitFor(() => expect(within(row).getByText("Backup Active")).toBeInTheDocument());
    expect(await statuses(syncId)).toEqual(["in_queue", "in_queue", "completed", "in_queue", "in_queue"]);
    expect(toast.success).toHaveBeenCalledTimes(2);
  });

  it("deletes a backup with its folder and upload rows, without asking", async () => {
    const user = await signIn();
    const kept = await backup(user, "Kept", ["in_queue"]);
    const gone = await backup(user, "Gone", ["in_queue", "completed"]);
    renderCard();

    await userEvent.click(within(await rowOf("Gone")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("Gone")).toBeNull());
    expect(toast.success).toHaveBeenCalledWith("Deleted successfully");
    expect(await statuses(gone.syncId)).toEqual([]);
    expect(await select("SELECT * FROM sync WHERE info_id = $1", [gone.infoId])).toEqual([]);
    expect(await statuses(kept.syncId)).toEqual(["in_queue"]);
    expect(screen.getByText("Kept")).toBeInTheDocument();
  });

  it("shows nothing and refreshes nothing when the backup is already gone", async () => {
    const user = await signIn();
    const { infoId } = await backup(user, "Stale", []);
    renderCard();
    const row = await rowOf("Stale");
    await act(() => execute("DELETE FROM sync_info WHERE id = $1", [infoId]));
    await userEvent.click(within(row).getByRole("switch"));
    await userEvent.click(within(row).getByRole("button", { name: "Delete" }));
    await hostIdle();
    expect(toast.success).not.toHaveBeenCalled();
    expect(screen.getByText("Stale")).toBeInTheDocument();
  });
});
