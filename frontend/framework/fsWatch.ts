import { listen, type UnlistenFn } from "./event";
import { invokeService } from "./invoke";

export type CreateKind = "any" | "file" | "folder" | "other";
export type RemoveKind = CreateKind;
export type RenameMode = "any" | "to" | "from" | "both" | "other";

export type ModifyKind =
  | { kind: "rename"; mode: RenameMode }
  | { kind: "data"; mode: "any" | "size" | "content" | "other" }
  | { kind: "metadata"; mode: string }
  | { kind: "any" | "other" };

export type AccessKind =
  | { kind: "close"; mode: "write" | "read" | "execute" | "any" | "other" }
  | { kind: "open"; mode: string }
  | { kind: "read" | "any" | "other" };

// The kind of change: "any", "other", or an object with one key naming it.
export type WatchEventKind =
  | "any"
  | "other"
  | { create: { kind: CreateKind } }
  | { remove: { kind: RemoveKind } }
  | { modify: ModifyKind }
  | { access: AccessKind };

export interface RawWatchEvent {
  type: WatchEventKind;
  // One path, or the old and the new path of a rename with mode "both".
  paths: string[];
  attrs: { tracker?: number; flag?: string; info?: string; source?: string };
}

export interface WatchOptions {
  recursive: boolean;
  // null asks for raw events; the host watches raw only.
  delayMs?: number | null;
}

export type StopWatching = () => void;

export const watchEventName = (id: number) => `watcher://raw-event/${id}`;

function newWatchId(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

// Starts a watch; resolves once it runs with a function that unwatches and stops listening.
// Rejects with the host's text when a path cannot be watched.
export async function watch(
  paths: string | string[],
  options: WatchOptions,
  handler: (event: RawWatchEvent) => void,
): Promise<StopWatching> {
  const id = newWatchId();
  // Listen before the watch starts so that no early event is missed.
  const unlisten: UnlistenFn = await listen<RawWatchEvent>(watchEventName(id), (e) => handler(e.payload));
  try {
    await invokeService<null>("fs-watch", "watch", {
      id,
      paths: Array.isArray(paths) ? paths : [paths],
      options: { recursive: options.recursive, delayMs: options.delayMs ?? null },
    });
  } catch (err) {
    unlisten();
    throw err;
  }
  return () => {
    void invokeService<null>("fs-watch", "unwatch", { id }).catch(() => undefined);
    unlisten();
  };
}
