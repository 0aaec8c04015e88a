import useSWRMutation from "swr/mutation";
import type { Database } from "./database";
import {
  addItem,
  addItemUsingCon,
  deleteItem,
  getCreatedLocalPathsLike,
  getLocalPathsLike,
  getRemoteBasesLike,
  updateItem,
} from "./uploadRows";
import type { NewUploadRow } from "./types";

// The upload-row statements for components. The three writers that callers run
// through the cache are mutations under their own keys (`trigger` answers the
// statement's result and passes a rejection on); the rest are plain calls. The user
// is not needed by any of them.
export function useUploadStore(_user?: string) {
  return {
    addItem: useSWRMutation("addItem", (_key: string, { arg }: { arg: NewUploadRow }) => addItem(arg)),
    addItemUsingCon: useSWRMutation(
      "addItemUsingCon",
      (_key: string, { arg }: { arg: { data: NewUploadRow; conn: Database } }) => addItemUsingCon(arg),
    ),
    deleteItem: useSWRMutation("deleteItem", (_key: string, { arg }: { arg: { id: number } }) => deleteItem(arg)),
    updateItem,
    getRemoteBasesLike,
    getLocalPathsLike,
    getCreatedLocalPathsLike,
  };
}

export type UploadStore = ReturnType<typeof useUploadStore>;
