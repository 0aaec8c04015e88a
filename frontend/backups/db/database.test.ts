// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { mkdirSync, mkdtempSync, rmdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, type RunningHost } from "../../framework/testing/host";
import type { Transport } from "../../framework/transport";

// Each test takes fresh modules, so the page's one handle starts unloaded.
async function freshPage(transport: Transport) {
  vi.resetModules();
  const { setTransport } = await import("../../framework/transport");
  setTransport(transport);
  return import("./database");
}

// Passes calls through and records when each was sent and answered.
function recording(inner: Transport) {
  const log: string[] = [];
  const transport: Transport = {
    async call(message) {
      log.push(`send ${message.cmd}`);
      const reply = await inner.call(message);
      log.push(`${reply.err === undefined ? "ok" : "err"} ${message.cmd}`);
      return reply;
    },
    subscribe: (handler) => inner.subscribe(handler),
  };
  return { transport, log };
}

let host: RunningHost | undefined;
afterEach(async () => {
  expect(await host?.stop()).toBe(0);
  host = undefined;
});

describe("openDatabase", () => {
  it("loads once for callers that come together, and runs no statement before the load answered", async () => {
    host = startHost();
    const { transport, log } = recording(host.transport);
    const { openDatabase, select } = await freshPage(transport);

    const [first, second, rows] = await Promise.all([openDatabase(), openDatabase(), select("SELECT 1 AS one")]);
    expect(rows).toEqual([{ one: 1 }]);
    expect(second).toBe(first);
    expect(await openDatabase()).toBe(first);
    expect(log).toEqual([
      "send plugin:sql|load",
      "ok plugin:sql|load",
      "send plugin:sql|select",
      "ok plugin:sql|select",
    ]);
  });

  it("forgets a failed load, so the next call loads again", async () => {
    // A folder where the database file should be makes the load fail until it is gone.
    const dataHome = mkdtempSync(path.join(tmpdir(), "qs-db-"));
    const blocker = path.join(dataHome, "zud.edaduzovuzod.edo", "qsdbnew.sqlite");
    mkdirSync(blocker, { recursive: true });
    host = startHost({ env: { XDG_DATA_HOME: dataHome } });
    const { transport, log } = recording(host.transport);
    const { openDatabase, execute } = await freshPage(transport);

    const failed = await Promise.allSettled([openDatabase(), execute("SELECT 1")]);
    expect(failed.map((r) => r.status)).toEqual(["rejected", "rejected"]);
    expect(log.filter((l) => l.includes("sql|load"))).toEqual(["send plugin:sql|load", "err plugin:sql|load"]);

    rmdirSync(blocker);
    expect((await execute("CREATE TABLE t (x)")).rowsAffected).toBe(0);
    expect(log.filter((l) => l.startsWith("send plugin:sql|load"))).toHaveLength(2);
  });
});
