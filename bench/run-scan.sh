#!/usr/bin/env bash
# Scan benchmark: the page's per-file scan calls through the real command channel
# (stdio host) against the same work done in-process on SQLite (the floor).
# usage: bench/run-scan.sh [files]   (default 10000; needs a configured build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
files=${1:-10000}

cmake --build build -j"$(nproc)" --target quillsafe-host scan_floor >/dev/null

work=$(mktemp -d /tmp/qs-bench-scan-XXXXXX)
trap 'rm -rf "$work"' EXIT

# 100 folders, the files spread over them.
for ((i = 0; i < files; i++)); do
  dir="$work/tree/d$((i % 100))"
  ((i < 100)) && mkdir -p "$dir"
  printf '%s\n' "$i" >"$dir/file-$i.txt"
done

(cd frontend && npx vite build --config ../bench/scan/vite.config.mjs --outDir "$work/js" >/dev/null)

floor=$(build/bench/scan/scan_floor "$work/tree" "$work/floor.sqlite" /bench)
echo "$floor"
export QS_HOST_BIN=$root/build/quillsafe-host
for mode in concurrent sequential; do
  line=$(node "$work/js/scan.js" "$work/tree" "$mode")
  echo "$line"
  awk -v page="$line" -v floor="$floor" -v mode="$mode" 'BEGIN {
    split(page, p, " "); split(floor, f, " ");
    printf "%s / floor: %.2f\n", mode, p[6] / f[6] }'
done
