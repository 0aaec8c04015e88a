// The runner component over a fake host, on the page's clock: a tick at once and every
// 800 ms after the last one ended, processors only once the 10 s beat has loaded the
// backup folders, nothing after unmount; and runners removed and mounted again (as a
// folder scan does) while rows are in flight.
import { act, render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setTransport } from "../../framework/transport";
import { fakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import type { UploadRow } from "../db/types";
import { uploadRow } from "../testing/uploadRows";
import { UploadQueueRunner } from "./UploadQueueRunner";

// The uploads table in memory, answering the statements the runner and its processors send.
function fakeUploads(rows: UploadRow[]) {
  const byId = new Map(rows.map((row) => [row.id, { ...row }]));
  const all = () => [...byId.values()];
  return {
    status: (id: number) => byId.get(id)?.status,
    setStatus: (id: number, status: UploadRow["status"]) => void (byId.get(id)!.status = status),
    select({ query, values }: Record<string, unknown>) {
      const sql = String(query);
      const args = values as unknown[];
      if (sql.includes("INNER JOIN sync")) return [{ id: 1, local_path: "/home/alice/Docs", title: "Docs" }];
      if (sql.includes("status = 'in_queue'")) {
        const excluded = args.slice(1);
        return all().filter((r) => r.status === "in_queue" && !excluded.includes(r.id)).slice(0, 1);
      }
      if (sql.includes("status = 'completed'"))
        return all().some((r) => r.status === "completed" && r.sync_id === args[0] && r.remote_folder === args[1]) ? [{ found: 1 }] : [];
      if (sql.includes("status = 'ongoing' AND id IN"))
        return all().some((r) => r.status === "ongoing" && r.sync_id === args[0] && r.remote_folder === args[1] && args.slice(2).includes(r.id))
          ? [{ found: 1 }]
          : [];
      if (sql.includes("status = 'failed'")) return all().filter((r) => r.status === "failed");
      if (sql.includes("status = $2")) return all().filter((r) => r.status === args[1]);
      return [];
    },
    execute({ query, values }: Record<string, unknown>) {
      const args = values as unknown[];
      const sql = String(query);
      // A status moved on from the one read (the runner's mark, the requeues), or a run's
      // outcome.
      if (sql.startsWith("UPDATE uploads SET status = $1 WHERE id = $2 AND status = $3")) {
        const row = byId.get(args[1] as number);
        if (!row || row.status !== args[2]) return [0, 0];
        row.status = args[0] as UploadRow["status"];
      } else if (sql.startsWith("UPDATE uploads SET status")) byId.get(args[4] as number)!.status = args[0] as UploadRow["status"];
      return [1, 0];
    },
  };
}

let host: FakeHost;
let db: ReturnType<typeof fakeUploads>;
// Uploads by file path, each answered when the test says so (or at once).
let uploads: { path: string; answer(): void }[];
let answerAtOnce: boolean;

function setUp(rows: UploadRow[]) {
  db = fakeUploads(rows);
  host = fakeHost({
    "page:os|platform": () => "linux",
    "plugin:sql|load": ({ db }) => db,
    "plugin:sql|execute": (args) => db.execute(args),
    "plugin:sql|select": (args) => db.select(args),
    dav_put_file: ({ filePath }) =>
      new Promise((resolve) => {
        const answer = () => resolve(JSON.stringify({ fileEntry: { id: 55 } }));
        uploads.push({ path: String(filePath), answer });
        if (answerAtOnce) answer();
      }),
  });
  setTransport(host.transport);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  uploads = [];
  answerAtOnce = true;
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const statusesWritten = () =>
  host.calls.filter((call) => call.cmd === "plugin:sql|execute").map((call) => (call.args.values as unknown[])[0]);
const requeueReads = () => host.calls.filter((call) => String(call.args.query).includes("status = 'failed'")).length;

// The main screen's way of mounting the runner: removed while a folder scan runs.
function mountRunner() {
  const page = (mounted: boolean) => (
    <Provider store={createStore()}>
      <SWRConfig value={{ provider: () => new Map() }}>{mounted && <UploadQueueRunner user="alice" access_token="token-a" />}</SWRConfig>
    </Provider>
  );
  const view = render(page(true));
  return { remove: () => view.rerender(page(false)), mount: () => view.rerender(page(true)), unmount: () => view.unmount() };
}

it("marks the picked row at once, processes it only after the first beat, and stops when removed", async () => {
  setUp([uploadRow()]);
  const runner = mountRunner();
  await advance(50);
  expect(statusesWritten()).toEqual(["ongoing"]);

  await advance(9_900);
  // Ticks kept coming (about one every 800 ms) but nothing ran without the folder map.
  expect(host.calls.filter((call) => String(call.args.query).includes("status = 'in_queue'")).length).toBeGreaterThanOrEqual(11);
  expect(uploads).toHaveLength(0);

  await advance(500); // the beat at 10 s, then the 300 ms pause before the row completes
  expect(uploads).toHaveLength(1);
  expect(host.calls.find((call) => call.cmd === "dav_put_file")?.args).toMatchObject({ accessToken: "token-a", relativePath: "" });
  expect(statusesWritten()).toEqual(["ongoing", "completed"]);

  runner.unmount();
  const after = host.calls.length;
  await advance(30_000);
  expect(host.calls.length).toBe(after);
});

it("a row picked by a runner that a scan removed before its first beat is uploaded by the next runner", async () => {
  setUp([uploadRow({ id: 4 })]);
  const runner = mountRunner();
  await advance(50);
  expect(db.status(4)).toBe("ongoing");
  runner.remove();
  await advance(3_000);
  runner.mount();

  await advance(12_000);
  expect(uploads.map((u) => u.path)).toEqual(["/home/alice/Docs/a.txt"]);
  expect(db.status(4)).toBe("completed");
  runner.unmount();
});

it("a run that outlives its runner holds its folder and its row, and the next runner falls idle once it ends", async () => {
  answerAtOnce = false;
  const first = uploadRow({ id: 4 });
  const second = uploadRow({ id: 5, filename: "b.txt", local_path: "/home/alice/Docs/b.txt", remote_base: "/alice/Docs/b.txt" });
  setUp([first, second]);
  const runner = mountRunner();
  await advance(10_100);
  expect(uploads.map((u) => u.path)).toEqual([first.local_path]);

  runner.remove();
  await advance(1_000);
  runner.mount();
  // A reset meanwhile (the start-up reset, or the window going offline) put the row back.
  db.setStatus(4, "in_queue");
  await advance(15_000);
  // Neither a second run of the row nor the other row of its folder, which has no completed row yet.
  expect(uploads.map((u) => u.path)).toEqual([first.local_path]);
  expect(db.status(5)).toBe("in_queue");

  uploads[0].answer();
  await advance(1_000);
  expect(db.status(4)).toBe("completed");
  await advance(11_000);
  expect(uploads.map((u) => u.path)).toEqual([first.local_path, second.local_path]);
  uploads[1].answer();
  await advance(1_000);
  expect(db.status(5)).toBe("completed");

  // Idle now: the failed-row requeue runs on every tick.
  const before = requeueReads();
  await advance(4_000);
  expect(requeueReads()).toBeGreaterThanOrEqual(before + 3);
  runner.unmount();
});
