import { useCallback } from "react";
import { apiBaseUrl } from "../shell/constants";
import { useKeyedMutation } from "../shell/useKeyedMutation";
import {
  createDirectory,
  deleteItem,
  findEntry,
  folderInfoFetcher,
  removeEntry,
  type CreateDirectoryArgs,
  type DeleteItemArgs,
  type FindEntryArgs,
  type FolderInfoArgs,
} from "./cloudApi";

export interface CloudAccount {
  username: string;
  access_token: string;
}

// The REST calls bound to an account's token. The mutations read the token of the last
// render, so calls made after a silent re-login carry the new one; a call already under
// way keeps the token it started with.
export function useCloudApi({ access_token }: CloudAccount) {
  const session = { apiBaseUrl, accessToken: access_token };
  const { trigger: createDirectoryTrigger } = useKeyedMutation("create_directory", (arg: CreateDirectoryArgs) =>
    createDirectory(session, arg),
  );
  const { trigger: deleteItemTrigger } = useKeyedMutation("delete_item", (arg: DeleteItemArgs) =>
    deleteItem(session, arg),
  );
  const listFolders = useCallback(
    (args: FolderInfoArgs) => folderInfoFetcher({ apiBaseUrl, accessToken: access_token }, args),
    [access_token],
  );
  // The queue's own calls, which tell a missing entry from a failure.
  const find = useCallback((args: FindEntryArgs) => findEntry({ apiBaseUrl, accessToken: access_token }, args), [access_token]);
  const remove = useCallback((args: DeleteItemArgs) => removeEntry({ apiBaseUrl, accessToken: access_token }, args), [access_token]);
  return {
    createDirectory: createDirectoryTrigger,
    folderInfoFetcher: listFolders,
    deleteItem: deleteItemTrigger,
    findEntry: find,
    removeEntry: remove,
  };
}
