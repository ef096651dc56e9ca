#!/usr/bin/env bash
# Runs the shipped example end to end and shows the listing.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo-out"
mkdir -p "$out"
cp "$root/examples/demo.inp" "$root/examples/demo.dat" "$out/"
cd "$out"
"$root/$build/veltrum" IN=demo.inp OUT=demo.out LEN=2000000
echo "----- listing: demo-out/demo.out -----"
cat demo.out
