import { invokeService } from "../../framework/invoke";

// What the file metadata service answers for a path (links followed). Times are
// milliseconds since 1970, 0 where the platform keeps none.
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

export type ItemMeta = Omit<FileMetadata, "accessedAtMs" | "createdAtMs" | "modifiedAtMs"> & {
  accessedAt: Date;
  createdAt: Date;
  modifiedAt: Date;
};

// The path's metadata with its times as dates, or false when the path is not there.
export async function getItemMeta({ path }: { path: string }): Promise<ItemMeta | false> {
  if (!(await invokeService<boolean>("fs-extra", "exists", { path }))) return false;
  const { accessedAtMs, createdAtMs, modifiedAtMs, ...rest } = await invokeService<FileMetadata>(
    "fs-extra",
    "metadata",
    { path },
  );
  return { ...rest, accessedAt: new Date(accessedAtMs), createdAt: new Date(createdAtMs), modifiedAt: new Date(modifiedAtMs) };
}
