import { presence } from "../../framework/fsExtra";
import { pathSeparator } from "../db";
import {
  changeStamp,
  getItemMeta,
  getLinearPaths,
  listFileStamps,
  passesFilters,
  remoteForm,
  sanitisedRemoteForm,
} from "../paths";
import type { WatchedFolder } from "./watchedFolder";
import type { FolderPaths } from "./watchSteps";

// The path helpers with the watched folder's roots bound in.
export function folderPaths({ localPath, remoteBaseDir }: WatchedFolder): FolderPaths {
  const plain = (path: string) => remoteForm(path, localPath, remoteBaseDir);
  return {
    getItemMeta: (path) => getItemMeta({ path }),
    // A path that can't be told about (a folder on the way that can't be read) counts
    // as there: nothing is deleted from the service on a guess.
    exists: async (path) => (await presence(path)) !== false,
    remoteForm: plain,
    sanitisedRemoteForm: (path) => sanitisedRemoteForm(plain(path)),
    changeStamp,
    linearPaths: (path) => getLinearPaths({ path, sep: pathSeparator }),
    passesFilters,
    // One folder below that can't be read leaves out only its own files.
    listFiles: async (path) => (await listFileStamps(path)).map((file) => file.path),
  };
}
