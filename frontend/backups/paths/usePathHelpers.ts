import { useKeyedMutation } from "../../shell/useKeyedMutation";
import { getLinearPaths, hasBlockedExtention, hasHiddenItem, hasSystemItem, hasTemporaryItem } from "./filters";
import { getItemMeta } from "./itemMeta";
import { listFilesRecursive } from "./listFiles";

type PathArg = { path: string; sep: string };

// The path helpers for components. The listing runs as the mutation "getPathItems".
export function usePathHelpers() {
  const { trigger: getPathChildren } = useKeyedMutation("getPathItems", (arg: { path: string }) =>
    listFilesRecursive(arg),
  );
  return {
    getPathChildren,
    getLinearPaths: async (arg: PathArg) => getLinearPaths(arg),
    getItemMeta,
    hasHiddenItem: async (arg: PathArg) => hasHiddenItem(arg),
    hasTemporaryItem: async (arg: PathArg) => hasTemporaryItem(arg),
    hasSystemItem: async (arg: PathArg) => hasSystemItem(arg),
    hasBlockedExtention: async (arg: { path: string }) => hasBlockedExtention(arg),
  };
}

export type PathHelpers = ReturnType<typeof usePathHelpers>;
