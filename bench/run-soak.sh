#!/usr/bin/env bash
# Soak of the backup path: the real app window backs up three folders (one inside another)
# while a driver makes random changes in them and arms failures of the local cloud; at the
# end the service must hold exactly each folder's files and every row must have ended (see
# bench/soak/soak.mjs).
# Runs in a network namespace of its own (root): only loopback, with a default route so
# the page counts as online, and its own local cloud on port 8443. Under Xvfb with a
# private keyring session. Not a test: it takes as long as it is told to.
# usage: bench/run-soak.sh [minutes, default 30] [seed]   (needs a configured build/)
#        bench/run-soak.sh repro [scenario...]   the findings' small reproductions (bench/soak/repro.mjs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [[ ${QS_SOAK_NETNS:-} != 1 ]]; then
  cmake --build build -j"$(nproc)" --target quillsafe quillsafe-host >/dev/null
  # The namespace below has no route out: the local cloud's and the test tools' packages
  # are installed here, before entering it.
  scripts/setup.sh >/dev/null
  exec unshare -n env QS_SOAK_NETNS=1 bash -c 'ip link set lo up && ip route add default dev lo && exec "$@"' bash "$0" "$@"
fi
work=$(mktemp -d /tmp/qs-soak-XXXXXX)
status=0
cleanup() {
  tools/local-cloud/start.sh --state "$work/cloud" --stop 2>/dev/null || true
  if ((status)); then echo "soak: the cloud's state and log are kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
export SSL_CERT_FILE=$(scripts/cloud.sh "$work/cloud" 8443 | tail -n 1)
export QS_CLOUD_STATE=$work/cloud QS_CLOUD_URL=https://localhost:8443 NODE_EXTRA_CA_CERTS=$SSL_CERT_FILE
export QS_APP_BIN=$root/build/quillsafe QS_HOST_BIN=$root/build/quillsafe-host
script=bench/soak/soak.mjs
if [[ ${1:-} == repro ]]; then script=bench/soak/repro.mjs; shift; fi
tests/e2e/with-driver.sh node "$script" "$@" || status=$?
exit "$status"
