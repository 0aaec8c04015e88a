#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring,
# so the Secret Service works without a desktop (tests, CI, headless runs).
# Usage: scripts/with-keyring.sh <command> [args...]
set -euo pipefail
if [[ ${QS_IN_KEYRING_SESSION:-} == 1 ]]; then exec "$@"; fi
keyring_home=$(mktemp -d /tmp/qs-keyring-XXXXXX)
trap 'rm -rf "$keyring_home"' EXIT
export QS_IN_KEYRING_SESSION=1 QS_KEYRING_HOME="$keyring_home"
dbus-run-session -- bash -c '
  # A non-empty password creates and unlocks a persistent "login" keyring; --replace
  # matters because a client may already have auto-started an empty daemon.
  export XDG_DATA_HOME="$QS_KEYRING_HOME/data" XDG_RUNTIME_DIR="$QS_KEYRING_HOME/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  echo -n "quillsafe-test-keyring" | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null
  unset XDG_DATA_HOME
  exec "$@"' bash "$@"
