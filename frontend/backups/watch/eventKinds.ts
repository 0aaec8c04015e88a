// The tests the watcher runs on an event's `type` ("any", "other", or an object with
// one key naming the change, whose value holds `kind` and, for renames and accesses,
// `mode`). They take the payload as it came, since nothing checked its shape.

type Change = "create" | "remove" | "modify" | "access";

function detail(type: unknown, change: Change): { kind?: unknown; mode?: unknown } | undefined {
  if (typeof type !== "object" || type === null || !(change in type)) return undefined;
  const value = (type as Record<string, unknown>)[change];
  return typeof value === "object" && value !== null ? value : undefined;
}

const kindIs = (type: unknown, change: Change, ...kinds: string[]) =>
  kinds.includes(detail(type, change)?.kind as string);

const modeIs = (type: unknown, change: Change, kind: string, mode: string) =>
  kindIs(type, change, kind) && detail(type, change)?.mode === mode;

export const isCreateFile = (type: unknown) => kindIs(type, "create", "file");
export const isCreateAny = (type: unknown) => kindIs(type, "create", "any");
export const isRemoveAny = (type: unknown) => kindIs(type, "remove", "any");
export const isRemoveFileOrAny = (type: unknown) => kindIs(type, "remove", "file", "any");
export const isRenameFrom = (type: unknown) => modeIs(type, "modify", "rename", "from");
export const isRenameTo = (type: unknown) => modeIs(type, "modify", "rename", "to");
export const isRenameBoth = (type: unknown) => modeIs(type, "modify", "rename", "both");
export const isRenameAny = (type: unknown) => modeIs(type, "modify", "rename", "any");
export const isCloseWrite = (type: unknown) => modeIs(type, "access", "close", "write");
export const isMetadataChange = (type: unknown) => kindIs(type, "modify", "metadata");
