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
