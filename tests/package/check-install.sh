#!/usr/bin/env bash
# `make install` into scratch directories: every file where GNUInstallDirs
# and systemd expect it, the installed paths filled into the service and
# the man page, both units accepted by systemd-analyze, the man page lint
# clean, the completion and the example configuration usable.
#
#   tests/package/check-install.sh
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

WORK=$(mktemp -d /tmp/talven-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
VERSION=$(project_version)

# check_prefix PREFIX: installs with that prefix and checks the layout.
check_prefix() {
  local prefix=$1 dest="$WORK/dest${1//\//_}"
  echo "make install PREFIX=$prefix DESTDIR=$dest"
  if ! make --no-print-directory install PREFIX="$prefix" DESTDIR="$dest" >"$WORK/install.log" 2>&1; then
    bad "make install PREFIX=$prefix"; cat "$WORK/install.log" >&2; return
  fi
  local p="$dest$prefix"
  local got want
  got=$(cd "$dest" && find . -type f -printf '%m %p\n' | sort)
  want=$(sort <<LIST
644 .$prefix/lib/systemd/system/talven.service
644 .$prefix/lib/systemd/system/talven.timer
644 .$prefix/share/bash-completion/completions/talven
644 .$prefix/share/doc/talven/examples/config.yml
644 .$prefix/share/man/man1/talven.1
755 .$prefix/bin/talven
LIST
)
  same "installed files and modes under $prefix" "$got" "$want"

  local svc="$p/lib/systemd/system/talven.service" timer="$p/lib/systemd/system/talven.timer"
  same "service: ExecStart" "$(unit_value "$svc" ExecStart)" "$prefix/bin/talven get all"
  same "service: Type" "$(unit_value "$svc" Type)" "oneshot"
  same "service: configuration" "$(unit_value "$svc" Environment)" "TALVEN_CONF_FILE=/etc/talven/config.yml"
  same "service: standard input" "$(unit_value "$svc" StandardInput)" "null"
  same "timer: daily" "$(unit_value "$timer" OnCalendar)" "daily"
  same "timer: persistent" "$(unit_value "$timer" Persistent)" "true"
  check "timer: randomized delay" test -n "$(unit_value "$timer" RandomizedDelaySec)"
  verify_units "$dest" "$prefix/lib/systemd/system" "$prefix/share/man"

  local man="$p/share/man/man1/talven.1"
  lint_man "$man"
  check "man page: installed paths and version" grep -q "$prefix/lib/systemd/system/talven.service" "$man"
  check "man page: example path" grep -q "$prefix/share/doc/talven/examples/config.yml" "$man"
  check "man page: version" grep -q "\"talven $VERSION\"" "$man"
  check "man page: no placeholder left" bash -c '! grep -n "@[A-Z_]*@" "$1"' _ "$man"

  same "binary: --version" "$("$p/bin/talven" --version)" "talven $VERSION"

  COMPLETION="$p/share/bash-completion/completions/talven"
  same "completion: command words" "$(complete_words "talven ")" \
    "help list add del edit get status check -s version --version --help -h"
  same "completion: after get" "$(complete_words "talven get ")" "all -f"
  same "completion: after get all" "$(complete_words "talven get all ")" "-f"
  same "completion: status options" "$(complete_words "talven status --")" \
    "--json --prometheus --prometheus="

  # The example is a configuration talven reads: its three entries listed.
  local conf="$WORK/example.yml"
  cp "$p/share/doc/talven/examples/config.yml" "$conf"
  local listing
  listing=$(TALVEN_CONF_FILE="$conf" "$p/bin/talven" list </dev/null 2>"$WORK/err")
  same "example configuration: read, three entries" "$(grep -c '^[0-9]\. ' <<<"$listing")" "3"
  check "example configuration: nothing on stderr" test ! -s "$WORK/err"
}

check_prefix /usr/local
check_prefix /opt/talven

finish check-install
