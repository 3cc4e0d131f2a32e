#!/usr/bin/env bash
# Runs a command with its output going to a log file, and shows that log
# only when the command fails, so a build says nothing unless something is
# wrong.
#
#   scripts/quietly.sh LOG COMMAND [ARG...]
set -uo pipefail
log=${1:?usage: scripts/quietly.sh LOG COMMAND...}
shift
mkdir -p "$(dirname "$log")"
if "$@" >"$log" 2>&1; then
  exit 0
else
  status=$?
  cat "$log" >&2
  echo "failed (status $status): $* (output above, kept in $log)" >&2
  exit "$status"
fi
