#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and demo talven.
# `install-deps.sh bench` adds what `make bench` needs on top.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config g++ make
  libcurl4-openssl-dev libssl-dev openssl
  libfyaml-dev nlohmann-json3-dev libsimdjson-dev
  libgtest-dev
  clang-14 libclang-rt-14-dev llvm-14
  python3 python3-pytest python3-cryptography
)

# Benchmarks: Google Benchmark, the baselines (curl, cat) and GNU time for
# checking a measurement by hand.
BENCH_PACKAGES=(libbenchmark-dev curl coreutils time valgrind)

case "${1:-}" in
  "") ;;
  bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: $0 [bench]" >&2; exit 2 ;;
esac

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
