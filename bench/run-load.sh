#!/usr/bin/env bash
# The host under load, through the stdio host (bench/load/):
#   1. `plugin:store|get` round trips with no network load, then while 64 HTTPS requests
#      of the HTTP service hang on a loopback server that never answers (target: within 2×);
#   2. 1,000 uploads queued at once under a 1,024-descriptor limit, to the local cloud:
#      how many succeed, the failure texts, peak threads and open descriptors.
# Usage: bench/run-load.sh [store calls, default 2000] [uploads, default 1000]
# Needs a configured build directory (BUILD_DIR, default build/); HOST_BIN picks another host binary.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
calls=${1:-2000}
uploads=${2:-1000}
if [[ -z ${HOST_BIN:-} ]]; then
  cmake --build "$build" -j"$(nproc)" --target quillsafe-host >/dev/null
  HOST_BIN=$build/quillsafe-host
fi

state=$(mktemp -d /tmp/qs-bench-cloud-XXXXXX)
trap 'tools/local-cloud/start.sh --state "$state" --stop 2>/dev/null; rm -rf "$state"' EXIT
ca=$(tools/local-cloud/start.sh --state "$state" --port 0 --background 2>/dev/null)
url=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).url)' "$state/local-cloud.json")

echo "== plugin:store|get under network load"
node bench/load/store_under_load.mjs "$HOST_BIN" "$calls" 64
echo
echo "== $uploads uploads at once under ulimit -n 1024"
node bench/load/many_uploads.mjs "$HOST_BIN" "$url" "$ca" "$uploads" 1024
