// @vitest-environment node
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startHost, type RunningHost } from "../../framework/testing/host";
import { setTransport } from "../../framework/transport";
import { getItemMeta } from "./itemMeta";
import { listFilesRecursive } from "./listFiles";

let host: RunningHost;
let root: string;
beforeAll(() => {
  host = startHost();
  setTransport(host.transport);
  root = mkdtempSync(join(tmpdir(), "qs-paths-"));
});
afterAll(async () => {
  setTransport(null);
  rmSync(root, { recursive: true, force: true });
  expect(await host.stop()).toBe(0);
});

describe("getItemMeta", () => {
  it("answers the metadata with dates for a file and a folder, false for a path that is not there", async () => {
    const file = join(root, "a.txt");
    writeFileSync(file, "12345");
    utimesSync(file, new Date(Date.UTC(2023, 4, 6, 7, 8, 9, 250)), new Date(Date.UTC(2023, 4, 6, 7, 8, 9, 500)));

    const meta = await getItemMeta({ path: file });
    expect(meta).toMatchObject({ isFile: true, isDir: false, size: 5 });
    expect(meta && meta.modifiedAt).toEqual(new Date(Date.UTC(2023, 4, 6, 7, 8, 9, 500)));
    expect(meta && meta.accessedAt).toEqual(new Date(Date.UTC(2023, 4, 6, 7, 8, 9, 250)));
    expect(meta).not.toHaveProperty("modifiedAtMs");

    expect(await getItemMeta({ path: root })).toMatchObject({ isFile: false, isDir: true });
    symlinkSync("/dev/zero", join(root, "zeros"));
    execFileSync("mkfifo", [join(root, "pipe")]);
    for (const name of ["zeros", "pipe"])
      expect(await getItemMeta({ path: join(root, name) })).toMatchObject({ isFile: false, isDir: false });
    expect(await getItemMeta({ path: join(root, "missing.txt") })).toBe(false);
    symlinkSync(join(root, "nowhere"), join(root, "dangling"));
    expect(await getItemMeta({ path: join(root, "dangling") })).toBe(false);
  });
});

describe("listFilesRecursive", () => {
  it("lists every file below the folder, and fails for a folder that cannot be listed", async () => {
    const top = join(root, "tree");
    mkdirSync(join(top, "a/b"), { recursive: true });
    mkdirSync(join(top, "empty"));
    for (const name of ["x.txt", "a/y.txt", "a/b/z.txt"]) writeFileSync(join(top, name), name);
    // Not files, so never listed as such: a device, a named pipe.
    symlinkSync("/dev/zero", join(top, "a/zeros"));
    execFileSync("mkfifo", [join(top, "a/b/pipe")]);

    expect((await listFilesRecursive({ path: top })).sort()).toEqual(
      [join(top, "a/b/z.txt"), join(top, "a/y.txt"), join(top, "x.txt")].sort(),
    );
    await expect(listFilesRecursive({ path: join(top, "x.txt") })).rejects.toMatch(/Not a directory/);
    await expect(listFilesRecursive({ path: join(top, "gone") })).rejects.toMatch(/No such file or directory/);
  });
});
