#!/usr/bin/env bash
# Runs a command where it can drive the real app window: a private D-Bus session
# with an unlocked keyring, Xvfb on a free display and WebKitWebDriver on a free
# loopback port. The command gets DISPLAY, QS_WEBDRIVER_URL, QS_APP_BIN and the
# test tools QS_REQUEST_CLOSE_BIN and QS_DRAG_FILES_BIN; everything started here is ended afterwards. Exits with the
# command's status. Usage: tests/e2e/with-driver.sh <command> [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ ${QS_IN_KEYRING_SESSION:-} != 1 ]]; then
  exec "$root/scripts/with-keyring.sh" "$here/with-driver.sh" "$@"
fi

(cd "$here" && { [[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] ||
  npm ci --no-audit --no-fund --loglevel=error; })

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

cc -O2 -o "$work/request-close" "$here/tools/request-close.c" -lX11
cc -O2 -o "$work/drag-files" "$here/tools/drag-files.c" $(pkg-config --cflags --libs gtk+-3.0)

# Other runs may share the machine, each in a network namespace of its own, but the X
# socket files in /tmp/.X11-unix (and the compiled keymaps named after the display) are
# shared, and the app's sandboxed web process reaches the display through that file. So
# each run takes a display number no other server has a socket file for; Xvfb writes the
# number to the given descriptor once it listens.
display=$((100 + $$ % 800))
while [[ -e /tmp/.X11-unix/X$display ]]; do display=$((display + 1)); done
Xvfb ":$display" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# The driver starts the app: what the app should see must be set before the driver starts.
export QS_APP_BIN=${QS_APP_BIN:-$root/build/quillsafe}
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
WebKitWebDriver --host=127.0.0.1 --port="$port" >"$work/driver.log" 2>&1 &
driver_pid=$!
for _ in $(seq 100); do
  node -e 'fetch(process.argv[1]).then(() => process.exit(0), () => process.exit(1))' "http://127.0.0.1:$port/status" && break
  sleep 0.1
done

export QS_WEBDRIVER_URL="http://127.0.0.1:$port"
export QS_REQUEST_CLOSE_BIN="$work/request-close" QS_DRAG_FILES_BIN="$work/drag-files"
status=0
"$@" || status=$?
# The app's own standard error goes to the driver's log.
if ((status)) && [[ -s $work/driver.log ]]; then
  echo "--- WebKitWebDriver and app log (last lines)" >&2
  tail -n 50 "$work/driver.log" >&2
fi
exit "$status"
