#!/usr/bin/env bash
# Upload benchmark: one 1 GiB file (sparse, temporary) through dav_put_file on the
# stdio host, and the same file sent chunked by the curl command-line tool, both to
# a loopback server that discards the body. Reports throughput (host / curl) and
# the host's resident memory while uploading, above its idle level.
# usage: bench/run-upload.sh [size, default 1G] [runs, default 3]
# Needs a configured build directory (BUILD_DIR, default build/) and the curl CLI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
size=${1:-1G}
runs=${2:-3}
command -v curl >/dev/null || { echo "run-upload: the curl command-line tool is needed (apt-get install curl)" >&2; exit 1; }

cmake --build "$build" -j"$(nproc)" --target quillsafe-host upload_discard_server >/dev/null 2>&1

work=$(mktemp -d /tmp/qs-bench-upload-XXXXXX)
server_pid=
host_pid=
cleanup() {
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

file=$work/upload.bin
truncate -s "$size" "$file"
bytes=$(stat -c %s "$file")

"$build/bench/upload/upload_discard_server" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/api/v1/uploads-json"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

curl_run() {
  local start end
  start=$(now)
  curl -sS -o /dev/null -X POST -H 'Transfer-Encoding: chunked' -H 'Expect:' -T "$file" "$url"
  end=$(now)
  calc "$end - $start"
}

# Prints "seconds idle_kib peak_kib" for one upload through the host.
host_run() {
  local in=$work/in out=$work/out start end idle peak line
  rm -f "$in" "$out"
  mkfifo "$in"
  HOME=$work XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config "$build/quillsafe-host" <"$in" >"$out" 2>"$work/host.log" &
  host_pid=$!
  exec 3>"$in"
  sleep 1
  idle=$(awk '/^VmRSS/ {print $2}' "/proc/$host_pid/status")
  line=$(printf '{"id":1,"cmd":"dav_put_file","args":{"accessToken":"bench","url":"%s","filePath":"%s","parentId":"1","relativePath":"/upload.bin","filename":"upload.bin"}}' "$url" "$file")
  start=$(now)
  printf '%s\n' "$line" >&3
  until [[ -s $out ]]; do sleep 0.02; done
  end=$(now)
  peak=$(awk '/^VmHWM/ {print $2}' "/proc/$host_pid/status")
  exec 3>&-
  wait "$host_pid" || true
  host_pid=
  # The server counts the whole multipart body: the file and the form around it.
  local received
  received=$(grep -o 'received[^0-9]*[0-9]*' "$out" | grep -o '[0-9]*$' || true)
  if [[ -z $received ]] || ((received < bytes || received > bytes + 4096)); then
    echo "run-upload: unexpected answer: $(cat "$out")" >&2
    exit 1
  fi
  echo "$(calc "$end - $start") $idle $peak"
}

echo "upload of $bytes bytes to $url, $runs runs each"
curl_times=()
host_times=()
worst_delta=0
for ((r = 1; r <= runs; r++)); do
  c=$(curl_run)
  read -r h idle peak < <(host_run)
  delta=$((peak - idle))
  printf 'run %d: curl %.3f s (%.0f MiB/s)  host %.3f s (%.0f MiB/s)  host rss idle %d KiB, peak %d KiB (+%d KiB)\n' \
    "$r" "$c" "$(calc "$bytes / $c / 1048576")" "$h" "$(calc "$bytes / $h / 1048576")" "$idle" "$peak" "$delta"
  curl_times+=("$c")
  host_times+=("$h")
  ((delta > worst_delta)) && worst_delta=$delta
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
for stat in median best; do
  c=$($stat "${curl_times[@]}")
  h=$($stat "${host_times[@]}")
  printf '%s: curl %.0f MiB/s, host %.0f MiB/s, ratio host/curl %.2f (target >= 0.80)\n' \
    "$stat" "$(calc "$bytes / $c / 1048576")" "$(calc "$bytes / $h / 1048576")" "$(calc "$c / $h")"
done
printf 'host memory while uploading: at most %d KiB above idle (target < 51200 KiB)\n' "$worst_delta"
