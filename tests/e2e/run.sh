#!/usr/bin/env bash
# Runs the end-to-end tests in the real app window: a private D-Bus session with
# an unlocked keyring, Xvfb on a free display, WebKitWebDriver on a free port,
# then Node's test runner. Cleans everything up; exits with the tests' result.
# Usage: tests/e2e/run.sh [test files...]   (default: every *.test.js here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ ${QS_IN_KEYRING_SESSION:-} != 1 ]]; then
  exec "$root/scripts/with-keyring.sh" "$here/run.sh" "$@"
fi

files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
((${#files[@]})) || files=("$here"/*.test.js)

cd "$here"
[[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] ||
  npm ci --no-audit --no-fund --loglevel=error

work=$(mktemp -d /tmp/qs-e2e-run-XXXXXX)
xvfb_pid="" driver_pid=""
cleanup() {
  set +e
  for pid in $driver_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/request-close" tools/request-close.c -lX11

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]).then(() => process.exit(0), () => process.exit(1))' "http://127.0.0.1:$port/status" && break
  sleep 0.1
done

export QS_WEBDRIVER_URL="http://127.0.0.1:$port" QS_REQUEST_CLOSE_BIN="$work/request-close"
export QS_APP_BIN=${QS_APP_BIN:-$root/build/quillsafe}
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1

status=0
node --test --test-concurrency=1 "${files[@]}" || status=$?
if ((status)) && [[ -s $work/driver.log ]]; then
  echo "--- WebKitWebDriver log" >&2
  tail -n 50 "$work/driver.log" >&2
fi
exit "$status"
