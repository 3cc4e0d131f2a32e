#!/usr/bin/env bash
# Applies the Ansible role of dist/ansible/ to this machine as its users
# would: `ansible-playbook -i localhost, -c local`, the .deb that `make deb`
# built, a configuration pointing at the reference server on 127.0.0.1
# over HTTPS with its own CA, two entries with awkward values, a key
# directory that exists with mode 0710 and a group. Then checks what the
# role promises: an unquoted mode refused before anything is written; a
# first fetch that fails (the CA not given) failing the run, and the next
# run too; with talven_ca_file, the CA beside the configuration, the
# service's drop-in, the package installed, the configuration reading back
# as meant, the first `get all` done, the existing directory untouched,
# the timer enabled; a second run changing nothing; a broken variable
# failing at the `validate:` step without touching the working file; and
# every example of group_vars/ rendering to a file `talven check` accepts.
# Everything the role installed is purged at the end.
#
#   TALVEN_CHECK_ANSIBLE_APPLY=1 tests/package/check-ansible.sh [DEB_DIR]
#
# It changes this machine (a package, /etc, /srv), so it runs only when
# asked: CI sets the variable (a throw-away container, as root).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

if [ "${TALVEN_CHECK_ANSIBLE_APPLY:-0}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "check-ansible: changes this machine; run as root with TALVEN_CHECK_ANSIBLE_APPLY=1" >&2
  exit 2
fi
if dpkg-query -W talven >/dev/null 2>&1 || [ -e /etc/talven ] || [ -e /etc/systemd/system/talven.service.d ]; then
  echo "check-ansible: talven (or its /etc files) is already here; not touching it" >&2
  exit 1
fi
scripts/install-deps.sh ansible

DIR=$(cd "${1:-build-deb}" && pwd)
DEB="$DIR/talven_$(project_version)_$(dpkg --print-architecture).deb"
[ -f "$DEB" ] || { echo "check-ansible: $DEB is missing (make deb)" >&2; exit 1; }
WORK=$(mktemp -d /tmp/talven-ansible.XXXXXX)
CERTS=/srv/talven-ansible-check
CONF=/etc/talven/config.yml
CA_COPY=/etc/talven/ca.pem
DROPIN=/etc/systemd/system/talven.service.d/ca.conf
WANTS=/etc/systemd/system/timers.target.wants/talven.timer
SERVER_PID=""
ADDED_GROUP=""
ADDED_DIR=""
# Only the system's store, whatever the caller's environment says: the
# run without talven_ca_file must fail for want of the CA.
unset SSL_CERT_FILE SSL_CERT_DIR

cleanup() {
  local status=$?
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if dpkg-query -W talven >/dev/null 2>&1; then
    systemctl disable talven.timer >/dev/null 2>&1 || true
    if ! dpkg --purge talven >/dev/null; then
      echo "check-ansible: dpkg --purge talven failed" >&2
      status=1
    fi
  fi
  # What the role made beyond the package: the configuration (a purge
  # keeps the operator's file), the CA and its drop-in, the certificates,
  # the copied .deb.
  rm -f "$CONF" "$CA_COPY" "$DROPIN" "$WANTS"
  rmdir /etc/talven "$(dirname "$DROPIN")" 2>/dev/null || true
  rm -rf "$CERTS" /var/cache/talven-role "$WORK"
  if [ -n "$ADDED_GROUP" ]; then groupdel "$ADDED_GROUP" || status=1; fi
  if [ -n "$ADDED_DIR" ]; then rm -rf "$ADDED_DIR"; fi
  exit "$status"
}
trap cleanup EXIT

# --- the reference server on 127.0.0.1 over HTTPS, two names -----------------------
PY=/usr/bin/python3
DEVSERVER="$ROOT/tools/devserver/devserver.py"
STORE="$WORK/store"
NAME_A="web-cert"
NAME_B="Küche-证书 #2"
"$PY" "$DEVSERVER" mint --store "$STORE" --name "$NAME_A" --hosts www.example.test --days 90 >/dev/null
"$PY" "$DEVSERVER" mint --store "$STORE" --name "$NAME_B" --hosts kitchen.example.test --days 90 >/dev/null
"$PY" "$DEVSERVER" serve --store "$STORE" --host 127.0.0.1 --port 0 --tls --quiet \
  --ready-file "$WORK/ready.json" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ready.json" ] && break; sleep 0.1; done
[ -s "$WORK/ready.json" ] || { cat "$WORK/server.log" >&2; echo "server did not start" >&2; exit 1; }
URL=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$WORK/ready.json")
PUBKEY=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["public_key"])' "$WORK/ready.json")
CA_FILE=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["ca_file"])' "$WORK/ready.json")
case $URL in https://*) ;; *) echo "check-ansible: the server is not on HTTPS: $URL" >&2; exit 1 ;; esac

# --- the variables, as a group_vars file would hold them ---------------------------
# Entry A: a directory with a space, ": ", "#" and both quotes, its key in
# a directory that exists (0710, group daemon: a service's group reads
# keys through it); entry B: a name in two scripts with a "#", its paths
# under talven_cert_dir. The directories the role makes get 0750.
DIR_A="$CERTS/my certs: web #1 \"it's\""
KEYDIR="$CERTS/private keys"
mkdir -p "$KEYDIR"
chmod 0751 "$CERTS"
chgrp daemon "$KEYDIR"
chmod 0710 "$KEYDIR"
"$PY" - "$WORK/vars.json" "$URL" "$PUBKEY" "$NAME_A" "$NAME_B" "$DIR_A" "$CERTS" "$DEB" "$KEYDIR" <<'PY'
import json, sys
out, url, key, a, b, dir_a, certs, deb, keydir = sys.argv[1:]
json.dump({
    "talven_deb_file": deb,
    "talven_server": url,
    "talven_public_key": key,
    "talven_renew_before": "30d",
    "talven_reload": "true",
    "talven_cert_dir": certs + "/by-name",
    "talven_cert_dir_mode": "0750",
    "talven_entries": [
        {"name": a, "certfile": dir_a + "/fullchain.pem",
         "keyfile": keydir + "/web-cert.key", "infofile": dir_a + "/info.json",
         "reload": "printf '%s\\n' \"reloaded: it's\" >>" + out + ".reloads # a comment"},
        {"name": b},
    ],
}, open(out, "w"), ensure_ascii=False, indent=1)
PY
printf '{"talven_ca_file": "%s"}\n' "$CA_FILE" >"$WORK/ca.json"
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
# recap LOG: the counts of the PLAY RECAP line of localhost that say
# whether it converged, e.g. "changed=0 failed=0".
recap() {
  grep -E '^localhost +:' "$1" | grep -oE '(changed|failed)=[0-9]+' | tr '\n' ' ' | sed 's/ $//'
}
# outcome LOG TASK: how the role's task TASK ended: "ok", "changed",
# "skipping", "fatal" (the first result line after its header), or "".
outcome() {
  awk -v h="TASK [talven : $2] " 'index($0, h) == 1 { on = 1; next }
    on && /^(ok|changed|skipping|fatal):/ { sub(/:.*/, ""); print; exit }' "$1"
}
# states: the state of every entry, as `talven status` sees the files.
states() {
  { TALVEN_CONF_FILE="$CONF" /usr/bin/talven status --json || true; } \
    | "$PY" -c 'import json,sys; print(" ".join(e["state"] for e in json.load(sys.stdin)))'
}
# show LOG: an application's log, indented, on stderr.
show() { sed 's/^/        /' "$1" >&2; }

# --- an unquoted mode: refused before anything is installed or written -------------
# As a group_vars file would hold them: YAML 1.1 reads 0640 and 0750 as
# the octal numbers 416 and 488.
printf '%s\n' 'talven_entries:' '  - name: web-cert' '    outputs:' \
  '      - {path: /etc/talven-check.pem, format: key, mode: 0640}' >"$WORK/numeric-output.yml"
printf '%s\n' 'talven_cert_dir_mode: 0750' >"$WORK/numeric-dir.yml"
numeric() {
  local what=$1 file=$2 want=$3 log="$WORK/$2.log"
  if apply "$log" -e "@$WORK/$file.yml"; then
    bad "$what: the application succeeded"
    show "$log"
  else
    check "$what: refused, naming the fix" grep -qF "$want" "$log"
    same "$what: refused by the first task" "$(outcome "$log" "Check the modes are quoted")" fatal
  fi
}
numeric "an unquoted outputs mode 0640" numeric-output \
  'talven_entries[0].outputs[0].mode is the number 416, not text: YAML reads an unquoted 0640 as a number. Quote it: \"0640\"'
numeric "an unquoted talven_cert_dir_mode 0750" numeric-dir \
  'talven_cert_dir_mode is the number 488, not text: YAML reads an unquoted 0750 as a number. Quote it: \"0750\"'
check "refused: no package installed" bash -c '! dpkg-query -W talven'
for p in "$CONF" /var/cache/talven-role "$CERTS/by-name" "$DIR_A" "$DROPIN"; do
  check "refused: nothing at ${p}" test ! -e "$p"
done

# --- without talven_ca_file: the first fetch fails, and so does the next run ---------
echo "applying dist/ansible/roles/talven to this machine (log: $WORK/first.log)"
if apply "$WORK/first.log"; then
  bad "without the CA: the first application succeeded"
  show "$WORK/first.log"
else
  same "without the CA: the fetch failed the run" "$(outcome "$WORK/first.log" "Fetch certificates")" fatal
  check "without the CA: for want of a trusted root" grep -q "unable to get local issuer certificate" "$WORK/first.log"
fi
same "without the CA: every entry still missing" "$(states)" "missing missing"
if apply "$WORK/retry.log"; then
  bad "without the CA: the second application succeeded"
  show "$WORK/retry.log"
else
  same "without the CA, again: the fetch was retried and failed" "$(outcome "$WORK/retry.log" "Fetch certificates")" fatal
  same "without the CA, again: no change but a failure" "$(recap "$WORK/retry.log")" "changed=0 failed=1"
fi

# --- with talven_ca_file: the fetch succeeds ---------------------------------------
echo "applying with talven_ca_file (log: $WORK/ca.log)"
if apply "$WORK/ca.log" -e "@$WORK/ca.json"; then ok "with the CA: application"; else bad "with the CA: application"; show "$WORK/ca.log"; finish check-ansible; fi
same "with the CA: fetched" "$(outcome "$WORK/ca.log" "Fetch certificates")" changed
same "installed: talven --version" "$(/usr/bin/talven --version 2>&1)" "talven $(project_version)"
same "configuration: owner and mode" "$(stat -c '%U:%G %a' "$CONF")" "root:root 600"
check "configuration: talven check passes" env TALVEN_CONF_FILE="$CONF" /usr/bin/talven check
check "the CA beside the configuration: the server's CA" cmp "$CA_FILE" "$CA_COPY"
same "the CA beside the configuration: owner and mode" "$(stat -c '%U:%G %a' "$CA_COPY")" "root:root 644"
same "the service's drop-in" "$(cat "$DROPIN" 2>&1)" \
  "$(printf '%s\n' '# Written by the role talven: trust the certificate server'"'"'s private CA.' \
    '[Service]' "Environment=\"SSL_CERT_FILE=$CA_COPY\"")"
# The directories: the ones that existed keep owner, group and mode; the
# ones the role made get talven_cert_dir_mode.
same "existing key directory: owner, group and mode kept" "$(stat -c '%U:%G %a' "$KEYDIR")" "root:daemon 710"
same "existing parent directory: mode kept" "$(stat -c '%U:%G %a' "$CERTS")" "root:root 751"
for d in "$DIR_A" "$CERTS/by-name" "$CERTS/by-name/$NAME_B"; do
  same "new directory ${d#$CERTS/}: root, talven_cert_dir_mode" "$(stat -c '%U:%G %a' "$d" 2>&1)" "root:root 750"
done

# The file reads back with the intended values: talven's own list.
B_DIR="$CERTS/by-name/$NAME_B"
want_list=$(printf '%s\n' \
  "0. $NAME_A" "  - 证书文件: $DIR_A/fullchain.pem" "  - 密钥文件: $KEYDIR/web-cert.key" \
  "  - 详情文件: $DIR_A/info.json" "" \
  "1. $NAME_B" "  - 证书文件: $B_DIR/fullchain.pem" "  - 密钥文件: $B_DIR/privkey.pem" \
  "  - 详情文件: $B_DIR/info.json")
same "talven list: the intended names and paths" \
  "$(TALVEN_CONF_FILE="$CONF" /usr/bin/talven list </dev/null 2>&1)" "$want_list"
same "configuration: the key and the settings" \
  "$(grep -E '^(server|rsapublickey|renewbefore|reload):' "$CONF")" \
  "$(printf 'server: "%s"\nrsapublickey: "%s"\nrenewbefore: "30d"\nreload: "true"' "$URL" "$PUBKEY")"

# The fetch got both entries: three files each, and status ok.
for f in "$DIR_A/fullchain.pem" "$KEYDIR/web-cert.key" "$DIR_A/info.json" \
  "$B_DIR/fullchain.pem" "$B_DIR/privkey.pem" "$B_DIR/info.json"; do
  check "fetched: ${f#$CERTS/}" test -s "$f"
done
same "talven status: every entry ok" "$(states)" "ok ok"
same "the entry's reload ran once (its quotes and # intact)" "$(cat "$WORK/vars.json.reloads" 2>&1)" "reloaded: it's"

# The timer: enabled. Where systemd is not running, systemctl worked
# offline and only the enablement link tells.
if [ -d /run/systemd/system ]; then
  same "talven.timer enabled" "$(systemctl is-enabled talven.timer 2>&1)" enabled
else
  same "talven.timer enablement link" "$(readlink "$WANTS")" /lib/systemd/system/talven.timer
fi

# --- second application: nothing changes ---------------------------------------------
apply "$WORK/second.log" -e "@$WORK/ca.json" || { bad "second application"; show "$WORK/second.log"; }
same "second application: changed=0 failed=0" "$(recap "$WORK/second.log")" "changed=0 failed=0"
same "second application: no fetch" "$(outcome "$WORK/second.log" "Fetch certificates")" skipping
same "second application: key directory still kept" "$(stat -c '%U:%G %a' "$KEYDIR")" "root:daemon 710"

# --- broken variables fail at validate: and leave the working file --------------------
before=$(sha256sum "$CONF")
broken() {
  local what=$1 log="$WORK/broken-$2.log"
  shift 2
  if apply "$log" -e "@$WORK/ca.json" "$@"; then
    bad "$what: the application succeeded"
  else
    check "$what: failed at the validate step" grep -q "failed to validate" "$log"
  fi
  same "$what: the previous configuration stays" "$(sha256sum "$CONF")" "$before"
}
broken "an empty public key" key -e '{"talven_public_key": ""}'
broken "a relative certificate path" relative -e '{"talven_entries": [{"name": "web-cert", "certfile": "certs/fullchain.pem"}]}'
broken "a misspelt entry key" typo -e '{"talven_entries": [{"name": "web-cert", "outputs": [{"path": "/x", "fromat": "pem"}]}]}'
# The runs' own files beside it: the CA, the lock and the run record; no
# temporary file of a refused rendering is left.
same "nothing but the CA, the configuration, its lock and its run record in /etc/talven" \
  "$(ls -A /etc/talven | tr "\n" " ")" "ca.pem config.yml config.yml.lock config.yml.state "

# --- the service's environment reaches the server -------------------------------------
# systemd may not run here: run the service's command with the drop-in's
# environment and nothing else, for an entry whose files are gone.
ca_env=$(sed -n 's/^Environment="\(SSL_CERT_FILE=.*\)"$/\1/p' "$DROPIN" 2>/dev/null || true)
if [ -n "$ca_env" ]; then
  rm -f "$B_DIR"/*
  check "the service's SSL_CERT_FILE: get all fetches the missing entry" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$ca_env" TALVEN_CONF_FILE="$CONF" /usr/bin/talven get all
  check "the service's SSL_CERT_FILE: the entry is back" test -s "$B_DIR/privkey.pem"
else
  bad "the service's SSL_CERT_FILE: no Environment=\"SSL_CERT_FILE=...\" in $DROPIN"
fi

# --- every example of group_vars/ renders to a file talven accepts ------------------
# Each host of the example inventory with its groups' variables, through
# the role's own checks and template. The public key is the examples' one
# placeholder (talven check refuses it, as it should): the server's here.
# talven check also judges the host: this one gets what the examples' hosts
# have (the mail group, the node exporter's directory) while it checks.
EXAMPLES="$WORK/examples"
mkdir -p "$EXAMPLES"
if ! getent group dovecot >/dev/null; then
  groupadd --system dovecot
  ADDED_GROUP=dovecot
fi
if [ ! -e /var/lib/prometheus ]; then
  mkdir -p /var/lib/prometheus/node-exporter
  ADDED_DIR=/var/lib/prometheus
fi
cat >"$WORK/render.yml" <<YML
- hosts: all
  gather_facts: false
  tasks:
    - ansible.builtin.include_role:
        name: talven
        tasks_from: variables.yml
        public: true
    - ansible.builtin.template:
        src: $ROOT/dist/ansible/roles/talven/templates/config.yml.j2
        dest: "$EXAMPLES/{{ inventory_hostname }}.yml"
        mode: "0600"
YML
INVENTORY="$ROOT/dist/ansible/inventory.ini"
hosts=$(ansible-inventory -i "$INVENTORY" --list \
  | "$PY" -c 'import json,sys; print(" ".join(sorted(json.load(sys.stdin)["_meta"]["hostvars"])))')
if ansible-playbook -i "$INVENTORY" -c local "$WORK/render.yml" -e "talven_public_key=$PUBKEY" \
  </dev/null >"$WORK/examples.log" 2>&1; then
  ok "examples: rendered"
else
  bad "examples: rendered"
  show "$WORK/examples.log"
fi
same "examples: one file per host of inventory.ini" "$(cd "$EXAMPLES" && ls | sed 's/\.yml$//' | sort | tr '\n' ' ')" "$hosts "
for f in "$EXAMPLES"/*.yml; do
  check "examples: talven check $(basename "$f")" env TALVEN_CONF_FILE="$f" /usr/bin/talven check
done

finish check-ansible
