#!/usr/bin/env bash
# Start-up scan benchmark: the page's real start-up scans over the stdio host, for
# each size a first start (no rows yet), a start with nothing changed since, and a
# later start (every file has a row, the folder changed), with a file written into
# another watched folder every 500 ms meanwhile; seconds, the host's CPU time, rows,
# its peak RSS, the watcher's delays, and the growth from the smallest size to the largest;
# after the later start, the time of the queue runner's per-tick statements at that size.
# usage: bench/run-startup.sh [files …]   (default 10000 30000 100000; needs a configured build/)
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=("${@:-10000 30000 100000}")
read -r -a sizes <<<"${sizes[*]}"

cmake --build build -j"$(nproc)" --target quillsafe-host >/dev/null
work=$(mktemp -d /tmp/qs-bench-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd frontend && npx vite build --config ../bench/startup/vite.config.mjs --outDir "$work/js" >/dev/null)
export QS_HOST_BIN=$PWD/build/quillsafe-host

declare -A first later
for n in "${sizes[@]}"; do
  run=$work/$n
  mkdir -p "$run/data" "$run/watched"
  node "$work/js/startup.js" make "$run/tree" "$n"
  for phase in first unchanged later; do
    # The scans' own console lines are left out.
    out=$(node "$work/js/startup.js" "$phase" "$run/tree" "$run/data" "$run/watched")
    line=$(grep "^$phase " <<<"$out")
    echo "$line"
    grep "^tick " <<<"$out" || true
    seconds=$(awk '{ print $4 }' <<<"$line")
    [[ $phase == first ]] && first[$n]=$seconds
    [[ $phase == later ]] && later[$n]=$seconds
  done
  rm -rf "$run"
done
small=${sizes[0]} large=${sizes[-1]}
if [[ $small != "$large" ]]; then
  awk -v a="${first[$small]}" -v b="${first[$large]}" -v c="${later[$small]}" -v d="${later[$large]}" -v s="$small" -v l="$large" \
    'BEGIN { printf "ratio %d/%d: first start %.1f, later start %.1f\n", l, s, b / a, d / c }'
fi
