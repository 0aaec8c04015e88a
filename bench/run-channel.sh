#!/usr/bin/env bash
# Channel benchmark: round trips of a trivial command through the app window's
# channel and through the stdio host, each beside its floor (a bare echo handler
# in a web view; `cat`). Runs under Xvfb with WebKitWebDriver (tests/e2e/with-driver.sh).
# usage: bench/run-channel.sh [sequential calls] [concurrent calls] [rounds]
#        (default 2000 1000 5; needs a configured build/)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cmake --build build -j"$(nproc)" --target quillsafe quillsafe-host channel_echo >/dev/null
export QS_APP_BIN=$root/build/quillsafe QS_HOST_BIN=$root/build/quillsafe-host
export QS_ECHO_BIN=$root/build/bench/channel/channel_echo
exec tests/e2e/with-driver.sh node bench/channel/run.mjs "$@"
