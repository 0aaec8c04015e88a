import { readDir, type DiskEntry } from "../../framework/fs";
import { listFolder } from "../../framework/fsExtra";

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

// A file found below a backup folder, with what its change stamp is made of.
export interface ListedFile {
  path: string;
  modifiedAt: Date;
  size: number;
}

// Folders listed at once by `listFileStamps`: enough to overlap the round trips, few
// enough that other calls to the host never wait behind a crowd of them.
export const foldersListedAtOnce = 4;

// A folder below the one listed that can't be read (no permission, gone meanwhile, a path
// too long) is left out with a log line: it must not keep the others' files from the scan.
const listBelow = (folder: string) =>
  listFolder(folder).catch((error: unknown) => {
    console.warn(`Left out ${folder}, it can't be read: ${String(error)}`);
    return [];
  });

// Every file below the folder with its modification time and size, one host call per
// folder. Fails when the folder itself can't be read.
export async function listFileStamps(root: string): Promise<ListedFile[]> {
  const files: ListedFile[] = [];
  let folders = [root];
  for (let depth = 0; folders.length; depth++) {
    const next: string[] = [];
    for (let i = 0; i < folders.length; i += foldersListedAtOnce) {
      const batch = folders.slice(i, i + foldersListedAtOnce);
      const listings = await Promise.all(batch.map((folder) => (depth ? listBelow(folder) : listFolder(folder))));
      listings.forEach((entries, k) => {
        const base = batch[k].endsWith("/") ? batch[k] : batch[k] + "/";
        for (const { name, isDir, modifiedAtMs, size } of entries) {
          if (isDir) next.push(base + name);
          else files.push({ path: base + name, modifiedAt: new Date(modifiedAtMs), size });
        }
      });
    }
    folders = next;
  }
  return files;
}
