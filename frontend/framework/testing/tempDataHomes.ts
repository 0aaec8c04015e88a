// Fresh XDG_DATA_HOME folders for a test file's hosts, removed after the file's tests.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll } from "vitest";

export function useTempDataHomes(prefix: string): () => string {
  const made: string[] = [];
  afterAll(() => made.forEach((home) => rmSync(home, { recursive: true, force: true })));
  return () => {
    const home = mkdtempSync(path.join(tmpdir(), prefix));
    made.push(home);
    return home;
  };
}
