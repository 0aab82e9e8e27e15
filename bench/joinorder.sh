#!/usr/bin/env bash
# Median wall time and peak memory of joinorder for 8 tables and for
# 3 tables, measured alternately in one run and printed side by side.
# Usage: bench/joinorder.sh [runs]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-51}

cmake -B build -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target joinorder >/dev/null
tool=build/joinorder/joinorder
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times mems
for ((i = 0; i < runs; i++)); do
    for n in 8 3; do
        start=$EPOCHREALTIME
        "$tool" <<<"$n" >/dev/null
        end=$EPOCHREALTIME
        times[$n]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }') "
        mems[$n]+="$(/usr/bin/time -f %M "$tool" <<<"$n" 2>&1 >/dev/null) "
    done
done

printf '%-8s %8s %18s %16s\n' tables runs "median time (ms)" "peak RSS (KiB)"
for n in 8 3; do
    t=$(tr ' ' '\n' <<<"${times[$n]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${mems[$n]}" | grep . | median)
    printf '%-8s %8d %18s %16s\n' "$n" "$runs" "$t" "$m"
done
