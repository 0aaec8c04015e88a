// @vitest-environment node
import { describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { useTestHost } from "./testing/useTestHost";
import { invoke, invokeService } from "./invoke";
import { getName, getVersion } from "./app";
import { arch, platform } from "./os";
import { exists, readDir, type DiskEntry } from "./fs";
import { exists as fileExists, metadata } from "./fsExtra";
import { listFilesRecursive } from "../backups/paths/listFiles";
import { minimize } from "./window";

const host = useTestHost();

describe("the page API over the stdio host", () => {
  it("answers the identity and platform queries", async () => {
    expect(await Promise.all([getName(), getVersion(), platform(), arch()])).toEqual([
      "QuillsafeDrive",
      "0.1.3",
      "linux",
      "x86_64",
    ]);
  });

  it("rejects unknown commands, services and window-only calls with clear texts", async () => {
    await expect(invoke("no_such_command")).rejects.toBe("command no_such_command not found");
    await expect(invokeService("nothing", "get")).rejects.toBe("service `nothing` not found");
    await expect(invoke("page:app|nope")).rejects.toBe("unknown command `app|nope` of service `page`");
    await expect(minimize()).rejects.toMatch(/needs the application window/);
  });

  it("lists a folder recursively as nested entries and checks existence", async () => {
    const root = mkdtempSync(path.join(tmpdir(), "qs-readdir-"));
    mkdirSync(path.join(root, "sub", "empty"), { recursive: true });
    writeFileSync(path.join(root, "a.txt"), "a");
    writeFileSync(path.join(root, "sub", "b.txt"), "b");
    symlinkSync(path.join(root, "missing-target"), path.join(root, "dangling"));

    const entries = await readDir(root, { recursive: true });
    const byName: Record<string, DiskEntry> = Object.fromEntries(entries.map((e) => [e.name, e]));
    expect(Object.keys(byName).sort()).toEqual(["a.txt", "sub"]); // the dangling link has no metadata
    expect(byName["a.txt"]).toEqual({ path: path.join(root, "a.txt"), name: "a.txt", children: null });
    const sub = byName["sub"].children!;
    expect(sub.map((e) => e.name).sort()).toEqual(["b.txt", "empty"]);
    expect(sub.find((e) => e.name === "empty")!.children).toEqual([]);

    expect(await exists(path.join(root, "sub", "b.txt"))).toBe(true);
    expect(await exists(path.join(root, "nope"))).toBe(false);
    await expect(readDir(path.join(root, "nope"))).rejects.toMatch(/No such file or directory \(os error 2\)/);
  });

  it("lists names that are not UTF-8 as text that names the same file", async () => {
    const root = mkdtempSync(path.join(tmpdir(), "qs-readdir-"));
    // Latin-1 names, as an old archive or another system leaves them.
    const bytes = (...parts: (string | number[] | Buffer)[]) =>
      Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : typeof p === "string" ? Buffer.from(p) : Buffer.from(p))));
    const folder = bytes(root, "/d", [0xe9], "j", [0xe0]);
    mkdirSync(folder);
    writeFileSync(bytes(root, "/caf", [0xe9], ".txt"), "1234");
    writeFileSync(bytes(folder, "/", [0xff], ".txt"), "12");
    writeFileSync(path.join(root, "plain.txt"), "");

    const files = await listFilesRecursive({ path: root });
    expect(files).toHaveLength(3);
    expect(files).toContain(path.join(root, "plain.txt"));
    // Each listed path leads back to its own file: the sizes tell them apart.
    const sizes = await Promise.all(files.map(async (file) => [await fileExists(file), (await metadata(file)).size]));
    expect(sizes.sort()).toEqual([[true, 0], [true, 2], [true, 4]]);
    const sub = (await readDir(root)).find((entry) => entry.children !== null)!;
    expect(await readDir(sub.path)).toEqual([expect.objectContaining({ path: `${sub.path}/${String.fromCharCode(0xefff)}.txt` })]);
  });

  it("answers malformed lines with an error and keeps serving", async () => {
    host().sendRaw("{not json");
    host().sendRaw(JSON.stringify({ id: 9001, cmd: "page:app|name", args: [1] }));
    host().sendRaw(JSON.stringify({ cmd: "page:app|name" }));
    expect(await getName()).toBe("QuillsafeDrive");
    expect(host().otherLines).toEqual([
      { id: null, err: expect.stringMatching(/^message is not JSON/) },
      { id: 9001, err: "`args` of `page:app|name` is not an object" },
      { id: null, err: "message has no valid `id`" },
    ]);
  });
});
