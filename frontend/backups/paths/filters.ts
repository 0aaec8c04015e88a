// Which files take part in a backup. The scan and the watcher call these on a remote
// form with "/", so the backup's own leading components are tested too.

// "/a/b/c" → "/a", "/a/b", "/a/b/c"; each prefix is led by the separator.
export function getLinearPaths({ path, sep }: { path: string; sep: string }): string[] {
  const prefixes: string[] = [];
  let prefix = "";
  for (const piece of path.split(sep)) {
    if (piece === "") continue;
    prefix += sep + piece;
    prefixes.push(prefix);
  }
  return prefixes;
}

const components = (path: string, sep: string) => path.split(sep).filter((piece) => piece !== "");

const hiddenPrefix = ".";
// Also the "~$" lock files of office programs.
const temporaryPrefix = "~";

// A name that begins with one of these leaves out everything at and below it.
export const leftOutNamePrefixes: readonly string[] = [hiddenPrefix, temporaryPrefix];

export const hasHiddenItem = ({ path, sep }: { path: string; sep: string }): boolean =>
  components(path, sep).some((name) => name.startsWith(hiddenPrefix));

export const hasTemporaryItem = ({ path, sep }: { path: string; sep: string }): boolean =>
  components(path, sep).some((name) => name.startsWith(temporaryPrefix));

const systemNames = new Set(["desktop.ini", "thumbs.db", ".ds_store", ".jshintrc"]);

export function hasSystemItem({ path, sep }: { path: string; sep: string }): boolean {
  const names = components(path, sep);
  return names.length > 0 && systemNames.has(names[names.length - 1].toLowerCase());
}

// Whether a remote form ("/" between its names) takes part at all: no hidden,
// temporary or system name anywhere in it.
export function passesFilters(form: string): boolean {
  const path = { path: form, sep: "/" };
  return !hasHiddenItem(path) && !hasTemporaryItem(path) && !hasSystemItem(path);
}

// Property lists are left out of the scan; the case must match.
export function hasBlockedExtention({ path }: { path: string }): boolean {
  const dot = path.lastIndexOf(".");
  return dot >= 0 && path.slice(dot + 1) === "plist";
}
