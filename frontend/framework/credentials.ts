import { invokeService } from "./invoke";

// Secrets kept by the host in the desktop's Secret Service, one per login name.
// Every call rejects when no Secret Service is available; nothing falls back to a file.

export const getCredential = (login: string) => invokeService<string | null>("credentials", "get", { login });

export async function setCredential(login: string, password: string): Promise<void> {
  await invokeService("credentials", "set", { login, password });
}

// True when there was a secret to delete.
export const deleteCredential = (login: string) => invokeService<boolean>("credentials", "delete", { login });
