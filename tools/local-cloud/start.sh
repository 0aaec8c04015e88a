#!/usr/bin/env bash
# Starts the local cloud and waits until it answers.
#   start.sh --state DIR [--port 8443] [--background] [--user LOGIN:PASSWORD[:EMAIL[:DISPLAY NAME]]]...
#   start.sh --state DIR --stop
# Prints the CA file's path alone on stdout, e.g. export SSL_CERT_FILE=$(start.sh --state s --background);
# everything else goes to stderr. In the background the server logs to DIR/local-cloud.log and
# its pid is in DIR/local-cloud.pid. Port 0 picks a free port (see DIR/local-cloud.json).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit "$1"
}

state='' port=8443 background=0 stop=0 users=()
while (($#)); do
  case $1 in
    --state) state=${2:?--state needs a folder}; shift 2 ;;
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --user) users+=(--user "${2:?--user needs LOGIN:PASSWORD}"); shift 2 ;;
    --background) background=1; shift ;;
    --stop) stop=1; shift ;;
    -h | --help) usage 0 ;;
    *) echo "start.sh: unknown argument: $1" >&2; usage 2 ;;
  esac
done
[[ -n $state ]] || usage 2
mkdir -p "$state"
state=$(cd "$state" && pwd)
pidfile=$state/local-cloud.pid
info=$state/local-cloud.json
log=$state/local-cloud.log

running=$(cat "$pidfile" 2>/dev/null || true)
[[ -n $running ]] && kill -0 "$running" 2>/dev/null || running=''

if ((stop)); then
  pid=$running
  if [[ -n $pid ]] && kill "$pid" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    echo "local-cloud: stopped (pid $pid)" >&2
  else
    echo "local-cloud: not running on $state" >&2
  fi
  exit 0
fi

if [[ -n $running ]]; then
  echo "local-cloud: already running on $state (pid $running); stop it with: $0 --state $state --stop" >&2
  exit 1
fi

cd "$here"
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error >&2
npm run --silent build >&2

# Readiness is the info file naming our pid plus an answer over HTTPS checked against the CA.
rm -f "$info"
args=(dist/src/main.js --state "$state" --port "$port" "${users[@]+"${users[@]}"}")
if ((background)); then
  nohup node "${args[@]}" >>"$log" 2>&1 </dev/null &
else
  node "${args[@]}" >&2 &
fi
pid=$!

probe='
const fs = require("fs"), https = require("https");
const [infoFile, pid] = process.argv.slice(1);
let info;
try { info = JSON.parse(fs.readFileSync(infoFile, "utf8")); } catch { process.exit(1); }
if (String(info.pid) !== pid) process.exit(1);
https.get({ host: "127.0.0.1", servername: "localhost", port: info.port, path: "/__control/health",
            ca: fs.readFileSync(info.caFile) }, (res) => {
  if (res.statusCode !== 200) process.exit(1);
  process.stdout.write(`${info.caFile}\n${info.url}\n`);
  process.exit(0);
}).on("error", () => process.exit(1));'

ready=''
for _ in $(seq 600); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "local-cloud: the server stopped while starting" >&2
    ((background)) && tail -n 20 "$log" >&2
    exit 1
  fi
  if ready=$(node -e "$probe" "$info" "$pid" 2>/dev/null); then break; fi
  ready=''
  sleep 0.1
done
if [[ -z $ready ]]; then
  echo "local-cloud: no answer after 60 s; stopping it" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
{ read -r ca; read -r url; } <<<"$ready"

echo "local-cloud: serving $url (pid $pid, pid file $pidfile)" >&2
echo "$ca"
if ((background)); then
  echo "local-cloud: log $log; stop with: $0 --state $state --stop" >&2
  exit 0
fi
trap 'kill "$pid" 2>/dev/null || true' INT TERM
# A trapped signal ends `wait` early; wait again until the server is gone.
while kill -0 "$pid" 2>/dev/null; do wait "$pid" || true; done
