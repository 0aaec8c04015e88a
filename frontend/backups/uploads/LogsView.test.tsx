// The Logs screen over the real host's database, with the end-of-list marker's
// visibility driven by hand.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { mockIsIntersecting, resetIntersectionMocking, setupIntersectionMocking } from "react-intersection-observer/test-utils";
import { SWRConfig } from "swr";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { countingTransport, settle, type CountingTransport } from "../../framework/testing/settle";
import { setTransport } from "../../framework/transport";
import type { UploadStatus } from "../db/types";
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
