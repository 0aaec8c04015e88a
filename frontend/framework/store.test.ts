// @vitest-environment node
// The settings store service through the real stdio host and real files.
import { afterEach, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { appFolder, startHost, type RunningHost } from "./testing/host";
import { useTempDataHomes } from "./testing/tempDataHomes";
import { setTransport } from "./transport";
import { invokeService } from "./invoke";
import { load, select } from "./sql";
import { Store } from "./store";
import { eventually } from "./testing/waits";

let host: RunningHost | null = null;
const newDataHome = useTempDataHomes("qs-store-");

// Starts a host on `dataHome`; answers the settings file's full path.
function start(dataHome = newDataHome()) {
  host = startHost({ env: { XDG_DATA_HOME: dataHome } });
  setTransport(host.transport);
  return path.join(appFolder(dataHome), ".settings.dat");
}
afterEach(async () => {
  setTransport(null);
  await host?.stop();
  host = null;
});

const settings = new Store(".settings.dat");

describe("settings store service", () => {
  it("serves changes from memory, writes them on save and again on exit", async () => {
    const file = start();
    expect(await settings.get("currentUser")).toBeNull();
    await settings.set("currentUser", "alice");
    await settings.set("record", { a: [1, "two", null], b: true });
    expect(await settings.delete("record")).toBe(true);
    expect(await settings.delete("record")).toBe(false);
    expect(await settings.get("currentUser")).toBe("alice");
    expect(existsSync(file)).toBe(false);

    await settings.save();
    expect(readFileSync(file, "utf8")).toBe('{"currentUser":"alice"}');

    await settings.set("accounts", '["alice"]'); // not saved: the exit writes it
    expect(await host!.stop()).toBe(0);
    expect(JSON.parse(readFileSync(file, "utf8"))).toEqual({ currentUser: "alice", accounts: '["alice"]' });
  });

  it("starts empty from a corrupt file, logs why, and leaves the file alone until a change is saved", async () => {
    const dataHome = newDataHome();
    mkdirSync(appFolder(dataHome));
    writeFileSync(path.join(appFolder(dataHome), ".settings.dat"), '{"currentUser":');
    const file = start(dataHome);
    expect(await settings.get("currentUser")).toBeNull();
    await eventually(() =>
      expect(host!.stderr).toContain(
        `Failed to load store ${file} from disk: incomplete JSON. Falling back to default values.`,
      ),
    );
    expect(await host!.stop()).toBe(0);
    expect(readFileSync(file, "utf8")).toBe('{"currentUser":');

    start(dataHome);
    await settings.set("currentUser", "alice");
    await settings.save();
    expect(readFileSync(file, "utf8")).toBe('{"currentUser":"alice"}');
  });

  it("rejects a failed save with the reason and writes the kept change with the next one", async () => {
    const dataHome = newDataHome();
    const folder = appFolder(dataHome);
    writeFileSync(folder, ""); // a file where the folder belongs: fails for root too
    const file = start(dataHome);
    await settings.set("currentUser", "alice");
    await expect(settings.save()).rejects.toBe(
      `Failed to save store ${file}: cannot create folder ${folder}: Not a directory (os error 20)`,
    );
    expect(await settings.get("currentUser")).toBe("alice");

    rmSync(folder);
    await settings.save();
    expect(readFileSync(file, "utf8")).toBe('{"currentUser":"alice"}');
  });

  it("never writes over the database's files, and the database never takes the store's", async () => {
    start();
    for (const name of ["qsdbnew.sqlite", "./qsdbnew.sqlite-wal", "qsdbnew.sqlite-shm", "qsdbnew.sqlite-journal"]) {
      const refused = `store path \`${name}\` is a file of the \`sql\` service`;
      await expect(invokeService("store", "set", { path: name, key: "k", value: 1 })).rejects.toBe(refused);
      await expect(invokeService("store", "save", { path: name })).rejects.toBe(refused);
    }
    expect(await load("sqlite:qsdbnew.sqlite")).toBe("sqlite:qsdbnew.sqlite");
    expect(await select("sqlite:qsdbnew.sqlite", "SELECT count(*) AS n FROM _schema_migrations")).toEqual([{ n: 5 }]);

    await settings.set("currentUser", "alice");
    await expect(load("sqlite:.settings.dat")).rejects.toBe(
      "database `sqlite:.settings.dat` is a file of the `store` service",
    );
  });

  it("removes what a save cut short left behind before anything reads the folder", async () => {
    const dataHome = newDataHome();
    const folder = appFolder(dataHome);
    mkdirSync(folder);
    writeFileSync(path.join(folder, ".settings.dat"), '{"currentUser":"alice"}');
    const leftover = path.join(folder, ".settings.dat.tmp-Ab12Cd");
    writeFileSync(leftover, '{"currentUser":"bob","bob":{"access_token":"secret"}}');
    writeFileSync(path.join(folder, "notes.tmp"), "not ours");
    start(dataHome);
    expect(await settings.get("currentUser")).toBe("alice");
    expect(existsSync(leftover)).toBe(false);
    expect(existsSync(path.join(folder, "notes.tmp"))).toBe(true);
    await eventually(() => expect(host!.stderr).toContain(`removed the stale temporary file ${leftover}`));
  });

  it("refuses paths outside the application folder and keys that are not text", async () => {
    start();
    for (const [args, error] of [
      [{ path: "/tmp/.settings.dat", key: "k" }, "store path `/tmp/.settings.dat` must be relative to the application folder"],
      [{ path: "../.settings.dat", key: "k" }, "store path `../.settings.dat` must not leave the application folder"],
      [{ path: "", key: "k" }, "store path `` is empty"],
      [{ key: "k" }, "missing required argument `path`"],
      [{ path: ".settings.dat", key: 7 }, "argument `key` must be a string"],
      [{ path: ".settings.dat" }, "missing required argument `key`"],
    ] as const) {
      await expect(invokeService("store", "get", args)).rejects.toBe(error);
      await expect(invokeService("store", "set", { ...args, value: 1 })).rejects.toBe(error);
      await expect(invokeService("store", "delete", args)).rejects.toBe(error);
    }
    await expect(invokeService("store", "set", { path: ".settings.dat", key: "k" })).rejects.toBe(
      "missing required argument `value`",
    );
  });
});
