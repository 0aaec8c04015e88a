#!/usr/bin/env bash
# The README's test command: installs what is missing, builds, and runs every test:
# C++ tests (also under ASan + UBSan), the local cloud's tests, the front-end tests
# against the real host and local cloud, and the end-to-end tests in the real window.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh || exit 1
scripts/build.sh || exit 1

passed=0 failed=0 failures=()
suite() {
  local name=$1; shift
  echo "=== $name" >&2
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
work=$(mktemp -d /tmp/qs-test-XXXXXX)
cleanup() {
  [[ -d $work/cloud ]] && tools/local-cloud/start.sh --state "$work/cloud" --stop 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

suite "C++ tests" bash -c "cd build && ctest --output-on-failure -j$(nproc) --timeout 300"

suite "C++ tests (ASan + UBSan)" bash -c "
  cmake -S . -B build-asan -DQS_WERROR=ON -DQS_SANITIZE=ON -DQS_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null &&
  cmake --build build-asan -j$(nproc) --target qs_tests quillsafe-host &&
  cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j$(nproc) --timeout 600"

if [[ -f tools/local-cloud/package.json ]]; then
  suite "local cloud tests" bash -c "cd tools/local-cloud && npm test"
  export SSL_CERT_FILE=$(scripts/cloud.sh "$work/cloud" 8443 | tail -n 1)
  export QS_CLOUD_STATE=$work/cloud QS_CLOUD_URL=https://localhost:8443
  # Node's own TLS (tests talking to the cloud directly) trusts the same CA.
  export NODE_EXTRA_CA_CERTS=$SSL_CERT_FILE
fi

export QS_HOST_BIN=$root/build/quillsafe-host QS_APP_BIN=$root/build/quillsafe
suite "front-end tests" scripts/with-keyring.sh bash -c "cd frontend && npx vitest run"

if [[ -x tests/e2e/run.sh ]]; then
  suite "end-to-end tests" scripts/with-keyring.sh tests/e2e/run.sh
fi

echo
((failed)) && echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
