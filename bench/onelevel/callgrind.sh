#!/bin/bash
# Instructions of whole one-level L-BFGS-B runs on one thread (callgrind), for
# one or more builds of the program on the same files:
#   bench/onelevel/callgrind.sh FOLDER BIN [BIN ...]
# FOLDER receives the data (make_data.cpp, compiled here), the model files of
# this folder and, per build k (1, 2, ...), its listings and callgrind files
# in FOLDER/out_k. Prints one line per model and build: the instructions
# (Ir) of the whole run, LEN=100000000. MODELS (a list of names of this
# folder's model files, without .inp) picks some of the rows; all by default.
# Use taskset to keep it off cores that measure something else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
shift
mkdir -p "$dir"
g++ -std=c++20 -O2 -I"$here/.." "$here/make_data.cpp" -o "$dir/make_data"
"$dir/make_data" "$dir"
cp "$here"/*.inp "$dir"/
k=0
for bin in "$@"; do
  k=$((k + 1))
  mkdir -p "$dir/out_$k"
  for model in ${MODELS:-twopl_lbfgsb twopl80 twopl80b twopl320 twopl320b graded_lb twodim_lb threepl_lb threepl15 threepl61 threepl20_61 ramsay_lb twopl_em graded_em threepl61_em}; do
    (cd "$dir" && VELTRUM_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="out_$k/$model.cg" \
      "$bin" IN="$model.inp" OUT="out_$k/$model.out" LEN=100000000 >/dev/null 2>"out_$k/$model.vg")
    echo "$k $model $(grep -o 'Collected : [0-9]*' "$dir/out_$k/$model.vg" | grep -o '[0-9]*') $bin"
  done
done
