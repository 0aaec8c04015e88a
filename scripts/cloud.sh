#!/usr/bin/env bash
# Starts the local cloud in the background (with the user demo / demo-password) unless
# it already runs on this state folder. Prints the CA file's path.
# Usage: scripts/cloud.sh <state dir> [port]
set -euo pipefail
cd "$(dirname "$0")/.."
state=$1
port=${2:-8443}
pid=$(cat "$state/local-cloud.pid" 2>/dev/null || true)
if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
  node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).caFile)' "$state/local-cloud.json"
  exit 0
fi
tools/local-cloud/start.sh --state "$state" --port "$port" --background --user demo:demo-password:demo@example.com
