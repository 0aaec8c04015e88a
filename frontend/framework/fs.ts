import { invokePage } from "./invoke";

export interface DiskEntry {
  path: string;
  name: string | null;
  children: DiskEntry[] | null;
}

export const readDir = (path: string, options: { recursive?: boolean } = {}) =>
  invokePage<DiskEntry[]>("fs", "readDir", { path, options });

export const exists = (path: string) => invokePage<boolean>("fs", "exists", { path });
