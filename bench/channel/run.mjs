// Channel round trips of a trivial command (page:app|name), in µs per call, each
// beside its floor measured in the same run:
//   - the app window: the page's bridge → script message handler → channel → answer,
//     measured in the page through the driver; floor: a bare echo handler in a web view;
//   - the stdio host: a Node client writing JSON lines to quillsafe-host; floor: `cat`.
// Run through bench/run-channel.sh, which provides the display and the driver.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { startApp } from "../../tests/e2e/lib/app.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const measureSource = readFileSync(path.join(here, "measure.js"), "utf8");
const sequential = Number(process.argv[2] ?? 2000);
const concurrent = Number(process.argv[3] ?? 1000);
const rounds = Number(process.argv[4] ?? 5);
const options = { sequential, concurrent, rounds };

async function windowApp() {
  const app = await startApp();
  try {
    await app.driver.manage().setTimeouts({ script: 300000 });
    return await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       ${measureSource}
       measureRoundTrips(window.__QUILLSAFE__.post, arguments[0]).then(done, (e) => done({ error: String(e) }));`,
      options,
    );
  } finally {
    await app.stop();
  }
}

function echoView() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.QS_ECHO_BIN, [path.join(here, "measure.js"), sequential, concurrent, rounds], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("error", reject);
    child.on("exit", (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`echo view exited ${code}`))));
  });
}

// One JSON-lines peer: answers are matched to calls by id.
function linePeer(command, args = []) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "ignore"] });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line);
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  const line = (id) => JSON.stringify({ id, cmd: "page:app|name", args: {} }) + "\n";
  const answer = (id) => new Promise((resolve) => waiting.set(id, resolve));
  return {
    call(id) {
      const answered = answer(id);
      child.stdin.write(line(id));
      return answered;
    },
    many(ids) {
      const answered = Promise.all(ids.map(answer));
      child.stdin.write(ids.map(line).join(""));
      return answered;
    },
    stop() {
      child.stdin.end();
      return new Promise((resolve) => child.on("exit", resolve));
    },
  };
}

async function stdio(command, args) {
  const peer = linePeer(command, args);
  let id = 0;
  for (let i = 0; i < 200; i++) await peer.call(id++);
  let start = process.hrtime.bigint();
  for (let i = 0; i < sequential; i++) await peer.call(id++);
  const sequentialUs = Number(process.hrtime.bigint() - start) / 1000 / sequential;
  const perRound = [];
  for (let round = 0; round < rounds; round++) {
    const ids = Array.from({ length: concurrent }, () => id++);
    start = process.hrtime.bigint();
    await peer.many(ids);
    perRound.push(Number(process.hrtime.bigint() - start) / 1000 / concurrent);
  }
  await peer.stop();
  perRound.sort((a, b) => a - b);
  return { sequentialUs, concurrentUs: perRound[Math.floor(rounds / 2)], wrong: 0 };
}

const results = [
  ["app window: bridge → channel → page API", await windowApp()],
  ["web view floor: bare echo handler", await echoView()],
  ["stdio host: JSON lines → channel → page API", await stdio(process.env.QS_HOST_BIN)],
  ["stdio floor: cat echoing the lines", await stdio("cat")],
];

console.log(`channel round trip of page:app|name, µs per call (${sequential} sequential; median of ${rounds} rounds of ${concurrent} concurrent)`);
console.log(`${"".padEnd(46)}${"sequential".padStart(12)}${"concurrent".padStart(12)}`);
let failed = false;
for (const [name, result] of results) {
  if (result.error || result.wrong) {
    failed = true;
    console.log(`${name.padEnd(46)}  failed: ${result.error ?? `${result.wrong} answers did not match their call`}`);
    continue;
  }
  console.log(`${name.padEnd(46)}${result.sequentialUs.toFixed(1).padStart(12)}${result.concurrentUs.toFixed(1).padStart(12)}`);
}
process.exitCode = failed ? 1 : 0;
