#!/usr/bin/env bash
# Runs the end-to-end tests in the real app window (see with-driver.sh for what
# is started around them). Exits with the tests' result.
# Usage: tests/e2e/run.sh [test files...]   (default: every *.test.js here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
((${#files[@]})) || files=("$here"/*.test.js)
# A file that hangs (a web process that stops answering, say) is ended and counted as
# failed after 20 minutes rather than holding up the run; node applies the limit to each
# file's process as a whole, so it stays well above the slowest file's total.
exec "$here/with-driver.sh" node --test --test-concurrency=1 --test-timeout=1200000 "${files[@]}"
