// @vitest-environment node
// The fs-watch and fs-extra services through the real stdio host, real folders and inotify.
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { startHost, type RunningHost } from "./testing/host";
import { setTransport } from "./transport";
import { watch, type RawWatchEvent } from "./fsWatch";
import { exists, metadata } from "./fsExtra";
import { eventually } from "./testing/waits";

let host: RunningHost | null = null;
const base = mkdtempSync(path.join(tmpdir(), "qs-fswatch-"));
afterAll(() => rmSync(base, { recursive: true, force: true }));

let dir = "";
beforeEach(() => {
  dir = mkdtempSync(path.join(base, "tree-"));
  host = startHost();
  setTransport(host.transport);
});
afterEach(async () => {
  setTransport(null);
  await host?.stop();
  host = null;
});

const closeWrite = { access: { kind: "close", mode: "write" } };
const seen = (events: RawWatchEvent[], type: unknown, paths: string[]) =>
  events.some((e) => JSON.stringify(e.type) === JSON.stringify(type) && JSON.stringify(e.paths) === JSON.stringify(paths));
const until = (check: () => boolean) => eventually(() => expect(check()).toBe(true));

describe("folder watching from the page", () => {
  it("delivers raw events to the handler until stopped", async () => {
    mkdirSync(path.join(dir, "sub"));
    const events: RawWatchEvent[] = [];
    const stop = await watch(dir, { recursive: true, delayMs: null }, (e) => events.push(e));

    writeFileSync(path.join(dir, "sub", "a.txt"), "hello");
    await until(() => seen(events, closeWrite, [path.join(dir, "sub", "a.txt")]));
    expect(events.find((e) => seen([e], closeWrite, [path.join(dir, "sub", "a.txt")]))?.attrs).toEqual({});

    renameSync(path.join(dir, "sub", "a.txt"), path.join(dir, "b.txt"));
    const both = { modify: { kind: "rename", mode: "both" } };
    await until(() => seen(events, both, [path.join(dir, "sub", "a.txt"), path.join(dir, "b.txt")]));
    expect(seen(events, { modify: { kind: "rename", mode: "from" } }, [path.join(dir, "sub", "a.txt")])).toBe(true);

    // After stop nothing reaches the handler; a second watch shows the change did happen.
    stop();
    const count = events.length;
    const other: RawWatchEvent[] = [];
    const stopOther = await watch([dir], { recursive: true }, (e) => other.push(e));
    writeFileSync(path.join(dir, "late.txt"), "x");
    await until(() => seen(other, closeWrite, [path.join(dir, "late.txt")]));
    expect(events.length).toBe(count);
    stopOther();
  });

  it("rejects a folder that cannot be watched", async () => {
    const handler = vi.fn();
    await expect(watch(path.join(dir, "missing"), { recursive: true }, handler)).rejects.toBe(
      "No such file or directory (os error 2)",
    );
  });

  it("answers metadata and existence", async () => {
    writeFileSync(path.join(dir, "f.bin"), "12345");
    const meta = await metadata(path.join(dir, "f.bin"));
    expect(meta).toMatchObject({ isFile: true, isDir: false, isSymlink: false, size: 5, fileAttributes: 0 });
    expect(meta.modifiedAtMs).toBeGreaterThan(Date.UTC(2020, 0, 1));
    expect(await exists(dir)).toBe(true);
    expect(await exists(path.join(dir, "nope"))).toBe(false);
    await expect(metadata(path.join(dir, "nope"))).rejects.toBe("No such file or directory (os error 2)");
  });
});
