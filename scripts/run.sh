#!/usr/bin/env bash
# The README's start command: installs what is missing, builds, starts the local
# cloud (with the user demo / demo-password) and starts the app against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
state=${QS_CLOUD_STATE:-$HOME/.local/share/quillsafe-local-cloud}
ca=$(scripts/cloud.sh "$state" 8443 | tail -n 1)
export SSL_CERT_FILE=$ca
echo "local cloud: https://localhost:8443 (user demo, password demo-password), CA $ca" >&2
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "no display: starting the app under Xvfb" >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" build/quillsafe "$@"
fi
exec build/quillsafe "$@"
