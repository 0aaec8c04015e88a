import { getTransport } from "./transport";

let nextId = 1;

export type InvokeArgs = Record<string, unknown>;

// Sends one command to the host. Resolves with its answer, rejects with its error text.
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const id = nextId++;
  const reply = await getTransport().call({ id, cmd, args });
  if (reply.err !== undefined) throw reply.err;
  return reply.ok as T;
}

// "plugin:" + service + "|" + command.
export function invokeService<T = unknown>(service: string, command: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${service}|${command}`, args);
}

// A call of the built-in page API: "page:" + module + "|" + command.
export function invokePage<T = unknown>(module: string, command: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`page:${module}|${command}`, args);
}
