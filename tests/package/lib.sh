# Shared by the package checks: failures are counted, not fatal, so one run
# shows every problem. Every function returns 0, so a caller may run under
# `set -e`.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
FAILS=0

ok() { printf '  ok    %s\n' "$*"; }
bad() { printf '  FAIL  %s\n' "$*" >&2; FAILS=$((FAILS + 1)); }
# check DESCRIPTION COMMAND...: the command must succeed.
check() {
  local what=$1
  shift
  local out
  if out=$("$@" 2>&1); then
    ok "$what"
  else
    bad "$what"
    if [ -n "$out" ]; then printf '%s\n' "$out" | sed 's/^/        /' >&2; fi
  fi
}
# same DESCRIPTION GOT WANT
same() {
  if [ "$2" == "$3" ]; then ok "$1"; else bad "$1"; printf '        got:  %q\n        want: %q\n' "$2" "$3" >&2; fi
}
finish() {
  if [ "$FAILS" -ne 0 ]; then echo "$1: $FAILS check(s) failed" >&2; exit 1; fi
  echo "$1: all checks passed"
}

# The version the build is made from: project(talven VERSION x.y.z).
project_version() {
  sed -n 's/^project(talven VERSION \([^ )]*\).*/\1/p' "$ROOT/CMakeLists.txt"
}

# unit_value FILE KEY: the value of the last KEY= line of a unit file.
unit_value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# verify_units ROOT UNITDIR MANDIR: systemd-analyze verify against a copy
# of this system's units, so the dependencies (timers.target, ...) resolve,
# with the man page looked up in ROOT's MANDIR. It checks that ExecStart
# exists in ROOT.
verify_units() {
  local root=$1 unitdir=$2 mandir=$3 vroot
  vroot=$(mktemp -d /tmp/talven-verify.XXXXXX)
  mkdir -p "$vroot/lib/systemd" "$vroot/usr/lib/systemd"
  cp -a /lib/systemd/system "$vroot/lib/systemd/"
  cp -a "$root/." "$vroot/"
  # A prefix systemd does not search (/opt/...): the operator copies the
  # units to /etc/systemd/system; do the same.
  case $unitdir in
    /lib/systemd/system | /usr/lib/systemd/system | /usr/local/lib/systemd/system) ;;
    *)
      mkdir -p "$vroot/etc/systemd/system"
      cp "$vroot$unitdir"/talven.* "$vroot/etc/systemd/system/"
      unitdir=/etc/systemd/system
      ;;
  esac
  local out status=0
  out=$(MANPATH="$vroot$mandir" SYSTEMD_LOG_LEVEL=notice \
    systemd-analyze verify --root="$vroot" "$unitdir/talven.service" "$unitdir/talven.timer" 2>&1) || status=$?
  rm -rf "$vroot"
  # Unknown keys are only warned about; any message counts as a failure.
  if [ "$status" -eq 0 ] && [ -z "$out" ]; then ok "systemd-analyze verify: both units"
  else bad "systemd-analyze verify: both units (status $status)"; printf '%s\n' "$out" | sed 's/^/        /' >&2; fi
}

# lint_man FILE: mandoc and groff both silent.
lint_man() {
  local out
  out=$(mandoc -Tlint -W all "$1" 2>&1)
  same "mandoc -Tlint: $(basename "$1")" "$out" ""
  # As man(1) renders it on a UTF-8 terminal: the input through preconv
  # (the MESSAGES section quotes the tool's Chinese texts).
  out=$(groff -k -Tutf8 -man -ww -z "$1" 2>&1)
  same "groff -man -ww: $(basename "$1")" "$out" ""
}

# complete_words LINE: what the installed bash completion offers for LINE.
complete_words() {
  bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#2}; COMP_WORDS=(); COMP_CWORD=0; _talven; echo "${COMPREPLY[*]}"' \
    _ "$COMPLETION" "$1"
}
