// The runner component over a fake host, on the page's clock: a tick at once and every
// 800 ms after the last one ended, processors only once the 10 s beat has loaded the
// backup folders, nothing after unmount.
import { act, render } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { SWRConfig } from "swr";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { setTransport } from "../../framework/transport";
import { fakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { uploadRow } from "../testing/uploadRows";
import { UploadQueueRunner } from "./UploadQueueRunner";

const queued = uploadRow();

let host: FakeHost;
let picks = 0;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "log").mockImplementation(() => undefined);
  picks = 0;
  host = fakeHost({
    "page:os|platform": () => "linux",
    "plugin:sql|load": ({ db }) => db,
    "plugin:sql|execute": () => [1, 0],
    "plugin:sql|select": ({ query }) => {
      const sql = String(query);
      if (sql.includes("status = 'in_queue'")) return ++picks === 1 ? [queued] : [];
      if (sql.includes("INNER JOIN sync")) return [{ id: 1, local_path: "/home/alice/Docs", title: "Docs" }];
      return [];
    },
    dav_put_file: () => JSON.stringify({ fileEntry: { id: 55 } }),
  });
  setTransport(host.transport);
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const uploads = () => host.calls.filter((call) => call.cmd === "dav_put_file").length;
const statusesWritten = () =>
  host.calls.filter((call) => call.cmd === "plugin:sql|execute").map((call) => (call.args.values as unknown[])[5]);

it("marks the picked row at once, processes it only after the first beat, and stops when removed", async () => {
  const view = render(
    <Provider store={createStore()}>
      <SWRConfig value={{ provider: () => new Map() }}>
        <UploadQueueRunner user="alice" access_token="token-a" />
      </SWRConfig>
    </Provider>,
  );
  await advance(50);
  expect(picks).toBe(1);
  expect(statusesWritten()).toEqual(["ongoing"]);

  await advance(9_900);
  // Ticks kept coming (about one every 800 ms) but nothing ran without the folder map.
  expect(picks).toBeGreaterThanOrEqual(11);
  expect(uploads()).toBe(0);

  await advance(500); // the beat at 10 s, then the 300 ms pause before the row completes
  expect(uploads()).toBe(1);
  expect(host.calls.find((call) => call.cmd === "dav_put_file")?.args).toMatchObject({ accessToken: "token-a", relativePath: "" });
  expect(statusesWritten()).toEqual(["ongoing", "completed"]);

  view.unmount();
  const after = host.calls.length;
  await advance(30_000);
  expect(host.calls.length).toBe(after);
});
