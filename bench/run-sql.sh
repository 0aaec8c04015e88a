#!/usr/bin/env bash
# Builds and runs the SQL service benchmark: rows per second through the stdio
# channel beside the same statements run directly on SQLite.
# Usage: bench/run-sql.sh [statements per batch, default 10000]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QS_BUILD_DIR:-build}
cmake -S . -B "$build" -DQS_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target sql_bench >/dev/null
exec "$build/bench/sql/sql_bench" "${1:-10000}"
