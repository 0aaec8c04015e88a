// The processor component's wiring over a fake host: one run per pick, the shared list
// of items in process, the cache keys it refreshes and the silent re-login.
import { render, waitFor } from "@testing-library/react";
import { createStore, Provider } from "jotai";
import { StrictMode } from "react";
import useSWR, { SWRConfig } from "swr";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../framework/transport";
import { processingItems } from "../../shell/atoms";
import { fakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import type { UploadRow } from "../db/types";
import { uploadRow } from "../testing/uploadRows";
import { UploadItemProcessor } from "./UploadItemProcessor";

// What happened, in order: reads of the cache keys a run refreshes, and re-logins.
const events: string[] = [];
vi.mock("../../accounts/refreshAccessToken", () => ({
  refreshAccessToken: async () => {
    events.push("renewed");
    return "token-b";
  },
}));

const row = uploadRow({
  id: 7,
  local_path: "/home/alice/Docs/sub/a.txt",
  remote_base: "/alice/Docs/sub/a.txt",
  remote_folder: "/alice/Docs/sub",
  retry_count: 1,
  fail_reason: "earlier",
});

function CacheProbe() {
  useSWR("currentUser", () => (events.push("currentUser"), "alice"));
  useSWR(["account", "alice"], () => (events.push("account alice"), {}));
  useSWR("currentlyUpload", () => (events.push("currentlyUpload"), {}));
  return null;
}

let host: FakeHost;
let online = true;
beforeEach(() => {
  events.length = 0;
  online = true;
  Object.defineProperty(navigator, "onLine", { configurable: true, get: () => online });
  vi.spyOn(console, "log").mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  delete (navigator as { onLine?: boolean }).onLine;
  vi.restoreAllMocks();
});

function mount(upload: () => unknown) {
  host = fakeHost({
    "page:os|platform": () => "linux",
    dav_put_file: upload,
    "plugin:sql|load": ({ db }) => db,
    "plugin:sql|execute": () => [1, 0],
  });
  setTransport(host.transport);
  const store = createStore();
  // An entry of another row, and one of this row left by an earlier run of it.
  store.set(processingItems, [{ ...row, id: 3 }, { ...row }]);
  let inFlight: UploadRow[] = [{ ...row, id: 3 }, row];
  const setItems = vi.fn((update: (rows: UploadRow[]) => UploadRow[]) => void (inFlight = update(inFlight)));
  render(
    <StrictMode>
      <Provider store={store}>
        <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>
          <CacheProbe />
          <UploadItemProcessor user="alice" access_token="token-a" item={row} setItems={setItems} local_folder="/home/alice/Docs" remote_path="/alice/Docs" />
        </SWRConfig>
      </Provider>
    </StrictMode>,
  );
  return { store, setItems, inFlight: () => inFlight };
}

const calls = (cmd: string) => host.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
// The outcomes written: status, retry_count, fail_reason, remote_file_id, id (then what
// else tells the row from a later one under its id).
const written = () => calls("plugin:sql|execute").map((args) => (args.values as unknown[]).slice(0, 5));

describe("UploadItemProcessor", () => {
  it("uploads once with the account's token, completes the row and leaves the lists", async () => {
    const page = mount(() => JSON.stringify({ status: "success", fileEntry: { id: 41 } }));
    await waitFor(() => expect(page.inFlight().map((r) => r.id)).toEqual([3]));

    expect(calls("dav_put_file")).toEqual([
      {
        accessToken: "token-a",
        url: `${import.meta.env.VITE_API_BASE_URL}/uploads-json`,
        filePath: "/home/alice/Docs/sub/a.txt",
        parentId: "12",
        relativePath: "/sub/a.txt",
        filename: "a.txt",
      },
    ]);
    expect(written()).toEqual([["completed", 1, "earlier", 41, 7]]);
    expect(page.inFlight().map((r) => r.id)).toEqual([3]);
    expect(page.store.get(processingItems).map((r) => r.id)).toEqual([3]);
    await waitFor(() => expect(events.filter((key) => key === "currentlyUpload")).toHaveLength(2));
    expect(events).not.toContain("renewed");
  });

  it("renews the token on a 401 refusal, refreshes the account keys after it, and fails the row", async () => {
    const page = mount(() => {
      throw "Request failed with status code: 401 Unauthorized";
    });
    await waitFor(() => expect(page.inFlight().map((r) => r.id)).toEqual([3]));

    // The first reads are the mount's; the re-login comes before the keys are read again.
    expect(events.filter((key) => key !== "currentlyUpload")).toEqual([
      "currentUser",
      "account alice",
      "renewed",
      "currentUser",
      "account alice",
    ]);
    expect(written()).toEqual([["failed", 2, "Request failed with status code: 401 Unauthorized", null, 7]]);
    expect(page.inFlight().map((r) => r.id)).toEqual([3]);
  });

  it("counts an upload answered without an entry id as a failed attempt, and lists the row once while it runs", async () => {
    let answer = (_text: string) => {};
    const page = mount(() => new Promise<string>((resolve) => (answer = resolve)));
    await waitFor(() => expect(calls("dav_put_file")).toHaveLength(1));
    expect(page.store.get(processingItems).map((r) => r.id)).toEqual([3, 7]);

    answer(JSON.stringify({ status: "success" }));
    await waitFor(() => expect(page.inFlight().map((r) => r.id)).toEqual([3]));
    expect(written()).toEqual([["failed", 2, "Error: The upload's answer names no file entry", null, 7]]);
    expect(page.store.get(processingItems).map((r) => r.id)).toEqual([3]);
  });

  it("ends at once while offline: the row leaves the flight but stays in the list in process", async () => {
    online = false;
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const page = mount(() => "{}");
    await waitFor(() => expect(page.inFlight().map((r) => r.id)).toEqual([3]));
    expect(errors.mock.calls).toEqual([[new Error("Not Online")]]);
    expect(host.calls).toEqual([]);
    expect(page.inFlight().map((r) => r.id)).toEqual([3]);
    expect(page.store.get(processingItems).map((r) => r.id)).toEqual([3, 7]);
  });
});
