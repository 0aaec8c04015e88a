// The folder in the storage root that holds every backup made on this computer,
// named after the user and the system: "Alice's Linux".

export const osDisplayNames: Readonly<Record<string, string>> = {
  linux: "Linux",
  darwin: "MacOS",
  freebsd: "Linux",
  dragonfly: "Linux",
  netbsd: "Linux",
  openbsd: "Linux",
  win32: "Windows",
};

export const separatorOf = (platform: string) => (platform === "win32" ? "\\" : "/");

// The last component of a path; a trailing separator is ignored.
export function lastComponent(path: string, separator: string): string {
  const parts = path.split(separator);
  const last = parts[parts.length - 1];
  return last === "" && parts.length > 1 ? parts[parts.length - 2] : last;
}

// A platform the table does not know keeps its own name.
export function deviceFolderName(platform: string, homeDir: string): string {
  const user = lastComponent(homeDir, separatorOf(platform));
  const osName = osDisplayNames[platform] ?? platform;
  return `${user.charAt(0).toUpperCase()}${user.slice(1)}'s ${osName}`;
}
