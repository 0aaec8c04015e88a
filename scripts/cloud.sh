#!/usr/bin/env bash
# Starts the local cloud in the background unless one already answers on the port.
# Prints the CA file's path. Usage: scripts/cloud.sh <state dir> [port]
set -euo pipefail
cd "$(dirname "$0")/.."
state=$1
port=${2:-8443}
tools/local-cloud/start.sh --state "$state" --port "$port" --background --user demo:demo-password:demo@example.com
