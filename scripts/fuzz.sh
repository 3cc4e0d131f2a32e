#!/usr/bin/env bash
# Runs every fuzz target of a TALVEN_FUZZ build for a bounded time and
# reports executions and findings per target. Fails when any target finds a
# crash, a leak, a timeout or an out-of-memory input.
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
#
# The fuzzers grow their corpus in a temporary directory, reading the seeds
# in tests/fuzz/corpus/<target>/ without writing there. Inputs that fail are
# kept in BUILD_DIR/fuzz-findings/<target>/, with the fuzzer's log beside
# them in BUILD_DIR/fuzz-logs/; a fixed finding's input belongs in the
# target's corpus directory, where every later run replays it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS]}")
SECONDS_EACH=${2:-60}
TARGETS=(config_read config_roundtrip envelope domain_data cert_info base64 rsa_key cert_payload
         json_diff)

WORK=$(mktemp -d /tmp/talven-fuzz.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
LOGS="$BUILD/fuzz-logs"
FINDINGS="$BUILD/fuzz-findings"
mkdir -p "$LOGS"

dict_for() {
  case "$1" in
    config_read) echo "$ROOT/tests/fuzz/dict/yaml.dict" ;;
    envelope | domain_data | cert_info | json_diff) echo "$ROOT/tests/fuzz/dict/json.dict" ;;
  esac
}

# Seed directories beyond the target's own.
extra_corpora() {
  case "$1" in
    json_diff) echo envelope domain_data cert_info ;;
  esac
}

# Every sanitizer finding ends the fuzzer's run as a crash it records.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
printf '%-18s %12s %9s  %s\n' target executions findings "(${SECONDS_EACH} s each)"
for t in "${TARGETS[@]}"; do
  bin="$BUILD/tests/fuzz/fuzz_$t"
  log="$LOGS/$t.log"
  rm -rf "${FINDINGS:?}/$t"
  mkdir -p "$WORK/$t" "$FINDINGS/$t"
  args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048
        -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$FINDINGS/$t/")
  dict=$(dict_for "$t")
  if [ -n "$dict" ]; then args+=(-dict="$dict"); fi

  seeds=("$ROOT/tests/fuzz/corpus/$t")
  for extra in $(extra_corpora "$t"); do seeds+=("$ROOT/tests/fuzz/corpus/$extra"); done

  rc=0
  "$bin" "${args[@]}" "$WORK/$t" "${seeds[@]}" >"$log" 2>&1 || rc=$?

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$FINDINGS/$t" -type f | wc -l)
  printf '%-18s %12s %9s\n' "$t" "${execs:-?}" "$found"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed+=("$t")
    echo "---- $t: exit status $rc; last lines of $log:"
    tail -n 40 "$log"
    find "$FINDINGS/$t" -type f -printf '  finding: %p\n'
    echo "----"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
