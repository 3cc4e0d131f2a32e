#!/usr/bin/env bash
# Checks the Debian package that `make deb` built: control fields and
# contents (dpkg-deb), the maintainer scripts (run against a scratch root
# with the systemd helpers replaced by recorders), the extracted binary, the
# units and the man page, and lintian (no errors; every tag is listed).
#
#   tests/package/check-deb.sh [DEB_DIR]        (default build-deb)
#
# With TALVEN_CHECK_DEB_INSTALL=1 (CI sets it: a throw-away container, as
# root) it also installs the package with dpkg and purges it again.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$ROOT"

DIR=$(cd "${1:-build-deb}" && pwd)
VERSION=$(project_version)
ARCH=$(dpkg --print-architecture)
DEB="$DIR/talven_${VERSION}_${ARCH}.deb"
CHANGES="$DIR/talven_${VERSION}_${ARCH}.changes"
WORK=$(mktemp -d /tmp/talven-checkdeb.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "checking $DEB"
if [ ! -f "$DEB" ]; then bad "package built: $DEB is missing"; finish check-deb; fi
same "changelog version is the CMake project version" \
  "$(dpkg-parsechangelog -l debian/changelog -SVersion)" "$VERSION"

# --- control fields ------------------------------------------------------------
field() { dpkg-deb -f "$DEB" "$1"; }
same "Package" "$(field Package)" talven
same "Version" "$(field Version)" "$VERSION"
same "Architecture" "$(field Architecture)" "$ARCH"
same "Section" "$(field Section)" admin
check "Maintainer set" test -n "$(field Maintainer)"
check "Description set" test -n "$(field Description)"
# Depends comes from shlibs: one package for each library the binary needs.
depends=$(field Depends)
for lib in libc6 libcurl4 libssl3 libfyaml0 libsimdjson14 'libstdc\+\+6' libgcc-s1; do
  check "Depends names $lib" grep -Eq "(^|, )$lib( |,|$)" <<<"$depends"
done
check "Depends versioned" grep -Eq 'libssl3 \(>= 3' <<<"$depends"

# --- contents ------------------------------------------------------------------
got=$(dpkg-deb -c "$DEB" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)
want=$(sort <<'LIST'
-rw-r--r-- root/root ./lib/systemd/system/talven.service
-rw-r--r-- root/root ./lib/systemd/system/talven.timer
-rw-r--r-- root/root ./usr/share/bash-completion/completions/talven
-rw-r--r-- root/root ./usr/share/doc/talven/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/talven/copyright
-rw-r--r-- root/root ./usr/share/doc/talven/examples/config.yml
-rw-r--r-- root/root ./usr/share/man/man1/talven.1.gz
-rwxr-xr-x root/root ./usr/bin/talven
LIST
)
same "files in the package (no configuration shipped)" "$got" "$want"
check "nothing under /etc in the package" bash -c '! dpkg-deb -c "$1" | grep -q " \./etc/"' _ "$DEB"

ROOTFS="$WORK/root"
dpkg-deb -x "$DEB" "$ROOTFS"

# --- the extracted binary --------------------------------------------------------
BIN="$ROOTFS/usr/bin/talven"
mkdir "$WORK/empty"
same "talven --version" "$(cd "$WORK/empty" && "$BIN" --version </dev/null 2>&1)" "talven $VERSION"
check "--version created nothing" test -z "$(ls -A "$WORK/empty")"
printf 'server: http://127.0.0.1:9\nrsapublickey: AAAA\ndomains: []\n' >"$WORK/config.yml"
help=$(TALVEN_CONF_FILE="$WORK/config.yml" "$BIN" help </dev/null 2>"$WORK/help.err")
check "talven help: status 0, nothing on stderr" test ! -s "$WORK/help.err"
same "talven help: the command summary" "$help" "$("$BIN" --help)"
check "talven help: starts with help" grep -q $'^help\t' <<<"$help"
check "talven help: names get all" grep -q $'^get all\t' <<<"$help"

# --- units and man page ------------------------------------------------------------
svc="$ROOTFS/lib/systemd/system/talven.service"
timer="$ROOTFS/lib/systemd/system/talven.timer"
same "service: ExecStart" "$(unit_value "$svc" ExecStart)" "/usr/bin/talven get all"
same "service: Type" "$(unit_value "$svc" Type)" oneshot
same "service: configuration" "$(unit_value "$svc" Environment)" "TALVEN_CONF_FILE=/etc/talven/config.yml"
same "service: standard input" "$(unit_value "$svc" StandardInput)" null
same "service: no [Install] (started by the timer)" "$(grep -c '^\[Install\]' "$svc")" 0
same "timer: daily" "$(unit_value "$timer" OnCalendar)" daily
same "timer: persistent" "$(unit_value "$timer" Persistent)" true
check "timer: randomized delay" test -n "$(unit_value "$timer" RandomizedDelaySec)"
verify_units "$ROOTFS" /lib/systemd/system /usr/share/man
zcat "$ROOTFS/usr/share/man/man1/talven.1.gz" >"$WORK/talven.1"
lint_man "$WORK/talven.1"
check "man page: unit paths of the package" grep -q '/lib/systemd/system/talven.service' "$WORK/talven.1"
COMPLETION="$ROOTFS/usr/share/bash-completion/completions/talven"
same "completion: command words" "$(complete_words "talven ")" \
  "help list add del edit get status check -s version --version --help -h"

# --- maintainer scripts ------------------------------------------------------------
# Run as on a fresh installation, then a purge, in a scratch root (DPKG_ROOT),
# with deb-systemd-helper, deb-systemd-invoke and systemctl recording their
# arguments: nothing may enable or start a unit, and /etc/talven appears
# with mode 0700.
dpkg-deb -e "$DEB" "$WORK/control"
STUBS="$WORK/stubs"
mkdir -p "$STUBS" "$WORK/maint/etc"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
  # "debian-installed" and "was-enabled" answer no: the units are new.
  printf '#!/bin/sh\necho "%s $*" >>"%s"\ncase "$*" in *debian-installed*|*was-enabled*) exit 1;; esac\nexit 0\n' \
    "$tool" "$WORK/calls" >"$STUBS/$tool"
  chmod +x "$STUBS/$tool"
done
: >"$WORK/calls"
check "postinst configure (fresh installation)" \
  env DPKG_ROOT="$WORK/maint" PATH="$STUBS:$PATH" sh -e "$WORK/control/postinst" configure ""
same "postinst: /etc/talven created, mode 0700" "$(stat -c %a "$WORK/maint/etc/talven" 2>&1)" 700
check "postinst: no unit enabled" bash -c '! grep -Eq "(helper|systemctl) .*enable " "$1"' _ "$WORK/calls"
# Starting needs a running systemd, absent here: read the script instead.
# deb-systemd-invoke starts only enabled units; the service must never be
# named, or an upgrade would start a run.
check "postinst: starts nothing but a timer the operator enabled" bash -c \
  '! grep -E "deb-systemd-invoke|systemctl .*(start|restart)" "$1" | grep -vq "talven.timer"' _ "$WORK/control/postinst"
chmod 0750 "$WORK/maint/etc/talven"
check "postinst configure again (upgrade)" \
  env DPKG_ROOT="$WORK/maint" PATH="$STUBS:$PATH" sh -e "$WORK/control/postinst" configure "$VERSION"
same "postinst: a mode the operator set is kept" "$(stat -c %a "$WORK/maint/etc/talven")" 750
check "preinst/prerm never stop the service on upgrade" bash -c \
  '! cat "$1"/preinst "$1"/prerm 2>/dev/null | grep -q "stop .*talven.service"' _ "$WORK/control"
touch "$WORK/maint/etc/talven/config.yml" "$WORK/maint/etc/talven/config.yml.lock" \
  "$WORK/maint/etc/talven/config.yml.commit" "$WORK/maint/etc/talven/config.yml.state"
check "postrm purge" env DPKG_ROOT="$WORK/maint" PATH="$STUBS:$PATH" sh -e "$WORK/control/postrm" purge
check "postrm purge: the operator's configuration stays" test -f "$WORK/maint/etc/talven/config.yml"
check "postrm purge: the lock file, the commit record and the run record go" \
  test ! -e "$WORK/maint/etc/talven/config.yml.lock" -a ! -e "$WORK/maint/etc/talven/config.yml.commit" \
  -a ! -e "$WORK/maint/etc/talven/config.yml.state"
rm "$WORK/maint/etc/talven/config.yml"
check "postrm purge: an empty /etc/talven goes" \
  bash -c 'DPKG_ROOT="$1" PATH="$2:$PATH" sh -e "$3" purge && test ! -e "$1/etc/talven"' \
  _ "$WORK/maint" "$STUBS" "$WORK/control/postrm"

# --- lintian -------------------------------------------------------------------------
target="$DEB"
[ -f "$CHANGES" ] && target="$CHANGES"
lintian --pedantic --display-info --display-experimental --fail-on error "$target" \
  >"$WORK/lintian.txt" 2>&1
status=$?
grep -v '^running with root privileges' "$WORK/lintian.txt" | sed 's/^/        lintian: /'
same "lintian: no errors (status)" "$status" 0

# --- a real installation (CI only) ------------------------------------------------------
if [ "${TALVEN_CHECK_DEB_INSTALL:-0}" = 1 ]; then
  if dpkg-query -W talven >/dev/null 2>&1; then
    bad "real installation: talven is already installed here; not touching it"
  else
    check "dpkg -i" dpkg -i "$DEB"
    same "installed: /etc/talven mode and owner" "$(stat -c '%a %U' /etc/talven 2>&1)" "700 root"
    same "installed: /usr/bin/talven --version" "$(/usr/bin/talven --version)" "talven $VERSION"
    same "installed: timer not enabled" "$(systemctl is-enabled talven.timer 2>&1)" disabled
    same "installed: service static" "$(systemctl is-enabled talven.service 2>&1)" static
    check "installed: no configuration shipped" test ! -e /etc/talven/config.yml
    check "dpkg --purge" dpkg --purge talven
    check "purged: /etc/talven gone" test ! -e /etc/talven
  fi
fi

finish check-deb
