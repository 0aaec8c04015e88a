import type { IncomingMessage, ServerResponse } from 'node:http';
import { drain, HttpError, reason, sendJson } from './http.js';

/**
 * A failure armed by a test: the next `count` requests whose method and path match answer
 * `status` (with `body`, or a JSON message), or lose their connection after `afterBytes` bytes
 * of their body have arrived, without an answer. Such requests are not handled otherwise.
 */
export interface Fault {
  id: number;
  /** Upper-case method; any method when absent. */
  method?: string;
  /** Exact request path, or a prefix when it ends in "*". */
  path: string;
  count: number;
  status?: number;
  body?: unknown;
  drop?: boolean;
  afterBytes?: number;
}

function isCount(v: unknown, min: number): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= min;
}

export class Faults {
  private armed: Fault[] = [];
  private nextId = 1;

  /** Checks a fault description from the control interface and arms it. */
  add(spec: Record<string, unknown>): Fault {
    const bad = (message: string) => new HttpError(400, { message });
    const { method, path, count = 1, status, body, drop, afterBytes } = spec;
    if (typeof path !== 'string' || !path.startsWith('/')) throw bad('"path" must be a path starting with "/".');
    if (method !== undefined && (typeof method !== 'string' || !/^[A-Za-z]+$/.test(method))) {
      throw bad('"method" must be an HTTP method.');
    }
    if (!isCount(count, 1)) throw bad('"count" must be a whole number of at least 1.');
    if ((status === undefined) === (drop !== true)) throw bad('Give either "status" or "drop": true.');
    if (status !== undefined && !(isCount(status, 200) && status <= 599)) {
      throw bad('"status" must be a status code from 200 to 599.');
    }
    if (afterBytes !== undefined && (drop !== true || !isCount(afterBytes, 0))) {
      throw bad('"afterBytes" is a whole number and goes with "drop".');
    }
    if (body !== undefined && status === undefined) throw bad('"body" goes with "status".');
    const fault: Fault = {
      id: this.nextId++,
      ...(method !== undefined && { method: method.toUpperCase() }),
      path,
      count,
      ...(status !== undefined && { status, ...(body !== undefined && { body }) }),
      ...(drop === true && { drop: true, afterBytes: afterBytes ?? 0 }),
    };
    this.armed.push(fault);
    return fault;
  }

  list(): Fault[] {
    return this.armed.map((f) => ({ ...f }));
  }

  clear(): void {
    this.armed = [];
  }

  /** The first armed fault for this request, counted down; undefined when none matches. */
  take(method: string, path: string): Fault | undefined {
    const fault = this.armed.find(
      (f) =>
        (f.method === undefined || f.method === method) &&
        (f.path.endsWith('*') ? path.startsWith(f.path.slice(0, -1)) : path === f.path),
    );
    if (!fault) return undefined;
    if (--fault.count === 0) this.armed = this.armed.filter((f) => f !== fault);
    return fault;
  }
}

export function applyFault(fault: Fault, req: IncomingMessage, res: ServerResponse): void {
  if (fault.drop) {
    const drop = () => {
      req.socket.destroy();
    };
    if (!fault.afterBytes) return drop();
    let seen = 0;
    req.on('data', (chunk: Buffer) => {
      seen += chunk.length;
      if (seen >= fault.afterBytes!) drop();
    });
    req.on('end', drop);
    return;
  }
  const status = fault.status!;
  const body = fault.body ?? { message: status === 401 ? 'Unauthenticated.' : reason(status) };
  // Answered once the body is in, like a real refusal, so the client reads the status rather
  // than a reset connection.
  drain(req).then(() => sendJson(res, status, body));
}
