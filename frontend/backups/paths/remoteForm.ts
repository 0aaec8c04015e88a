import truncateUtf8Bytes from "truncate-utf8-bytes";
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

const UNSAFE_CHARACTERS = /[/?<>\\:*|"]/g;
const CONTROL_CHARACTERS = /[\u0000-\u001f\u0080-\u009f]/g;
const DOTS_ONLY = /^\.+$/;
// "s": any text after the dot, line separators included.
const DEVICE_NAME = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/is;
const MAX_NAME_BYTES = 255;

// Trailing dots and blanks, dropped with a scan rather than a pattern anchored at the end, which
// would try every run of them again from each start.
function trimTrailingDotsAndBlanks(name: string): string {
  let end = name.length;
  while (end > 0 && (name[end - 1] === "." || name[end - 1] === " ")) end--;
  return name.slice(0, end);
}

// The name the watcher gives the service, in exactly these steps and this order: unsafe and
// control characters out, names of dots only and device names emptied, trailing dots and blanks
// dropped, cut to 255 bytes of UTF-8 between characters, then "#", "[" and "]" out. Nothing is
// trimmed again after the cut: a name may end in a blank there.
export function sanitizeRemoteName(name: string): string {
  let clean = name.replace(UNSAFE_CHARACTERS, "").replace(CONTROL_CHARACTERS, "");
  clean = clean.replace(DOTS_ONLY, "").replace(DEVICE_NAME, "");
  clean = truncateUtf8Bytes(trimTrailingDotsAndBlanks(clean), MAX_NAME_BYTES);
  return clean.replace(/[#[\]]/g, "");
}

// The form with only its last component sanitised; the same text earlier in the path stays.
export function sanitisedRemoteForm(form: RemoteForm): RemoteForm {
  const cut = form.lastIndexOf("/") + 1;
  return form.slice(0, cut) + sanitizeRemoteName(form.slice(cut));
}
