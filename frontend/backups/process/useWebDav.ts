import { useCallback } from "react";
import { webDavFilesRoot } from "../../shell/constants";
import { moveItem as moveRemote, type MoveArgs, type WebDavAccount } from "./webDav";

// The WebDAV calls bound to an account: login name and access token.
export function useWebDav({ username, password }: WebDavAccount) {
  const moveItem = useCallback((args: MoveArgs) => moveRemote(webDavFilesRoot, { username, password }, args), [username, password]);
  return { moveItem };
}
