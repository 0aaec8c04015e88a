#!/usr/bin/env bash
# Builds and runs the answer decoding benchmark: throughput per encoding beside
# the independent implementation the tests compare with, and peak memory.
# Usage: bench/run-decode.sh [MiB per body, default 10] [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QS_BUILD_DIR:-build}
cmake -S . -B "$build" -DQS_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target decode_bench >/dev/null
exec "$build/bench/decode/decode_bench" "${1:-10}" "${2:-5}"
