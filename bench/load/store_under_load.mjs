// Local-service latency under network load: the round trip of `plugin:store|get`
// through the stdio host, first with no network activity, then while 64 HTTPS
// requests of the page's HTTP service hang on a loopback server that takes the
// connections in and never answers. Both in one run, on one host.
// Usage: node store_under_load.mjs <quillsafe-host> [calls, default 2000] [hanging, default 64]
import { createServer } from "node:net";
import { percentile, startHost } from "./stdio_host.mjs";

const binary = process.argv[2];
const calls = Number(process.argv[3] ?? 2000);
const hanging = Number(process.argv[4] ?? 64);
// A call that takes longer than this is reported as such instead of waited for.
const CALL_LIMIT_MS = 60_000;

const silentSockets = new Set();
const silent = createServer((socket) => {
  silentSockets.add(socket);
  socket.on("error", () => {});
  socket.on("close", () => silentSockets.delete(socket));
});
await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
const silentUrl = `https://127.0.0.1:${silent.address().port}/api/v1/drive/file-entries`;

const host = startHost(binary);
const timed = async (cmd, args) => {
  const start = process.hrtime.bigint();
  const answer = await Promise.race([
    host.call(cmd, args),
    new Promise((resolve) => setTimeout(() => resolve({ err: "timeout" }), CALL_LIMIT_MS)),
  ]);
  if (answer.err) throw new Error(`${cmd}: ${answer.err}`);
  return Number(process.hrtime.bigint() - start) / 1000;
};
async function roundTrips(label) {
  const micros = [];
  for (let i = 0; i < calls; i++) micros.push(await timed("plugin:store|get", { path: ".settings.dat", key: "currentUser" }));
  micros.sort((a, b) => a - b);
  const sum = micros.reduce((a, b) => a + b, 0);
  const stats = { mean: sum / micros.length, median: percentile(micros, 0.5), p99: percentile(micros, 0.99), max: micros.at(-1) };
  console.log(
    `${label}: ${calls} calls, mean ${stats.mean.toFixed(0)} µs, median ${stats.median.toFixed(0)} µs, ` +
      `p99 ${stats.p99.toFixed(0)} µs, max ${(stats.max / 1000).toFixed(1)} ms`,
  );
  return stats;
}

try {
  await timed("plugin:store|get", { path: ".settings.dat", key: "currentUser" }); // the file is read once
  const idle = await roundTrips("no network load");

  const client = (await host.call("plugin:http|createClient")).ok;
  for (let i = 0; i < hanging; i++)
    host.call("plugin:http|httpRequest", { client, options: { method: "GET", url: silentUrl } }).then((answer) => {
      if (silentSockets.size > 0) console.log(`a hanging request ended early: ${answer.err ?? "answered"}`);
    });
  const deadline = Date.now() + 30_000;
  while (silentSockets.size < hanging && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
  console.log(`${silentSockets.size} of ${hanging} requests are waiting on the silent server`);

  let loaded;
  try {
    loaded = await roundTrips(`with ${silentSockets.size} HTTPS requests hanging`);
  } catch (error) {
    console.log(`with the requests hanging: ${error.message} (no answer within ${CALL_LIMIT_MS / 1000} s)`);
  }
  if (loaded)
    console.log(
      `ratio loaded / idle: mean ${(loaded.mean / idle.mean).toFixed(2)}, median ${(loaded.median / idle.median).toFixed(2)} (target <= 2)`,
    );
} finally {
  await host.stop();
  for (const socket of silentSockets) socket.destroy();
  silent.close();
}
