#!/usr/bin/env bash
# Median wall time and peak memory of joinorder for 8 tables and for
# 3 tables, measured alternately in one run and printed side by side;
# then the count 3 behind ten million blanks, from a file and through
# `cat FILE |`, beside `wc -l` reading the same bytes the same way.
# Usage: bench/joinorder.sh [runs]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-51}

cmake -B build -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target joinorder time_run >/dev/null
tool=build/joinorder/joinorder
time_run=build/arraystats/time_run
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

# Each command a process of its own, timed by time_run with no shell
# inside the timed span; the two take turns.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "%100s", ""; print "3" }' >"$work/blanks.txt"
declare -A behind
for ((i = 0; i < 11; i++)); do
    for how in file pipe; do
        for name in joinorder "wc -l"; do
            if [ "$name" = joinorder ]; then argv=("$tool"); else argv=(wc -l); fi
            figures=$("$time_run" "$how" "$work/blanks.txt" "$work/out" "${argv[@]}")
            behind[$name,$how]+="${figures% *} "
        done
    done
done
echo
printf '%-10s %-5s %28s %9s %9s\n' program input "" "median s" "x wc -l"
for how in file pipe; do
    w=$(tr ' ' '\n' <<<"${behind[wc -l,$how]}" | grep . | median)
    for name in joinorder "wc -l"; do
        t=$(tr ' ' '\n' <<<"${behind[$name,$how]}" | grep . | median)
        awk -v name="$name" -v how="$how" -v t="$t" -v w="$w" 'BEGIN {
            printf "%-10s %-5s %28s %9.3f %9.2f\n", name, how, "3 behind 10,000,000 blanks", t, t / w }'
    done
done
