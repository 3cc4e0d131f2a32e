#!/usr/bin/env bash
# The main job end to end: a local test server over HTTPS, a fresh
# configuration, `get all` twice, and a look at what was written.
set -euo pipefail

TALVEN=$(realpath "${1:-build/talven}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DEVSERVER="$ROOT/tools/devserver/devserver.py"
PY=/usr/bin/python3

# Everything the demo makes, private keys included, lives in one directory
# (under $TMPDIR, else /tmp) that is removed when the demo ends, however it
# ends: TALVEN_DEMO_KEEP=1 keeps it to look around.
WORK=$(mktemp -d -t talven-demo.XXXXXX)
STORE="$WORK/server-store"
READY="$WORK/server.json"
SERVER_PID=""

stop_server() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
}
clean_up() {
  stop_server
  if [ "${TALVEN_DEMO_KEEP:-}" = 1 ]; then
    echo "demo: kept $WORK (it holds private keys; remove it when done)" >&2
  else
    rm -rf "$WORK"
  fi
}
trap clean_up EXIT
# Ctrl-C or a kill: end through the EXIT trap, with the usual status.
trap 'exit 130' INT
trap 'exit 143' TERM

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
field() { "$PY" -c 'import json,sys; v=json.load(open(sys.argv[1]))[sys.argv[2]]; print(v if v is not None else "")' "$READY" "$1"; }

step "Preparing the test server's store in $STORE"
"$PY" "$DEVSERVER" mint --store "$STORE" --name web-cert --hosts www.example.test,example.test --days 90
"$PY" "$DEVSERVER" mint --store "$STORE" --name "mail cert" --hosts mail.example.test --days 30
"$PY" "$DEVSERVER" mint --store "$STORE" --name api --hosts api.example.test --days 60

step "Starting the test server on 127.0.0.1 (HTTPS, its own test CA)"
"$PY" "$DEVSERVER" serve --store "$STORE" --host 127.0.0.1 --port 0 --tls --ready-file "$READY" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  [ -s "$READY" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/server.log"; exit 1; }
  sleep 0.1
done
[ -s "$READY" ] || { echo "test server did not start"; cat "$WORK/server.log"; exit 1; }
URL=$(field url)
KEY=$(field public_key)
export SSL_CERT_FILE=$(field ca_file)
export TALVEN_CONF_FILE="$WORK/config.yml"
echo "server: $URL  (CA: $SSL_CERT_FILE)"

step "First run: talven asks for the server address and its public key"
printf '%s\n%s\n' "$URL" "$KEY" | "$TALVEN" list

step "Adding three entries"
CERTS="$WORK/certs"
for name in web-cert "mail cert" api; do
  dir="$CERTS/${name// /-}"
  printf '%s\n%s\n%s\n%s\n' "$name" "$dir/fullchain.pem" "$dir/privkey.pem" "$dir/info.json" \
    | "$TALVEN" add >/dev/null
done
"$TALVEN" list

step "talven -s list: the names the server offers"
"$TALVEN" -s list

step "talven get all: every entry is fetched and written"
"$TALVEN" get all

step "talven get all again: everything is valid for 7+ more days, nothing is fetched"
# Both channels through one pipe: talven writes them in order, and a pipe
# for one of them alone would show its lines after the other's.
"$TALVEN" get all 2>&1 | tee "$WORK/second-run.txt"
if grep -q '证书相关文件写出成功' "$WORK/second-run.txt"; then
  echo "demo: the second run fetched again although every certificate is valid" >&2
  exit 1
fi

step "What was written"
for name in web-cert "mail cert" api; do
  dir="$CERTS/${name// /-}"
  echo "$name:"
  openssl x509 -in "$dir/fullchain.pem" -noout -subject -enddate | sed 's/^/    /'
  ls -l "$dir" | tail -n +2 | sed 's/^/    /'
done

stop_server
if [ "${TALVEN_DEMO_KEEP:-}" = 1 ]; then
  step "Done. Configuration: $TALVEN_CONF_FILE ; certificates under $CERTS"
else
  step "Done. $WORK is removed now (TALVEN_DEMO_KEEP=1 keeps it)"
fi
