#!/usr/bin/env bash
# Configures and builds everything into build/ (front end, asset table, app, host, tests).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DQS_WERROR=ON "$@" >/dev/null
cmake --build build -j"$(nproc)"
