#!/usr/bin/env bash
# Runs the end-to-end tests in the real app window (see with-driver.sh for what
# is started around them). Exits with the tests' result.
# Usage: tests/e2e/run.sh [test files...]   (default: every *.test.js here)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
((${#files[@]})) || files=("$here"/*.test.js)
exec "$here/with-driver.sh" node --test --test-concurrency=1 "${files[@]}"
