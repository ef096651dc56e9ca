#!/usr/bin/env bash
# Runs the suite of a sanitizer build (folder $1, $2 jobs; further arguments go
# to ctest, e.g. -R to run a part of it). Every sanitizer
# finding stops its process with the exit status 86, which no test expects of
# the program (it ends with 0 to 3, or 128 + a signal), so a finding in a child
# process fails the test that runs it. The output of every test is kept in a log as well, and
# any sanitizer report in it fails the run, also where a test passed.
set -uo pipefail
build="$1"
jobs="${2:-2}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:exitcode=86"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86"
log="$(cd "$build" && pwd)/sanitized-ctest.log"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --output-log "$log" "${@:3}") || status=1
if grep -E "runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer" "$log"; then
  echo "Sanitizer reports found in $log"
  status=1
fi
exit "$status"
