import { readDir, type DiskEntry } from "../../framework/fs";

// The paths of the files in a listing, depth-first in listing order. Folders, even
// empty ones, give only what is below them.
export function flattenTree(entries: readonly DiskEntry[]): string[] {
  const paths: string[] = [];
  const walk = (list: readonly DiskEntry[]) => {
    for (const entry of list) {
      if (entry.children === null) paths.push(entry.path);
      else walk(entry.children);
    }
  };
  walk(entries);
  return paths;
}

// Every file below the folder. Fails when the folder, or any folder below it, can't be read.
export async function listFilesRecursive({ path }: { path: string }): Promise<string[]> {
  return flattenTree(await readDir(path, { recursive: true }));
}
