import { exists } from "../../framework/fs";
import { pathSeparator } from "../db";
import {
  changeStamp,
  getItemMeta,
  getLinearPaths,
  listFilesRecursive,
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
    exists,
    remoteForm: plain,
    sanitisedRemoteForm: (path) => sanitisedRemoteForm(plain(path)),
    changeStamp,
    linearPaths: (path) => getLinearPaths({ path, sep: pathSeparator }),
    passesFilters,
    listFiles: (path) => listFilesRecursive({ path }),
  };
}
