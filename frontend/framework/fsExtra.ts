import { invokeService } from "./invoke";

// What the host's "fs-extra" service answers for a path, links followed.
// Times are milliseconds since 1970 (UTC); 0 when the system keeps no such time.
export interface FileMetadata {
  accessedAtMs: number;
  createdAtMs: number;
  modifiedAtMs: number;
  isDir: boolean;
  isFile: boolean;
  isSymlink: boolean;
  size: number;
  permissions: { readonly: boolean };
  fileAttributes: number;
}

// True when the path's metadata can be read.
export const exists = (path: string) => invokeService<boolean>("fs-extra", "exists", { path });

// Rejects with the system's error text when the metadata cannot be read.
export const metadata = (path: string) => invokeService<FileMetadata>("fs-extra", "metadata", { path });

// One entry of a folder as `listFolder` answers it: a folder, or a file with its time
// (milliseconds since 1970) and size; a link to a file carries its target's.
export interface FolderEntry {
  name: string;
  isDir: boolean;
  modifiedAtMs: number;
  size: number;
}

// The folders and files directly in a folder, by name. Rejects when the folder can't be read.
export const listFolder = (path: string) => invokeService<FolderEntry[]>("fs-extra", "listFolder", { path });

// The newest change (milliseconds since 1970) of the folder and of anything below it.
// Names that begin with one of `skipPrefixes` are left out, with everything below them.
export const newestChange = (path: string, skipPrefixes: readonly string[] = []) =>
  invokeService<number>("fs-extra", "newestChange", { path, skipPrefixes });

// Whether each path is there, in the order of the paths: true, false when it is gone, or
// null when the system can't tell (a folder on the way that can't be read, a path too
// long). Only false may be taken for a file that was deleted.
export const existsEach = (paths: readonly string[]) => invokeService<(boolean | null)[]>("fs-extra", "existsEach", { paths });

// `existsEach` for one path.
export const presence = async (path: string): Promise<boolean | null> => (await existsEach([path]))[0] ?? null;
