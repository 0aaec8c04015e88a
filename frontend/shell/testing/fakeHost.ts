import { countingTransport, type CountingTransport } from "../../framework/testing/settle";
import type { CallMessage, EventMessage, ReplyMessage } from "../../framework/transport";

type Handler = (args: Record<string, unknown>) => unknown;

// A stand-in for the host's channel in component tests: answers commands from a table (a handler may
// return a promise to answer later, or throw to reject), records every call and can send page events.
export interface FakeHost {
  transport: CountingTransport;
  calls: CallMessage[];
  emit(event: string, payload?: unknown): void;
  listenerCount(): number;
}

export function fakeHost(handlers: Record<string, Handler>): FakeHost {
  const calls: CallMessage[] = [];
  const subscribers = new Set<(message: EventMessage) => void>();
  const transport = countingTransport({
    async call(message): Promise<ReplyMessage> {
      calls.push(message);
      const handler = handlers[message.cmd];
      if (!handler) return { id: message.id, err: `no handler for ${message.cmd}` };
      try {
        return { id: message.id, ok: await handler(message.args) };
      } catch (error) {
        return { id: message.id, err: String(error) };
      }
    },
    subscribe(handler) {
      subscribers.add(handler);
      return () => subscribers.delete(handler);
    },
  });
  return {
    transport,
    calls,
    emit: (event, payload = null) => {
      for (const subscriber of [...subscribers]) subscriber({ event, payload });
    },
    listenerCount: () => subscribers.size,
  };
}

// A settings store over a plain object, as the account store reads it.
export function settingsHandlers(settings: Record<string, unknown>): Record<string, Handler> {
  return {
    "plugin:store|get": ({ key }) => settings[String(key)] ?? null,
    "plugin:store|set": ({ key, value }) => {
      settings[String(key)] = value;
      return null;
    },
    "plugin:store|delete": ({ key }) => delete settings[String(key)],
    "plugin:store|save": () => null,
  };
}
