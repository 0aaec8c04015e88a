#!/usr/bin/env bash
# Installs what the build, the app and the tests need on a fresh Debian 12 machine.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libboost-json1.81-dev libboost1.81-dev
  libbrotli-dev libre2-dev libsecret-1-dev gnome-keyring libsecret-tools dbus dbus-x11
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick xdotool openssl iproute2 curl desktop-file-utils
  nodejs npm
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node is often installed outside apt; don't ask apt for it then.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end and tool dependencies (exact versions from the lock files).
for dir in frontend tools/local-cloud tools/encoding tests/e2e; do
  if [[ -f $dir/package-lock.json ]]; then
    (cd "$dir" && { [[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund --loglevel=error; })
  fi
done
