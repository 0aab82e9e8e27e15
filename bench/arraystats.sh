#!/usr/bin/env bash
# Speed and memory of arraystats on random integers, one per line, from a
# file and through `cat FILE |`, beside the floor of reading the same
# bytes once (`wc -l`), a straightforward `std::cin >> data[i]` build of
# the same tool, awk, GNU datamash when installed, and optionally another
# arraystats binary (an older build, say).  The commands take turns on
# every round, so that they see the same machine load; each figure is the
# median over the rounds (ten times as many for inputs of up to 100000):
# wall seconds, the ratio to `wc -l` on the file, and peak resident memory
# beside the budget of 4 bytes an element plus 16 MiB.  The slow programs
# sit out the largest input.
# Usage: bench/arraystats.sh [rounds] [other-arraystats]
#   (builds into build/ first; needs about 2.5 GB in $TMPDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
other=${2:-}

cmake -B build -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target arraystats arraystats_cin_baseline >/dev/null
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
tool=$PWD/build/arraystats/arraystats
baseline=$PWD/build/arraystats/arraystats_cin_baseline

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(1 1000 100000 10000000 100000000)
# The count on the first line, then one random 32-bit integer per line;
# the largest input repeats the 10M one ten times.
for n in 1 1000 100000 10000000; do
    awk -v n="$n" 'BEGIN { srand(n); print n
        for (i = 0; i < n; i++) printf "%d\n", int(rand() * 4294967296) - 2147483648 }' >"$work/$n.txt"
done
{ echo 100000000; for _ in 1 2 3 4 5 6 7 8 9 10; do tail -n +2 "$work/10000000.txt"; done; } >"$work/100000000.txt"

awk_stats='NR == 1 { next } NR == 2 || $1 < min { min = $1 } NR == 2 || $1 > max { max = $1 } { sum += $1 }
    END { printf "Min: %d\nMax: %d\nSum: %.0f\nAverage: %g\n", min, max, sum, sum / (NR - 1) }'
names=("wc -l" arraystats)
commands=("wc -l" "$tool")
if [ -n "$other" ]; then
    names+=("other")
    commands+=("$(realpath "$other")")
fi
names+=(cin-baseline awk)
commands+=("$baseline" "awk '$awk_stats'")
if command -v datamash >/dev/null; then
    names+=(datamash)
    commands+=("datamash --header-in min 1 max 1 sum 1 mean 1")
fi
slow() { [ "$1" = cin-baseline ] || [ "$1" = awk ] || [ "$1" = datamash ]; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times mems
for n in "${sizes[@]}"; do
    file=$work/$n.txt
    echo "input: $n integers, $(($(stat -c %s "$file") / 1000)) kB" >&2
    # Small inputs take milliseconds, within the noise of a shared
    # machine: they get ten times the rounds.
    n_rounds=$rounds
    if [ "$n" -le 100000 ]; then n_rounds=$((rounds * 10)); fi
    for ((r = 0; r < n_rounds; r++)); do
        for i in "${!names[@]}"; do
            if [ "$n" -ge 100000000 ] && slow "${names[$i]}"; then continue; fi
            for how in file pipe; do
                if [ $how = file ]; then
                    script="exec ${commands[$i]} <'$file'"
                else
                    script="cat '$file' | ${commands[$i]}"
                fi
                start=$EPOCHREALTIME
                /usr/bin/time -f %M -o "$work/mem" bash -c "$script" >"$work/out.$i.$how"
                end=$EPOCHREALTIME
                times[$n,$i,$how]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }') "
                mems[$n,$i,$how]+="$(tail -n 1 "$work/mem") "
            done
        done
    done
    # Every arraystats run must have printed the same four lines.
    for out in "$work/out.1.pipe" ${other:+"$work/out.2.file" "$work/out.2.pipe"}; do
        cmp -s "$out" "$work/out.1.file" || echo "warning: ${out##*/} differs from arraystats on the file" >&2
    done
done

echo
printf '%-12s %-5s %10s %9s %11s %9s %11s\n' program input elements "median s" "x wc -l" "peak MiB" "budget MiB"
for n in "${sizes[@]}"; do
    floor=$(tr ' ' '\n' <<<"${times[$n,0,file]}" | grep . | median)
    for i in "${!names[@]}"; do
        for how in file pipe; do
            [ -n "${times[$n,$i,$how]:-}" ] || continue
            t=$(tr ' ' '\n' <<<"${times[$n,$i,$how]}" | grep . | median)
            m=$(tr ' ' '\n' <<<"${mems[$n,$i,$how]}" | grep . | median)
            awk -v name="${names[$i]}" -v how="$how" -v n="$n" -v t="$t" -v f="$floor" -v m="$m" 'BEGIN {
                printf "%-12s %-5s %10d %9.3f %11.2f %9.1f %11.1f\n", name, how, n, t, t / f, m / 1024, (4 * n) / 1048576 + 16 }'
        done
    done
done
