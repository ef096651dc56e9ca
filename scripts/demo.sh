#!/usr/bin/env bash
# Runs the shipped example end to end and shows the listing. The program is
# $1/veltrum (default build/veltrum); the run's files go to DEMO_OUT (default
# demo-out in the source tree).
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) prog="$build/veltrum" ;; *) prog="$root/$build/veltrum" ;; esac
out=${DEMO_OUT:-"$root/demo-out"}
mkdir -p "$out"
cp "$root/examples/demo.inp" "$root/examples/demo.dat" "$out/"
cd "$out"
status=0
"$prog" IN=demo.inp OUT=demo.out LEN=2000000 || status=$?
shown=${out#"$root/"}  # inside the source tree: relative to it
echo "----- listing: $shown/demo.out -----"
cat demo.out
if [ "$status" -ne 0 ]; then
  echo "demo: the run ended with exit status $status; see $shown/demo.out" >&2
  exit "$status"
fi
echo "demo: the run wrote $shown/demo.out (the listing) and $shown/demo.html (the outcome report)"
