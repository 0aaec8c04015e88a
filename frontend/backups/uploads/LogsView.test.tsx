// The Logs screen over the real host's database, with the end-of-list marker's
// visibility driven by hand.
import { act, render, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import userEvent from "@testing-library/user-event";
import { mockIsIntersecting, resetIntersectionMocking, setupIntersectionMocking } from "react-intersection-observer/test-utils";
import { SWRConfig } from "swr";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { countingTransport, settle, type CountingTransport } from "../../framework/testing/settle";
import { setTransport } from "../../framework/transport";
import { swrDefaults } from "../../shell/swrConfig";
import type { UploadStatus } from "../db/types";
import { addSync, addSyncInfo, deleteSyncInfo } from "../db/backupSetQueries";
import { getHistoryPage } from "../db/uploadCounts";
import { moveStatus } from "../db/uploadRows";
import { addTestFolder, addTestRow } from "../testing/uploadRows";
import { LogsView } from "./LogsView";

let host: RunningHost;
// Offsets of the history pages the view asked for, by status.
let pageReads: string[] = [];
let recording: CountingTransport;
beforeAll(() => {
  host = startHost();
  setTransport(host.transport);
});
beforeEach(() => {
  setupIntersectionMocking(vi.fn);
  pageReads = [];
  recording = countingTransport({
    call: (message) => {
      const query = String(message.args.query ?? "");
      const values = (message.args.values ?? []) as unknown[];
      if (query.includes("ORDER BY id ASC LIMIT")) pageReads.push(`${values[1]}@${values[3]}`);
      return host.transport.call(message);
    },
    subscribe: (handler) => host.transport.subscribe(handler),
  });
  setTransport(recording);
});
afterEach(() => resetIntersectionMocking());
afterAll(async () => {
  setTransport(null);
  expect(await host.stop()).toBe(0);
});

async function seed(user: string, rows: [string, UploadStatus][]) {
  const syncId = await addTestFolder(user);
  for (const [local_path, status] of rows) await addTestRow(syncId, user, status, local_path);
}

function renderLogs(user: string) {
  render(
    <SWRConfig value={{ provider: () => new Map() }}>
      <LogsView user={user} />
    </SWRConfig>,
  );
}

const shownPaths = () =>
  screen
    .queryAllByRole("row")
    .slice(1)
    .map((row) => row.querySelectorAll("td")[1].textContent);
const marker = () => screen.getByTestId("end-of-list");
// The marker leaves the view and comes back, as two separate observer reports; then the reads
// that this causes are answered and shown.
async function scrollToEnd() {
  act(() => mockIsIntersecting(marker(), false));
  act(() => mockIsIntersecting(marker(), true));
  await settle(recording);
}

describe("LogsView", () => {
  beforeAll(async () => {
    const rows: [string, UploadStatus][] = [];
    for (let i = 1; i <= 250; i++) rows.push([`/home/many/${i}`, "completed"]);
    rows.push(["/home/many/broken", "failed"]);
    await seed("many", rows);
    await seed("search", [
      ["/s/abcd.txt", "completed"],
      ["/s/ABCD-upper", "completed"],
      ["/s/aXcd", "completed"],
      ["/s/abc", "completed"],
      ["/s/abcd-queued", "in_queue"],
    ]);
  });

  it("reads 100 rows, then one page more each time the end marker comes back into view, and stops after an empty page", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    renderLogs("many");
    const firstN = (count: number) => Array.from({ length: count }, (_, i) => `/home/many/${i + 1}`);
    await waitFor(() => expect(shownPaths()).toEqual(firstN(100)));

    await scrollToEnd();
    await waitFor(() => expect(shownPaths()).toEqual(firstN(200)));
    // Staying in view asks for nothing more.
    act(() => mockIsIntersecting(marker(), true));
    await scrollToEnd();
    await waitFor(() => expect(shownPaths()).toEqual(firstN(250)));
    await scrollToEnd();
    await waitFor(() => expect(pageReads.filter((read) => read === "completed@300")).toHaveLength(1));
    await scrollToEnd();

    expect(shownPaths()).toHaveLength(250);
    expect(pageReads.filter((read) => read === "completed@400")).toEqual([]);
    expect(warn.mock.calls).toEqual([
      ["add page count", 250, 100, 3, 1],
      ["add page count", 250, 100, 3, 2],
      ["add page count", 250, 100, 3, 3],
    ]);
    warn.mockRestore();
  });

  it("choosing another status starts again with one page of that status", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    renderLogs("many");
    await waitFor(() => expect(shownPaths()).toHaveLength(100));
    await scrollToEnd();
    await scrollToEnd();
    await waitFor(() => expect(shownPaths()).toHaveLength(250));
    expect(screen.getByRole("button", { name: "Completed", pressed: true })).toBeInTheDocument();

    pageReads = [];
    await userEvent.click(screen.getByRole("button", { name: "Failed" }));
    await waitFor(() => expect(shownPaths()).toEqual(["/home/many/broken"]));
    expect(screen.getByRole("button", { name: "Failed", pressed: true })).toBeInTheDocument();
    expect(pageReads).toEqual(["failed@0"]);
    warn.mockRestore();
  });

  it("searches the local paths from 4 characters on, as a pattern that ignores case", async () => {
    renderLogs("search");
    const all = ["/s/abcd.txt", "/s/ABCD-upper", "/s/aXcd", "/s/abc"];
    await waitFor(() => expect(shownPaths()).toEqual(all));
    const box = screen.getByPlaceholderText("Search logs");

    const cases: [string, string[]][] = [
      ["abc", all],
      ["abcd", ["/s/abcd.txt", "/s/ABCD-upper"]],
      ["a_cd", ["/s/abcd.txt", "/s/ABCD-upper", "/s/aXcd"]],
      ["nothing", []],
      ["", all],
    ];
    for (const [text, expected] of cases) {
      await userEvent.clear(box);
      if (text !== "") await userEvent.type(box, text);
      await waitFor(() => expect({ text, paths: shownPaths() }).toEqual({ text, paths: expected }));
      expect(screen.queryByText("No logs yet") !== null).toBe(expected.length === 0);
    }
  });

  it("shows 'No logs yet' without rows and the end marker adds no page", async () => {
    renderLogs("empty");
    expect(screen.getByText("No logs yet")).toBeInTheDocument();
    await waitFor(() => expect(pageReads).toEqual(["completed@0"]));
    await scrollToEnd();
    await scrollToEnd();
    expect(pageReads).toEqual(["completed@0"]);
    expect(screen.getAllByRole("columnheader").map((cell) => cell.textContent)).toEqual([
      "Name",
      "Local",
      "Remote",
      "Fail Reason",
    ]);
    expect(screen.getByText("No logs yet")).toBeInTheDocument();
  });
});

// Rows come and go between two showings of the view (the cache outlives them, as in the app)
// and while it is shown: each showing starts again with one page, and every read shows what
// the database holds then, also while it runs.
describe("LogsView over a history that changes", () => {
  type Step =
    | { show: true }
    | { hide: true }
    | { choose: "Completed" | "In Queue" | "Failed" }
    | { scroll: true }
    | { focus: true }
    | { add: number; status: UploadStatus }
    | { complete: number }
    | { removeBackup: "a" | "b" };
  // A step, then how many rows of the chosen status the view shows once it has settled: the
  // first ones the database holds, in id order (null: not compared, nothing has read them yet).
  type Case = { case: string; backups: Record<"a" | "b", [number, UploadStatus]>; steps: [Step, number | null][] };
  const statusOf = { Completed: "completed", "In Queue": "in_queue", Failed: "failed" } as const;
  const cases: Case[] = [
    {
      case: "another status and back",
      backups: { a: [152, "failed"], b: [0, "failed"] },
      steps: [
        [{ show: true }, 0],
        [{ choose: "Failed" }, 100],
        [{ scroll: true }, 152],
        [{ scroll: true }, 152],
        [{ choose: "Completed" }, 0],
        [{ choose: "Failed" }, 100],
      ],
    },
    {
      case: "shown anew",
      backups: { a: [152, "failed"], b: [0, "failed"] },
      steps: [
        [{ show: true }, 0],
        [{ choose: "Failed" }, 100],
        [{ scroll: true }, 152],
        [{ hide: true }, null],
        [{ show: true }, 0],
        [{ choose: "Failed" }, 100],
      ],
    },
    {
      case: "rows removed meanwhile",
      backups: { a: [149, "failed"], b: [3, "failed"] },
      steps: [
        [{ show: true }, 0],
        [{ choose: "Failed" }, 100],
        [{ scroll: true }, 152],
        [{ hide: true }, null],
        [{ removeBackup: "a" }, null],
        [{ show: true }, 0],
        [{ choose: "Failed" }, 3],
        [{ scroll: true }, 3],
      ],
    },
    {
      case: "rows added after an empty page was read",
      backups: { a: [50, "completed"], b: [0, "completed"] },
      steps: [
        [{ show: true }, 50],
        [{ scroll: true }, 50],
        [{ hide: true }, null],
        [{ add: 253, status: "completed" }, null],
        [{ show: true }, 100],
        [{ scroll: true }, 200],
        [{ scroll: true }, 300],
        [{ scroll: true }, 303],
        [{ scroll: true }, 303],
      ],
    },
    {
      case: "rows leaving the status while it is shown",
      backups: { a: [150, "in_queue"], b: [0, "in_queue"] },
      steps: [
        [{ show: true }, 0],
        [{ choose: "In Queue" }, 100],
        [{ scroll: true }, 150],
        [{ complete: 60 }, null],
        [{ focus: true }, 90],
      ],
    },
  ];

  it.each(cases.map((c, i) => ({ ...c, user: `changing${i}` })))("$case", async ({ user, backups, steps }) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const backup: Record<string, { infoId: number; syncId: number }> = {};
    for (const name of ["b", "a"] as const) {
      const { lastInsertId: infoId } = await addSyncInfo(user, name, "");
      const { lastInsertId: syncId } = await addSync(`/home/${user}/${name}`, 7, `/${user}/${name}`, infoId, user);
      backup[name] = { infoId, syncId };
      const [count, status] = backups[name];
      for (let i = 0; i < count; i++) await addTestRow(syncId, user, status);
    }
    // The app's cache settings, one cache for every showing. The steps follow each other within
    // milliseconds, where a person takes seconds: neither the 2 s sharing of reads nor the 5 s
    // focus throttle applies here.
    const config = { ...swrDefaults, dedupingInterval: 0, focusThrottleInterval: 0, provider: () => new Map() };
    const screenWith = (view: ReactNode) => <SWRConfig value={config}>{view}</SWRConfig>;
    const { rerender } = render(screenWith(null));
    let status: UploadStatus = "completed";
    const held = async () => (await getHistoryPage(user, status, 1000, 0)).map((row) => row.local_path);
    for (const [step, shown] of steps) {
      const before = shownPaths();
      if ("show" in step) {
        status = "completed";
        rerender(screenWith(<LogsView user={user} />));
      } else if ("hide" in step) rerender(screenWith(null));
      else if ("choose" in step) {
        status = statusOf[step.choose];
        await userEvent.click(screen.getByRole("button", { name: step.choose }));
      } else if ("scroll" in step) {
        act(() => mockIsIntersecting(marker(), false));
        act(() => mockIsIntersecting(marker(), true));
      } else if ("focus" in step) act(() => void window.dispatchEvent(new Event("focus")));
      else if ("add" in step) for (let i = 0; i < step.add; i++) await addTestRow(backup.a.syncId, user, step.status);
      else if ("complete" in step)
        for (const row of await getHistoryPage(user, status, step.complete, 0)) await moveStatus(row, "completed");
      else await deleteSyncInfo(backup[step.removeBackup].infoId);
      if (shown === null) continue;
      // What the step brings onto the screen before the reads it starts are answered.
      const meanwhile = shownPaths().filter((path) => !before.includes(path));
      await settle(recording);
      const paths = shownPaths();
      const rows = await held();
      expect({ step, count: paths.length, gone: meanwhile.filter((path) => !rows.includes(path)) }).toEqual({
        step,
        count: shown,
        gone: [],
      });
      expect(paths).toEqual(rows.slice(0, shown));
    }
    vi.mocked(console.warn).mockRestore();
  });
});
