// How page code reaches the host. In the app window the host's bridge script
// provides `window.__QUILLSAFE__`; in Node tests a transport over the stdio host
// is installed with `setTransport`.

export interface CallMessage {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

export type ReplyMessage =
  | { id: number | null; ok: unknown; err?: undefined }
  | { id: number | null; err: string; ok?: undefined };

export interface EventMessage {
  event: string;
  payload: unknown;
}

export interface Transport {
  call(message: CallMessage): Promise<ReplyMessage>;
  subscribe(handler: (message: EventMessage) => void): () => void;
}

interface Bridge {
  post(text: string): Promise<string>;
  subscribe(handler: (message: EventMessage) => void): () => void;
}

declare global {
  interface Window {
    __QUILLSAFE__?: Bridge;
  }
}

function windowTransport(bridge: Bridge): Transport {
  return {
    call: async (message) => JSON.parse(await bridge.post(JSON.stringify(message))) as ReplyMessage,
    subscribe: (handler) => bridge.subscribe(handler),
  };
}

let current: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  current = transport;
}

export function getTransport(): Transport {
  if (current) return current;
  const bridge = typeof window !== "undefined" ? window.__QUILLSAFE__ : undefined;
  if (!bridge) throw new Error("the host is not reachable from this page");
  current = windowTransport(bridge);
  return current;
}
