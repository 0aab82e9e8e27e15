#!/usr/bin/env bash
# Speed and memory of arraystats on 1M and 10M random integers, beside a
# straightforward `std::cin >> data[i]` build of the same tool, awk, and
# GNU datamash when installed.  The programs take turns on each round so
# that they see the same machine load; the table gives median wall time,
# million integers per second, how many times faster arraystats is than
# each, and peak resident memory.
# Usage: bench/arraystats.sh [rounds]   (builds into build/ first)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

cmake -B build -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target arraystats arraystats_cin_baseline >/dev/null
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The count on the first line, then one random 32-bit integer per line.
for n in 1000000 10000000; do
    awk -v n="$n" 'BEGIN { srand(n); print n
        for (i = 0; i < n; i++) printf "%d\n", int(rand() * 4294967296) - 2147483648 }' >"$work/$n.txt"
done

names=(arraystats cin-baseline awk)
commands=(
    "build/arraystats/arraystats"
    "build/arraystats/arraystats_cin_baseline"
    "awk 'NR == 1 { next } NR == 2 || \$1 < min { min = \$1 } NR == 2 || \$1 > max { max = \$1 } { sum += \$1 }
         END { printf \"Min: %d\\nMax: %d\\nSum: %.0f\\nAverage: %g\\n\", min, max, sum, sum / (NR - 1) }'"
)
if command -v datamash >/dev/null; then
    names+=(datamash)
    commands+=("datamash --header-in min 1 max 1 sum 1 mean 1")
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times mems
for n in 1000000 10000000; do
    bytes=$(stat -c %s "$work/$n.txt")
    echo "input: $n integers, $((bytes / 1000000)) MB"
    for ((r = 0; r < rounds; r++)); do
        for i in "${!names[@]}"; do
            start=$EPOCHREALTIME
            /usr/bin/time -f %M -o "$work/mem" bash -c "${commands[$i]}" <"$work/$n.txt" >"$work/out.$i"
            end=$EPOCHREALTIME
            times[$n,$i]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') "
            mems[$n,$i]+="$(tail -n 1 "$work/mem") "
        done
    done
    # Every program must have computed the same minimum and maximum.
    for i in "${!names[@]}"; do
        grep -E '^(Min|Max)' "$work/out.0" | cut -d' ' -f2 >"$work/want"
        if [ "${names[$i]}" = datamash ]; then
            cut -f1,2 "$work/out.$i" | tr '\t' '\n' >"$work/got"
        else
            grep -E '^(Min|Max)' "$work/out.$i" | cut -d' ' -f2 >"$work/got"
        fi
        cmp -s "$work/want" "$work/got" || echo "warning: ${names[$i]} disagrees on min/max" >&2
    done
done

echo
printf '%-13s %10s %10s %10s %16s %12s\n' program elements "median s" "M int/s" "arraystats is" "peak RSS MiB"
for n in 1000000 10000000; do
    base=$(tr ' ' '\n' <<<"${times[$n,0]}" | grep . | median)
    for i in "${!names[@]}"; do
        t=$(tr ' ' '\n' <<<"${times[$n,$i]}" | grep . | median)
        m=$(tr ' ' '\n' <<<"${mems[$n,$i]}" | grep . | median)
        awk -v name="${names[$i]}" -v n="$n" -v t="$t" -v b="$base" -v m="$m" 'BEGIN {
            ratio = name == "arraystats" ? "-" : sprintf("%.1fx faster", t / b)
            printf "%-13s %10d %10.3f %10.1f %16s %12.1f\n", name, n, t, n / t / 1e6, ratio, m / 1024 }'
    done
done
