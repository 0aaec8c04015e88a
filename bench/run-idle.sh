#!/usr/bin/env bash
# Idle benchmark: the app's memory (PSS over all its processes) on the sign-in page and
# signed in with one backup while hidden, and its CPU signed in, shown on the Backups tab
# and hidden, beside bare web-view windows in the same run (one with the engine's defaults,
# one drawn as the app draws: without compositing, on the CPU); the X server's CPU, and the
# X damage of the shown window (what it repaints). Runs in network and mount namespaces of
# its own (root): only loopback, with a default route so the page counts as online, and a
# private X socket folder, so X servers of other runs on the machine cannot replace its
# display's socket (nor it theirs). Under Xvfb with a private keyring session and its own
# local cloud on port 8443.
# usage: bench/run-idle.sh [seconds per CPU measurement, default 60]   (needs a configured build/)
#        QS_IDLE_SETTLE_MS: how long each state settles before it is measured (default 15000)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [[ ${QS_IDLE_NETNS:-} != 1 ]]; then
  cmake --build build -j"$(nproc)" --target quillsafe quillsafe-host idle_bare_view idle_damage_watch >/dev/null
  # The namespace below has no route out: the local cloud's and the test tools' packages
  # are installed here, before entering it.
  scripts/setup.sh >/dev/null
  exec unshare -n -m env QS_IDLE_NETNS=1 bash -c \
    'mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up && ip route add default dev lo && exec "$@"' \
    bash "$0" "$@"
fi
export QS_APP_BIN=$root/build/quillsafe QS_HOST_BIN=$root/build/quillsafe-host
export QS_BARE_BIN=$root/build/bench/idle/idle_bare_view QS_DAMAGE_BIN=$root/build/bench/idle/idle_damage_watch
unset QS_CLOUD_URL  # the benchmark starts a cloud of its own
exec tests/e2e/with-driver.sh node bench/idle/run.mjs "$@"
