// The stdio host for the load benchmarks: JSON-lines calls matched to answers by id,
// and what the process holds (threads, open descriptors) read from /proc.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

// `limitFiles`: the host's descriptor limit (soft and hard), as `ulimit -n` sets it.
export function startHost(binary, { env = {}, limitFiles } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), "qs-bench-load-"));
  const hostEnv = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config"), ...env };
  const child = limitFiles
    ? spawn("bash", ["-c", `ulimit -n ${limitFiles} && exec "$0"`, binary], { env: hostEnv, stdio: ["pipe", "pipe", "pipe"] })
    : spawn(binary, [], { env: hostEnv, stdio: ["pipe", "pipe", "pipe"] });
  const waiting = new Map();
  let nextId = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  const stderr = [];
  createInterface({ input: child.stderr }).on("line", (line) => stderr.push(line));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  return {
    pid: child.pid,
    home,
    stderr,
    // Resolves with the answer message ({id, ok} or {id, err}).
    call(cmd, args = {}) {
      const id = nextId++;
      const answer = new Promise((resolve) => waiting.set(id, resolve));
      child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
      return answer;
    },
    async stop() {
      child.kill("SIGKILL");
      await exited;
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Threads and open descriptors of a process now.
export function holdings(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const threads = Number(/^Threads:\s+(\d+)/m.exec(status)?.[1] ?? 0);
  let descriptors = 0;
  try {
    descriptors = readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    // the process ended
  }
  return { threads, descriptors };
}

// Samples holdings() every `ms` until stopped; keeps the peaks.
export function samplePeaks(pid, ms = 10) {
  const peak = { threads: 0, descriptors: 0 };
  const take = () => {
    try {
      const now = holdings(pid);
      peak.threads = Math.max(peak.threads, now.threads);
      peak.descriptors = Math.max(peak.descriptors, now.descriptors);
    } catch {
      // the process ended
    }
  };
  take();
  const timer = setInterval(take, ms);
  return {
    stop() {
      clearInterval(timer);
      take();
      return peak;
    },
  };
}

export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
