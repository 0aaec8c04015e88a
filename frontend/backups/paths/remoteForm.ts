import sanitize from "sanitize-filename";
import { pathSeparator } from "../db/pathSeparator";

// A local path inside a backup folder as the service sees it: the folder's local root
// replaced by its remote path, every separator written as "/".
export type RemoteForm = string;

export function remoteForm(path: string, localRoot: string, remoteRoot: string, sep: string = pathSeparator): RemoteForm {
  const rebased = path.startsWith(localRoot) ? remoteRoot + path.slice(localRoot.length) : path;
  // Backslashes go too, whatever the platform: the service only knows "/".
  return rebased.split(sep).join("/").replaceAll("\\", "/");
}

// The remote folder holding the form: everything before its last "/".
export const remoteParent = (form: RemoteForm): string => form.slice(0, Math.max(form.lastIndexOf("/"), 0));

export const lastComponent = (path: string, sep = "/"): string => path.slice(path.lastIndexOf(sep) + 1);

// The name the watcher gives the service: unsafe and reserved file names emptied,
// cut to 255 bytes, and "#", "[", "]" dropped as well.
export const sanitizeRemoteName = (name: string): string =>
  sanitize(name, { replacement: "" }).replace(/[#[\]]/g, "");

// The form with only its last component sanitised; the same text earlier in the path stays.
export function sanitisedRemoteForm(form: RemoteForm): RemoteForm {
  const cut = form.lastIndexOf("/") + 1;
  return form.slice(0, cut) + sanitizeRemoteName(form.slice(cut));
}
