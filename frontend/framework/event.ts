import { getTransport } from "./transport";

export type UnlistenFn = () => void;

export interface HostEvent<T> {
  event: string;
  payload: T;
}

// Window events the host sends to the page.
export const CLOSE_REQUESTED = "window:close-requested";
export const FILE_DROP = "window:file-drop";

// Listens to one event of the page's own window; resolves with the function that stops listening.
export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  return getTransport().subscribe((message) => {
    if (message.event === event) handler(message as HostEvent<T>);
  });
}
