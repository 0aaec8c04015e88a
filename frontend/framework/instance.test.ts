// @vitest-environment node
// One process per application folder, through real stdio hosts: a second one is
// refused before it touches anything there.
import { describe, expect, it } from "vitest";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { appFolder, startHost, type RunningHost } from "./testing/host";
import { useTempDataHomes } from "./testing/tempDataHomes";

const newDataHome = useTempDataHomes("qs-instance-");

// Calls `cmd` on `host`; answers the value, or the error text prefixed with "refused: ".
async function call(host: RunningHost, cmd: string, args: Record<string, unknown> = {}) {
  const reply = await host.transport.call({ id: 1, cmd, args });
  return reply.err === undefined ? reply.ok : `refused: ${reply.err}`;
}

const inUse = (host: RunningHost, dataHome: string) =>
  `error while running application: another process (pid ${host.pid}) already works in the application folder ${appFolder(dataHome)}`;

describe("one process per application folder", () => {
  it("refuses a second host while the first runs, which keeps its folder as it was", async () => {
    const dataHome = newDataHome();
    const folder = appFolder(dataHome);
    const first = startHost({ env: { XDG_DATA_HOME: dataHome } });
    const settings = { path: ".settings.dat", key: "currentUser" };
    await call(first, "plugin:store|set", { ...settings, value: "alice" });
    expect(await call(first, "plugin:store|save", settings)).toBeNull();
    // A save of the first host under way: its temporary file beside the settings.
    const saving = path.join(folder, ".settings.dat.tmp-Ab12Cd");
    writeFileSync(saving, "half written");

    const second = startHost({ env: { XDG_DATA_HOME: dataHome } });
    expect(await second.stop()).toBe(1);
    expect(second.stderr).toEqual([inUse(first, dataHome)]);
    expect(existsSync(saving)).toBe(true);
    expect(await call(first, "plugin:store|get", settings)).toBe("alice");
    // Written over, the lock would be a new file that the next start locks beside this one.
    expect(await call(first, "plugin:store|save", { path: ".lock" })).toBe("refused: store path `.lock` is a file of the `app` service");
    expect(await call(first, "plugin:sql|load", { db: "sqlite:.lock" })).toBe(
      "refused: database `sqlite:.lock` is a file of the `app` service",
    );
    expect(await first.stop()).toBe(0);

    // Once the first has ended the folder is free, and what it left is cleared.
    const next = startHost({ env: { XDG_DATA_HOME: dataHome } });
    expect(await call(next, "plugin:store|get", settings)).toBe("alice");
    expect(existsSync(saving)).toBe(false);
    expect(await next.stop()).toBe(0);
  });

  it("lets exactly one of the hosts started at the same moment run", async () => {
    const dataHome = newDataHome();
    mkdirSync(dataHome, { recursive: true });
    const hosts = Array.from({ length: 6 }, () => startHost({ env: { XDG_DATA_HOME: dataHome } }));
    // The one that runs answers; the others end without answering.
    const answers = await Promise.all(hosts.map((host) => call(host, "page:app|version")));
    const running = hosts.filter((_, i) => answers[i] === "0.1.3");
    expect(running).toHaveLength(1);
    for (const host of hosts.filter((each) => each !== running[0])) {
      expect(await host.stop()).toBe(1);
      expect(host.stderr).toEqual([inUse(running[0], dataHome)]);
    }
    expect(await running[0].stop()).toBe(0);
  });
});
