// The story of some names in a soak that found a problem: one timeline of the changes the
// driver made (changes.log; renames followed back to earlier names), the failures it
// armed, the app's restarts, every write to the app's rows that name them (row-log.json),
// what the service did to its entries (its journal: uploads, moves, deletions, with the
// entry's path then) and the MOVE requests it answered, then the rows left (rows.json).
// usage: node bench/soak/trace.mjs <kept folders> <cloud state> <name>...
//   e.g. node bench/soak/trace.mjs /tmp/qs-soak-home-XXXX /tmp/qs-soak-XXXX/cloud file12.txt dir30
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";

const [home, cloudState, ...asked] = process.argv.slice(2);
if (!home || !cloudState || !asked.length) {
  console.error("usage: node bench/soak/trace.mjs <kept folders> <cloud state> <name>...");
  process.exit(2);
}
const lines = (file) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : []);

// Earlier names of the asked ones: "a -> b -> c" and swaps "a <-> b" lead from c back to a and b.
const changes = lines(path.join(home, "changes.log"));
const names = new Set(asked);
const component = /[^\s/,()]+/g;
// The name in a step of a rename: "b.txt" in "… -> Docs/a/b.txt, written".
const stepName = (step) => path.posix.basename(step.split(/[,(]/)[0].trim().split(/\s+/).pop());
for (let grew = true; grew; ) {
  grew = false;
  for (const line of changes) {
    const steps = line.split(/ -> | <-> /);
    if (steps.length < 2) continue;
    const mentioned = steps.map(stepName);
    if (!mentioned.some((name) => names.has(name))) continue;
    for (const name of mentioned) if (name && !names.has(name)) grew = names.add(name);
  }
}
const mentions = (text) => (text.match(component) ?? []).some((name) => names.has(name));

const timeline = [];
const context = /^\S+ (fault|app |unreadable|readable again|end:|dropMany)/;
for (const line of changes) if (mentions(line) || context.test(line)) timeline.push([line.slice(0, 24), `driver  ${line.slice(25)}`]);

// The service's entries replayed: each put or deletion with the entry's path at that time.
const entries = new Map();
const pathOf = (id) => {
  const names = [];
  for (let entry = entries.get(id); entry; entry = entries.get(entry.parentId)) names.unshift(entry.name);
  return names.join("/");
};
let lastTime = "";
for (const line of lines(path.join(cloudState, "journal.jsonl"))) {
  const record = JSON.parse(line);
  if (record.t !== "entries") continue;
  if (record.put) {
    const { id, parentId, name, type, updatedAt, createdAt } = record.put;
    const before = entries.get(id);
    const from = before && pathOf(id);
    entries.set(id, record.put);
    lastTime = updatedAt ?? createdAt ?? lastTime;
    const to = pathOf(id);
    const what = !before ? (type === "file" ? "stored" : "folder made") : from !== to ? `moved from ${from}` : "replaced";
    if (mentions(to) || (from && mentions(from))) timeline.push([lastTime, `service ${to} (#${id}, parent #${parentId}): ${what}`]);
  } else if (record.del !== undefined) {
    const gone = pathOf(record.del);
    if (mentions(gone)) timeline.push([lastTime, `service ${gone} (#${record.del}): deleted (time of the record before)`]);
    entries.delete(record.del);
  }
}
for (const line of lines(path.join(cloudState, "local-cloud.log"))) {
  const [time, method, target, status] = line.split(" ");
  if (method !== "MOVE") continue;
  const source = decodeURIComponent(target.replace(/^\/remote\.php\/dav\/files/, ""));
  if (mentions(source)) timeline.push([time, `request MOVE ${source} -> ${status}`]);
}

// Every write to the app's rows that name them (row-log.json, kept by the soak's triggers).
const local = (text) => (text?.startsWith(home) ? text.slice(home.length + 1) : text);
const rowLog = path.join(home, "row-log.json");
for (const row of existsSync(rowLog) ? JSON.parse(readFileSync(rowLog, "utf8")) : []) {
  if (!mentions(`${row.local_path} ${row.remote_base}`)) continue;
  const failure = row.fail_reason ? ` (${row.fail_reason})` : "";
  timeline.push([
    row.at,
    `row #${row.id} ${row.op}: sync ${row.sync_id} ${row.action} ${row.type} ${local(row.local_path)} remote ${row.remote_base} ${row.status} tries ${row.retry_count}${failure}`,
  ]);
}

timeline.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
console.log(`names followed: ${[...names].join(" ")}`);
for (const [time, text] of timeline) console.log(`${time.slice(11, 23)} ${text}`);

const rowsFile = path.join(home, "rows.json");
if (existsSync(rowsFile)) {
  const rows = JSON.parse(readFileSync(rowsFile, "utf8"));
  console.log("rows now:");
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!mentions(`${row.local_path} ${row.remote_base}`)) continue;
    console.log(
      `  #${row.id} sync ${row.sync_id} ${row.action} ${row.type} ${local(row.local_path)} remote ${row.remote_base} ${row.status}` +
        ` tries ${row.retry_count} ${row.fail_reason ?? ""} (queued ${row.created_at})`,
    );
  }
}
