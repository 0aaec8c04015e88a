import { invokeService } from "./invoke";

// One settings file of the host's store, named relative to the application folder.
// The host keeps the file's map in memory: set and delete change only that map,
// save writes it to disk. Each call runs on a host worker thread: await one call
// before sending the next whenever their order matters.
export class Store {
  constructor(readonly path: string) {}

  // The stored value, or null when the key is absent.
  get<T = unknown>(key: string): Promise<T | null> {
    return invokeService<T | null>("store", "get", { path: this.path, key });
  }

  async set(key: string, value: unknown): Promise<void> {
    await invokeService("store", "set", { path: this.path, key, value });
  }

  // True when the key existed.
  delete(key: string): Promise<boolean> {
    return invokeService<boolean>("store", "delete", { path: this.path, key });
  }

  async save(): Promise<void> {
    await invokeService("store", "save", { path: this.path });
  }
}
