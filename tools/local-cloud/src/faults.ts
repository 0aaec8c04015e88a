import type { IncomingMessage, ServerResponse } from 'node:http';
import { drain, HttpError, reason, sendJson } from './http.js';

/** Which requests a fault or its trigger concerns. */
interface RequestPattern {
  /** Upper-case method; any method when absent. */
  method?: string;
  /** Exact request path, or a prefix when it ends in "*". */
  path: string;
}

/** The answer that wakes a waiting fault: a request matching it answered with `status`. */
export interface Trigger extends RequestPattern {
  status: number;
}

/**
 * A failure armed by a test: matching requests answer `status` (with `body`, or a JSON
 * message), or lose their connection after `afterBytes` bytes of their body have arrived,
 * without an answer. Such requests are not handled otherwise. It takes the next `count`
 * matching requests; with `forMs`, every matching request (or at most `count`) until it
 * lapses that long after it was armed, as an outage does. With `after`, it waits until
 * the service has given that answer, so it meets the request the client sends then.
 */
export interface Fault extends RequestPattern {
  id: number;
  /** Requests left to take; absent: every one until the fault lapses. */
  count?: number;
  forMs?: number;
  /** When it lapses (ISO time), with `forMs`. */
  lapsesAt?: string;
  after?: Trigger;
  /** Still waiting for its `after` answer. */
  waiting?: boolean;
  status?: number;
  body?: unknown;
  drop?: boolean;
  afterBytes?: number;
}

function isCount(v: unknown, min: number): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= min;
}

const isStatus = (v: unknown): v is number => isCount(v, 100) && v <= 599;

function checkPattern(spec: Record<string, unknown>, what: string): RequestPattern {
  const bad = (message: string) => new HttpError(400, { message });
  const { method, path } = spec;
  if (typeof path !== 'string' || !path.startsWith('/')) throw bad(`${what}"path" must be a path starting with "/".`);
  if (method !== undefined && (typeof method !== 'string' || !/^[A-Za-z]+$/.test(method))) {
    throw bad(`${what}"method" must be an HTTP method.`);
  }
  return { ...(method !== undefined && { method: method.toUpperCase() }), path };
}

const matches = (pattern: RequestPattern, method: string, path: string) =>
  (pattern.method === undefined || pattern.method === method) &&
  (pattern.path.endsWith('*') ? path.startsWith(pattern.path.slice(0, -1)) : path === pattern.path);

export class Faults {
  private armed: { fault: Fault; lapsesAt: number }[] = [];
  private nextId = 1;

  /** `now` is the clock the faults lapse by. */
  constructor(private readonly now: () => number = Date.now) {}

  /** Checks a fault description from the control interface and arms it. */
  add(spec: Record<string, unknown>): Fault {
    const bad = (message: string) => new HttpError(400, { message });
    const { count, forMs, after, status, body, drop, afterBytes } = spec;
    const pattern = checkPattern(spec, '');
    if (count !== undefined && !isCount(count, 1)) throw bad('"count" must be a whole number of at least 1.');
    if (forMs !== undefined && !isCount(forMs, 1)) throw bad('"forMs" must be a whole number of at least 1.');
    let trigger: Trigger | undefined;
    if (after !== undefined) {
      if (typeof after !== 'object' || after === null || Array.isArray(after)) throw bad('"after" must be an object.');
      const { status: wanted } = after as Record<string, unknown>;
      if (!isStatus(wanted)) throw bad('"after.status" must be a status code from 100 to 599.');
      trigger = { ...checkPattern(after as Record<string, unknown>, 'after.'), status: wanted };
    }
    if ((status === undefined) === (drop !== true)) throw bad('Give either "status" or "drop": true.');
    if (status !== undefined && !(isCount(status, 200) && status <= 599)) {
      throw bad('"status" must be a status code from 200 to 599.');
    }
    if (afterBytes !== undefined && (drop !== true || !isCount(afterBytes, 0))) {
      throw bad('"afterBytes" is a whole number and goes with "drop".');
    }
    if (body !== undefined && status === undefined) throw bad('"body" goes with "status".');
    const lapsesAt = forMs === undefined ? Infinity : this.now() + forMs;
    const fault: Fault = {
      id: this.nextId++,
      ...pattern,
      // Without a time limit a fault takes one request unless told more.
      ...((count !== undefined || forMs === undefined) && { count: count ?? 1 }),
      ...(forMs !== undefined && { forMs, lapsesAt: new Date(lapsesAt).toISOString() }),
      ...(trigger && { after: trigger, waiting: true }),
      ...(status !== undefined && { status, ...(body !== undefined && { body }) }),
      ...(drop === true && { drop: true, afterBytes: afterBytes ?? 0 }),
    };
    this.armed.push({ fault, lapsesAt });
    return { ...fault };
  }

  list(): Fault[] {
    this.dropLapsed();
    return this.armed.map(({ fault }) => ({ ...fault }));
  }

  clear(): void {
    this.armed = [];
  }

  private dropLapsed() {
    const now = this.now();
    this.armed = this.armed.filter(({ lapsesAt }) => lapsesAt > now);
  }

  /** The first armed fault for this request, counted down; undefined when none matches. */
  take(method: string, path: string): Fault | undefined {
    this.dropLapsed();
    const found = this.armed.find(({ fault }) => !fault.waiting && matches(fault, method, path));
    if (!found) return undefined;
    const { fault } = found;
    if (fault.count !== undefined && --fault.count === 0) this.armed = this.armed.filter((f) => f !== found);
    return fault;
  }

  /** A request was answered: wakes the faults that waited for that answer. */
  answered(method: string, path: string, status: number): void {
    for (const { fault } of this.armed) {
      if (fault.waiting && fault.after!.status === status && matches(fault.after!, method, path)) delete fault.waiting;
    }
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
