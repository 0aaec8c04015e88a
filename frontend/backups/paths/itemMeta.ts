import { exists, metadata, type FileMetadata } from "../../framework/fsExtra";

export type { FileMetadata };

// The metadata with its three times as dates (the page reads isFile, isDir, modifiedAt and size).
export type ItemMeta = Omit<FileMetadata, "accessedAtMs" | "createdAtMs" | "modifiedAtMs"> & {
  accessedAt: Date;
  createdAt: Date;
  modifiedAt: Date;
};

// The path's metadata, or false when the path is not there.
export async function getItemMeta({ path }: { path: string }): Promise<ItemMeta | false> {
  if (!(await exists(path))) return false;
  const { accessedAtMs, createdAtMs, modifiedAtMs, ...rest } = await metadata(path);
  return { ...rest, accessedAt: new Date(accessedAtMs), createdAt: new Date(createdAtMs), modifiedAt: new Date(modifiedAtMs) };
}
