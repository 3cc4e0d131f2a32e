#!/usr/bin/env bash
# Builds the Debian package in a scratch copy of the source tree, so the
# working tree and its build directories stay as they are.
#
#   scripts/build-deb.sh [OUT_DIR]     (default build-deb)
#
# Leaves OUT_DIR/talven_<version>_<arch>.deb; the build's output is in
# OUT_DIR/build.log and shown only when the build fails. The copy holds
# the files git knows, plus new ones it does not ignore (so uncommitted
# work is packaged too); outside a git checkout, the whole tree without
# build directories.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "${1:-build-deb}" && cd "${1:-build-deb}" && pwd)
cd "$ROOT"

version=$(dpkg-parsechangelog -SVersion)
src="$OUT/talven-$version"
rm -rf "$src" "$OUT"/talven_* "$OUT"/talven-dbgsym_*
mkdir -p "$src"

if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude='./.git' -cf - . | tar -xf - -C "$src"
fi

echo "building the Debian package in $src (log: $OUT/build.log)"
cd "$src"
DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
  "$ROOT/scripts/quietly.sh" "$OUT/build.log" dpkg-buildpackage -us -uc -b
ls "$OUT"/talven_"$version"_*.deb
