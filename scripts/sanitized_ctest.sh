#!/usr/bin/env bash
# Runs the suite of a sanitizer build (folder $1, $2 jobs). Sanitizer reports go
# to the console and to log files; any log file left fails the run, so that a
# finding in a child process counts even where a test ignores its exit status.
set -uo pipefail
build="$1"
jobs="${2:-2}"
logs="$(cd "$build" && pwd)/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1
if compgen -G "$logs/*" >/dev/null; then
  echo "Sanitizer reports:"
  cat "$logs"/*
  status=1
fi
exit "$status"
