#!/usr/bin/env bash
# Speed and memory of arraystats on random integers, one per line, from a
# file and through `cat FILE |`, beside the floor of reading the same
# bytes once (`wc -l`), a straightforward `std::cin >> data[i]` build of
# the same tool, awk, GNU datamash when installed, and optionally another
# arraystats binary (an older build, say).
#
# Every command is timed as a process of its own by bench/time_run.cc: no
# shell and no timing program inside the timed span, whose fixed costs
# would be added to both sides of a ratio and flatter it.  The fast
# commands (wc -l and arraystats builds) take turns on every round, each
# round starting with the next of them, so that they see the same machine
# load and follow each other alike; the slow ones (the cin baseline, awk,
# datamash) do the same after them.  Each figure is the median over the
# rounds (ten times as many for inputs of
# up to 100000): wall seconds, the ratio to the reference, and peak
# resident memory beside the budget of 4 bytes an element plus 16 MiB.
#
# Rows:
# - N elements, the file holding exactly N: the reference is `wc -l` on
#   the same file.  The slow programs sit out 100M.  "tiny" is the five
#   elements 3 -1 4 1 5, where starting the process is all the work.
# - "joined": the 10M elements with no blank between them, each but the
#   first signed (+5-3+7...), from a file and through a pipe: the
#   reference is arraystats on the same numbers one per line.
# - "N of M": a count of N in front of M elements (M > N), from a file and
#   through a pipe: the reference is arraystats on the file holding
#   exactly N, for the work must follow the count, not the file.
# - "idle": 100M from the file after the machine has been idle for 6 s,
#   arraystats and `wc -l` alike, where memory the kernel has to find and
#   zero costs most.
# Usage: bench/arraystats.sh [rounds] [other-arraystats]
#   (builds into build/ first; needs about 4 GB in $TMPDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
other=${2:-}

cmake -B build -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j2 --target arraystats arraystats_cin_baseline time_run >/dev/null
tool=$PWD/build/arraystats/arraystats
baseline=$PWD/build/arraystats/arraystats_cin_baseline
time_run=$PWD/build/arraystats/time_run

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The count on the first line, then one random 32-bit integer per line;
# 100M repeats the 10M elements ten times.
for n in 1 1000 100000 10000000; do
    awk -v n="$n" 'BEGIN { srand(n); print n
        for (i = 0; i < n; i++) printf "%d\n", int(rand() * 4294967296) - 2147483648 }' >"$work/$n.txt"
done
{ echo 100000000; for _ in 1 2 3 4 5 6 7 8 9 10; do tail -n +2 "$work/10000000.txt"; done; } >"$work/100000000.txt"
# More elements than the count, and files holding exactly the count.
{ echo 20000000; tail -n +2 "$work/100000000.txt"; } >"$work/20000000of100000000.txt"
{ echo 75000000; tail -n +2 "$work/100000000.txt"; } >"$work/75000000of100000000.txt"
head -n 20000001 "$work/20000000of100000000.txt" >"$work/20000000.txt"
head -n 75000001 "$work/75000000of100000000.txt" >"$work/75000000.txt"
ones() { awk -v count="$1" -v n="$2" 'BEGIN { print count; for (i = 0; i < n; i++) print 1 }'; }
ones 8000000 40000000 >"$work/8000000of40000000.txt"
ones 8000000 8000000 >"$work/8000000ones.txt"
printf '5\n3 -1 4 1 5\n' >"$work/tiny.txt"
awk 'NR == 1 { print; next } { printf "%s%d", (NR > 2 && $1 >= 0) ? "+" : "", $1 } END { print "" }' \
    "$work/10000000.txt" >"$work/joined.txt"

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
# measure KEY HOW FILE COMMAND: one timed run, its figures added to KEY.
measure() {
    local key=$1 how=$2 file=$3 command=$4 figures
    local -a argv
    eval "argv=($command)"
    figures=$("$time_run" "$how" "$file" "$work/out" "${argv[@]}") || true
    times[$key]+="${figures% *} "
    mems[$key]+="${figures#* } "
}

# rotate N FILE ROUNDS INDEX...: ROUNDS rounds of the commands named by
# the indices, each round starting with the next of them: a process that
# follows a large one finds memory freed a moment ago, and runs faster.
rotate() {
    local n=$1 file=$2 n_rounds=$3 r j i how
    shift 3
    local -a set=("$@")
    for ((r = 0; r < n_rounds; r++)); do
        for ((j = 0; j < ${#set[@]}; j++)); do
            i=${set[$(((j + r) % ${#set[@]}))]}
            for how in file pipe; do
                measure "$n,$i,$how" "$how" "$file" "${commands[$i]}"
            done
        done
    done
}

# The fast commands take turns among themselves, and the slow ones after
# them: seconds of a slow program between two fast ones would leave the
# memory the fast ones take as cold as after an idle pause, which the
# idle row measures on its own.
fast=() slow_ones=()
for i in "${!names[@]}"; do
    if slow "${names[$i]}"; then slow_ones+=("$i"); else fast+=("$i"); fi
done
for n in tiny 1 1000 100000 10000000 100000000; do
    file=$work/$n.txt
    echo "input: $n integers, $(($(stat -c %s "$file") / 1000)) kB" >&2
    n_rounds=$rounds
    if [ "$n" = tiny ] || [ "$n" -le 100000 ]; then n_rounds=$((rounds * 10)); fi
    rotate "$n" "$file" "$n_rounds" "${fast[@]}"
    if [ "$n" != 100000000 ]; then rotate "$n" "$file" "$n_rounds" "${slow_ones[@]}"; fi
done

echo "input: 10000000 integers joined by signs" >&2
for ((r = 0; r < rounds; r++)); do
    for how in file pipe; do
        measure "joined,blanks,$how" "$how" "$work/10000000.txt" "$tool"
        measure "joined,$how" "$how" "$work/joined.txt" "$tool"
    done
done

more=(8000000of40000000 20000000of100000000 75000000of100000000)
exact=(8000000ones 20000000 75000000)
for j in "${!more[@]}"; do
    echo "input: ${more[$j]}" >&2
    for ((r = 0; r < rounds; r++)); do
        measure "${more[$j]},exact" file "$work/${exact[$j]}.txt" "$tool"
        for how in file pipe; do
            measure "${more[$j]},$how" "$how" "$work/${more[$j]}.txt" "$tool"
        done
    done
done

echo "input: 100000000 after 6 s idle" >&2
for ((r = 0; r < rounds; r++)); do
    for i in 0 1; do
        sleep 6
        measure "idle,$i" file "$work/100000000.txt" "${commands[$i]}"
    done
done

row() {  # NAME HOW ELEMENTS KEY REFERENCE-KEY BUDGET-ELEMENTS
    local t f m
    t=$(tr ' ' '\n' <<<"${times[$4]}" | grep . | median)
    f=$(tr ' ' '\n' <<<"${times[$5]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${mems[$4]}" | grep . | median)
    awk -v name="$1" -v how="$2" -v n="$3" -v t="$t" -v f="$f" -v m="$m" -v b="$6" 'BEGIN {
        printf "%-12s %-5s %20s %9.3f %7.2f %9.1f %11.1f\n", name, how, n, t, t / f, m / 1024, (4 * b) / 1048576 + 16 }'
}

echo
echo "x ref: the ratio to wc -l on the same file; for 'N of M', to arraystats on a file of exactly N;"
echo "for 'joined', to arraystats on the same numbers one per line, read the same way."
printf '%-12s %-5s %20s %9s %7s %9s %11s\n' program input elements "median s" "x ref" "peak MiB" "budget MiB"
for n in tiny 1 1000 100000 10000000 100000000; do
    for i in "${!names[@]}"; do
        for how in file pipe; do
            [ -n "${times[$n,$i,$how]:-}" ] || continue
            row "${names[$i]}" "$how" "$n" "$n,$i,$how" "$n,0,file" "${n/tiny/5}"
        done
    done
done
for j in "${!more[@]}"; do
    count=${more[$j]%%of*}
    row arraystats exact "$count" "${more[$j]},exact" "${more[$j]},exact" "$count"
    for how in file pipe; do
        row arraystats "$how" "${count} of ${more[$j]#*of}" "${more[$j]},$how" "${more[$j]},exact" "$count"
    done
done
for how in file pipe; do
    row arraystats "$how" "10000000 joined" "joined,$how" "joined,blanks,$how" 10000000
done
row "wc -l" idle 100000000 "idle,0" "idle,0" 100000000
row arraystats idle 100000000 "idle,1" "idle,0" 100000000
