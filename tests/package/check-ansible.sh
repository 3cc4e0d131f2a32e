#!/usr/bin/env bash
# Applies the Ansible role of dist/ansible/ to this machine as its users
# would: `ansible-playbook -i localhost, -c local`, the .deb that `make deb`
# built, a configuration pointing at the reference server on 127.0.0.1,
# two entries with awkward values. Then checks what the role promises:
# the package installed, the configuration reading back as meant, the
# first `get all` done, the timer enabled, a second run changing nothing,
# and a broken variable failing at the `validate:` step without touching
# the working file. Everything the role installed is purged at the end.
#
#   TALVEN_CHECK_ANSIBLE_APPLY=1 tests/package/check-ansible.sh [DEB_DIR]
#
# It changes this machine (a package, /etc, /srv), so it runs only when
# asked: CI sets the variable (a throw-away container, as root).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

if [ "${TALVEN_CHECK_ANSIBLE_APPLY:-0}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "check-ansible: changes this machine; run as root with TALVEN_CHECK_ANSIBLE_APPLY=1" >&2
  exit 2
fi
if dpkg-query -W talven >/dev/null 2>&1; then
  echo "check-ansible: talven is already installed here; not touching it" >&2
  exit 1
fi
scripts/install-deps.sh ansible

DIR=$(cd "${1:-build-deb}" && pwd)
DEB="$DIR/talven_$(project_version)_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { echo "check-ansible: $DEB is missing (make deb)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/talven-ansible.XXXXXX)
CERTS=/srv/talven-ansible-check
CONF=/etc/talven/config.yml
WANTS=/etc/systemd/system/timers.target.wants/talven.timer
SERVER_PID=""

cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  if dpkg-query -W talven >/dev/null 2>&1; then
    systemctl disable talven.timer >/dev/null 2>&1 || true
    dpkg --purge talven >/dev/null || echo "check-ansible: dpkg --purge talven failed" >&2
  fi
  # What the role made beyond the package: the configuration (a purge
  # keeps the operator's file), the certificates, the copied .deb.
  rm -f "$CONF" "$WANTS"
  rmdir /etc/talven 2>/dev/null || true
  rm -rf "$CERTS" /var/cache/talven-role "$WORK"
}
trap cleanup EXIT

# --- the reference server on 127.0.0.1, two names ---------------------------------
PY=/usr/bin/python3
DEVSERVER="$ROOT/tools/devserver/devserver.py"
STORE="$WORK/store"
NAME_A="web-cert"
NAME_B="Küche-证书 #2"
"$PY" "$DEVSERVER" mint --store "$STORE" --name "$NAME_A" --hosts www.example.test --days 90 >/dev/null
"$PY" "$DEVSERVER" mint --store "$STORE" --name "$NAME_B" --hosts kitchen.example.test --days 90 >/dev/null
"$PY" "$DEVSERVER" serve --store "$STORE" --host 127.0.0.1 --port 0 --quiet \
  --ready-file "$WORK/ready.json" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ready.json" ] && break; sleep 0.1; done
[ -s "$WORK/ready.json" ] || { cat "$WORK/server.log" >&2; echo "server did not start" >&2; exit 1; }
URL=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$WORK/ready.json")
PUBKEY=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["public_key"])' "$WORK/ready.json")

# --- the variables, as a group_vars file would hold them ---------------------------
# Entry A: a directory with a space, ": ", "#" and both quotes; entry B: a
# name in two scripts with a "#", its paths under talven_cert_dir.
DIR_A="$CERTS/my certs: web #1 \"it's\""
"$PY" - "$WORK/vars.json" "$URL" "$PUBKEY" "$NAME_A" "$NAME_B" "$DIR_A" "$CERTS" "$DEB" <<'PY'
import json, sys
out, url, key, a, b, dir_a, certs, deb = sys.argv[1:]
json.dump({
    "talven_deb_file": deb,
    "talven_server": url,
    "talven_public_key": key,
    "talven_renew_before": "30d",
    "talven_reload": "true",
    "talven_cert_dir": certs + "/by-name",
    "talven_entries": [
        {"name": a, "certfile": dir_a + "/fullchain.pem",
         "keyfile": dir_a + "/privkey.pem", "infofile": dir_a + "/info.json",
         "reload": "printf '%s\\n' \"reloaded: it's\" >>" + out + ".reloads # a comment"},
        {"name": b},
    ],
}, open(out, "w"), ensure_ascii=False, indent=1)
PY
cat >"$WORK/site.yml" <<'YML'
- hosts: all
  gather_facts: false
  roles:
    - role: talven
YML

export ANSIBLE_HOME="$WORK/ansible-home" ANSIBLE_LOCAL_TEMP="$WORK/ansible-tmp"
export ANSIBLE_REMOTE_TEMP="$WORK/ansible-remote" ANSIBLE_ROLES_PATH="$ROOT/dist/ansible/roles"
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
# No ansible.cfg of this machine or user: only what is set here.
printf '[defaults]\n' >"$WORK/ansible.cfg"
export ANSIBLE_CONFIG="$WORK/ansible.cfg"
# apply LOG [EXTRA-ARGS...]: one application of the role to this machine.
apply() {
  local log=$1
  shift
  ansible-playbook -i localhost, -c local "$WORK/site.yml" -e "@$WORK/vars.json" "$@" \
    </dev/null >"$log" 2>&1
}
# recap LOG: the PLAY RECAP line of localhost.
recap() { grep -E '^localhost +:' "$1"; }

# --- first application --------------------------------------------------------------
echo "applying dist/ansible/roles/talven to this machine (log: $WORK/first.log)"
if apply "$WORK/first.log"; then ok "first application"; else bad "first application"; sed 's/^/        /' "$WORK/first.log" >&2; finish check-ansible; fi
same "installed: talven --version" "$(/usr/bin/talven --version 2>&1)" "talven $(project_version)"
same "configuration: owner and mode" "$(stat -c '%U:%G %a' "$CONF")" "root:root 600"
check "configuration: talven check passes" env TALVEN_CONF_FILE="$CONF" /usr/bin/talven check

# The file reads back with the intended values: talven's own list.
B_DIR="$CERTS/by-name/$NAME_B"
want_list=$(printf '%s\n' \
  "0. $NAME_A" "  - 证书文件: $DIR_A/fullchain.pem" "  - 密钥文件: $DIR_A/privkey.pem" \
  "  - 详情文件: $DIR_A/info.json" "" \
  "1. $NAME_B" "  - 证书文件: $B_DIR/fullchain.pem" "  - 密钥文件: $B_DIR/privkey.pem" \
  "  - 详情文件: $B_DIR/info.json")
same "talven list: the intended names and paths" \
  "$(TALVEN_CONF_FILE="$CONF" /usr/bin/talven list </dev/null 2>&1)" "$want_list"
same "configuration: the key and the settings" \
  "$(grep -E '^(server|rsapublickey|renewbefore|reload):' "$CONF")" \
  "$(printf 'server: "%s"\nrsapublickey: "%s"\nrenewbefore: "30d"\nreload: "true"' "$URL" "$PUBKEY")"

# The first `get all` fetched both entries: three files each, and status ok.
for d in "$DIR_A" "$B_DIR"; do
  for f in fullchain.pem privkey.pem info.json; do
    check "fetched: ${d#$CERTS/}/$f" test -s "$d/$f"
  done
done
check "talven status: every entry ok" env TALVEN_CONF_FILE="$CONF" /usr/bin/talven status
same "the entry's reload ran once (its quotes and # intact)" "$(cat "$WORK/vars.json.reloads" 2>&1)" "reloaded: it's"

# The timer: enabled. Where systemd is not running, systemctl worked
# offline and only the enablement link tells.
if [ -d /run/systemd/system ]; then
  same "talven.timer enabled" "$(systemctl is-enabled talven.timer 2>&1)" enabled
else
  same "talven.timer enablement link" "$(readlink "$WANTS")" /lib/systemd/system/talven.timer
fi

# --- second application: nothing changes ---------------------------------------------
apply "$WORK/second.log" || { bad "second application"; sed 's/^/        /' "$WORK/second.log" >&2; }
same "second application: changed=0 failed=0" \
  "$(recap "$WORK/second.log" | grep -oE '(changed|failed)=[0-9]+' | tr '\n' ' ')" "changed=0 failed=0 "
check "second application: no fetch" bash -c '! grep -q "Fetch certificates" "$1"' _ "$WORK/second.log"

# --- broken variables fail at validate: and leave the working file --------------------
before=$(sha256sum "$CONF")
broken() {
  local what=$1 log="$WORK/broken-$2.log"
  shift 2
  if apply "$log" "$@"; then
    bad "$what: the application succeeded"
  else
    check "$what: failed at the validate step" grep -q "failed to validate" "$log"
  fi
  same "$what: the previous configuration stays" "$(sha256sum "$CONF")" "$before"
}
broken "an empty public key" key -e '{"talven_public_key": ""}'
broken "a relative certificate path" relative -e '{"talven_entries": [{"name": "web-cert", "certfile": "certs/fullchain.pem"}]}'
broken "a misspelt entry key" typo -e '{"talven_entries": [{"name": "web-cert", "outputs": [{"path": "/x", "fromat": "pem"}]}]}'
# The runs' own files beside it: the lock and the run record; no temporary
# file of a refused rendering is left.
same "nothing but the configuration, its lock and its run record in /etc/talven" \
  "$(ls -A /etc/talven | tr "\n" " ")" "config.yml config.yml.lock config.yml.state "

finish check-ansible
