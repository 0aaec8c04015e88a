// Starts the headless host (`quillsafe-host`) for Node tests and benchmarks and
// speaks the JSON-lines channel with it, so real page modules run against the
// real services.
import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { CallMessage, EventMessage, ReplyMessage, Transport } from "../transport";

const here = path.dirname(fileURLToPath(import.meta.url));

export function hostBinary(): string {
  return process.env.QS_HOST_BIN ?? path.resolve(here, "../../../build/quillsafe-host");
}

// The application's folder under a host's XDG_DATA_HOME, where its settings files live.
export const appFolder = (dataHome: string) => path.join(dataHome, "zud.edaduzovuzod.edo");

export interface HostOptions {
  // Environment on top of the test's own; XDG_DATA_HOME defaults to a new temporary folder.
  env?: Record<string, string>;
  // A command the host is started through, with its arguments (e.g. one that takes
  // privileges away from it); the host's path follows them.
  launcher?: readonly string[];
}

// Root reads every folder whatever its mode. Where that power can be taken, a host started
// through this launcher runs without it, so that a folder's mode stops it as it stops any
// other user; elsewhere the launcher is empty.
export function withoutReadingAll(): string[] {
  const launcher = ["setpriv", ...["--inh-caps", "--bounding-set"].map((o) => `${o}=-dac_override,-dac_read_search`), "--"];
  const possible = process.getuid?.() === 0 && spawnSync(launcher[0], [...launcher.slice(1), "true"]).status === 0;
  return possible ? launcher : [];
}

export interface RunningHost {
  transport: Transport;
  // The host's process, e.g. to hold it up with SIGSTOP.
  pid: number;
  dataHome: string;
  stderr: string[];
  // Writes a raw line, for tests of malformed input.
  sendRaw(line: string): void;
  // Resolves with every line the host wrote that was not an answer to `call` (answers to raw lines, events).
  otherLines: unknown[];
  // Ends the input and waits for the host to exit; resolves with its exit code.
  stop(): Promise<number | null>;
}

export function startHost(options: HostOptions = {}): RunningHost {
  const dataHome = options.env?.XDG_DATA_HOME ?? mkdtempSync(path.join(tmpdir(), "qs-host-"));
  const [command, ...args] = [...(options.launcher ?? []), hostBinary()];
  const child: ChildProcessWithoutNullStreams = spawn(command, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...options.env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const waiting = new Map<number, (reply: ReplyMessage) => void>();
  const subscribers = new Set<(message: EventMessage) => void>();
  const stderr: string[] = [];
  const otherLines: unknown[] = [];
  let exited = false;
  const exit = new Promise<number | null>((resolve) =>
    child.on("exit", (code) => {
      exited = true;
      for (const [id, resolveReply] of waiting) resolveReply({ id, err: "the host ended before answering" });
      waiting.clear();
      resolve(code);
    }),
  );

  // A host that ends at once (refused its start) closes its input; what is written to it
  // then is lost with it, as its pending calls are.
  child.stdin.on("error", () => {});
  createInterface({ input: child.stderr }).on("line", (line) => stderr.push(line));
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line) as Partial<ReplyMessage & EventMessage>;
    if (typeof message.event === "string") {
      for (const subscriber of subscribers) subscriber(message as EventMessage);
      otherLines.push(message);
      return;
    }
    const resolveReply = typeof message.id === "number" ? waiting.get(message.id) : undefined;
    if (resolveReply && typeof message.id === "number") {
      waiting.delete(message.id);
      resolveReply(message as ReplyMessage);
    } else {
      otherLines.push(message);
    }
  });

  const transport: Transport = {
    call(message: CallMessage) {
      if (exited) return Promise.resolve({ id: message.id, err: "the host has ended" });
      return new Promise((resolve) => {
        waiting.set(message.id, resolve);
        child.stdin.write(JSON.stringify(message) + "\n");
      });
    },
    subscribe(handler) {
      subscribers.add(handler);
      return () => subscribers.delete(handler);
    },
  };

  return {
    transport,
    pid: child.pid ?? 0,
    dataHome,
    stderr,
    otherLines,
    sendRaw: (line) => child.stdin.write(line + "\n"),
    stop: () => {
      child.stdin.end();
      return exit;
    },
  };
}
