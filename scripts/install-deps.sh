#!/usr/bin/env bash
# Installs the Debian packages a make target needs, and nothing more.
#
#   install-deps.sh [TARGET...]     TARGET: base (the default), fuzz,
#                                   sanitize, bench, deb
#
#   base       building the tool, `make demo`, `make test`, `make install`
#   fuzz       base + clang 14, its sanitizer runtime and llvm tools
#   sanitize   the same as fuzz
#   bench      base + Google Benchmark and the baselines it measures against
#   deb        base + what builds and checks the Debian package
#   ansible    deb + Ansible, for the role's end-to-end check
#
# Idempotent: when everything asked for is present it only checks and
# returns; otherwise it refreshes the package lists and installs the missing
# packages.
set -euo pipefail

# The build itself: compiler, CMake, the libraries the tool links. The
# unit tests need GoogleTest; the end-to-end tests, the demo and the test
# server need Python with pytest and cryptography.
BASE_PACKAGES=(
  build-essential cmake pkg-config g++ make
  libcurl4-openssl-dev libssl-dev openssl
  libfyaml-dev nlohmann-json3-dev
  libsimdjson-dev  # the JSON fast path
  libgtest-dev
  python3 python3-pytest python3-cryptography
  python3-yaml python3-jinja2  # the examples' check renders the role's template
)

# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (about 300 MB).
CLANG_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

# Benchmarks: Google Benchmark, the baselines (curl, cat) and GNU time for
# checking a measurement by hand.
BENCH_PACKAGES=(libbenchmark-dev curl coreutils time valgrind)

# The package build (debhelper, dpkg-buildpackage under fakeroot) and its
# checks: lintian, the man page linter, systemd-analyze for the units.
DEB_PACKAGES=(debhelper dpkg-dev fakeroot lintian mandoc systemd)

# The role's check (tests/package/check-ansible.sh): Debian's ansible-core
# applies dist/ansible/ to this machine against the reference server.
ANSIBLE_PACKAGES=(ansible-core)

PACKAGES=("${BASE_PACKAGES[@]}")
for target in "${@:-base}"; do
  case "$target" in
    base) ;;
    fuzz | sanitize) PACKAGES+=("${CLANG_PACKAGES[@]}") ;;
    bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    deb) PACKAGES+=("${DEB_PACKAGES[@]}") ;;
    ansible) PACKAGES+=("${DEB_PACKAGES[@]}" "${ANSIBLE_PACKAGES[@]}") ;;
    *) echo "usage: $0 [base|fuzz|sanitize|bench|deb|ansible]..." >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
