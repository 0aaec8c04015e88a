import { useKeyedMutation } from "../../shell/useKeyedMutation";
import type { Database } from "./database";
import {
  addItem,
  addItemUsingCon,
  deleteItem,
  getCreatedLocalPathsLike,
  getLocalPathsLike,
  getRemoteBasesLike,
  updateItem,
  type RowIdentity,
} from "./uploadRows";
import type { NewUploadRow } from "./types";

// The upload-row statements for components. The three writers that callers run
// through the cache are mutations under their own keys (each `trigger` call answers
// its own statement's result or rejection); the rest are plain calls. The user is not
// needed by any of them.
export function useUploadStore(_user?: string) {
  return {
    addItem: useKeyedMutation("addItem", (arg: NewUploadRow) => addItem(arg)),
    addItemUsingCon: useKeyedMutation("addItemUsingCon", (arg: { data: NewUploadRow; conn: Database }) =>
      addItemUsingCon(arg),
    ),
    deleteItem: useKeyedMutation("deleteItem", (arg: RowIdentity) => deleteItem(arg)),
    updateItem,
    getRemoteBasesLike,
    getLocalPathsLike,
    getCreatedLocalPathsLike,
  };
}

export type UploadStore = ReturnType<typeof useUploadStore>;
