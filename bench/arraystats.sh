#!/usr/bin/env bash
# Speed and memory of arraystats on random integers, one per line, from a
# file and through `cat FILE |`, beside the floor of reading the same
# bytes once (`wc -l`), the floor of reading them through a pipe
# (bench/pipe_floor.cc: `cat FILE | pipe_floor`, which enlarges the pipe
# to 1 MiB as arraystats does and only reads), a straightforward `std::cin >> data[i]` build of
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
# Every run's answer is checked: wc -l must count the file's lines, and
# every other command must give the minimum, maximum and sum that the
# script knows from generating the numbers.  A row whose command failed
# or answered wrongly on any run shows no figures: it says that it failed,
# and why.
#
# Rows:
# - N elements, the file holding exactly N: the reference is `wc -l` on
#   the same file.  The slow programs sit out 100M.  "tiny" is the five
#   elements 3 -1 4 1 5, one a line, where starting the process is all
#   the work.
# - "joined": the 10M elements with no blank between them, each but the
#   first signed (+5-3+7...), from a file and through a pipe: the
#   reference is arraystats on the same numbers one per line.
# - "N of M": a count of N in front of M elements (M > N), from a file and
#   through a pipe: the reference is arraystats on the file holding
#   exactly N, for the work must follow the count, not the file.
# - "pipe floor": each N through a pipe, arraystats (and the other build)
#   beside pipe_floor on the same pipe: the reference is pipe_floor.
# - "idle": 100M from the file after the machine has been idle for 6 s,
#   arraystats and `wc -l` alike, where memory the kernel has to find and
#   zero costs most.
# Usage: bench/arraystats.sh [rounds] [other-arraystats]
#   Builds into build-bench/ first (a release build of its own, which
#   leaves build/ as it is), and needs about 4 GB in $TMPDIR.
#   BENCH_MAX_ELEMENTS=N leaves out every row whose input holds more than
#   N elements (for "N of M", M), and the files only they need; a quick
#   check of the script itself: BENCH_MAX_ELEMENTS=100000 bench/arraystats.sh 1
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
other=${2:-}
max_elements=${BENCH_MAX_ELEMENTS:-100000000}
fits() { [ "$1" -le "$max_elements" ]; }

cmake -B build-bench -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target arraystats arraystats_cin_baseline time_run pipe_floor >/dev/null
tool=$PWD/build-bench/arraystats/arraystats
baseline=$PWD/build-bench/arraystats/arraystats_cin_baseline
time_run=$PWD/build-bench/arraystats/time_run
pipe_floor=$PWD/build-bench/arraystats/pipe_floor

# The machine's processors, and apart those this run may use (fewer
# under taskset or a container's CPU set); the commit, and whether the
# tree measured differs from it.
echo "processor: $(lscpu | sed -n 's/^Model name: *//p') (lscpu);" \
    "$(nproc --all) CPUs in the machine, $(nproc) of them for this run (nproc --all, nproc);" \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git rev-parse --git-dir >/dev/null 2>&1 && ! git diff --quiet HEAD -- && echo ' with changes')"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What each input file must give: "MIN MAX SUM" of the elements its count
# asks for (stats), and its number of lines (lines).
declare -A stats lines bytes

# The count on the first line, then one random 32-bit integer per line;
# 100M repeats the 10M elements ten times.  awk's sums are exact: they
# are whole numbers far below 2^53.  For 10M, the figures of the first
# half too, which 75M of the 100M take after seven whole copies.
for n in 1 1000 100000 10000000; do
    fits "$n" || continue
    awk -v n="$n" -v half="$work/$n.half" 'BEGIN { srand(n); print n
        for (i = 0; i < n; i++) {
            v = int(rand() * 4294967296) - 2147483648
            printf "%d\n", v
            if (i == 0 || v < min) min = v
            if (i == 0 || v > max) max = v
            sum += v
            if (i + 1 == n / 2) printf "%d %d %.0f\n", min, max, sum >half
        }
        printf "%d %d %.0f\n", min, max, sum >"/dev/stderr" }' >"$work/$n.txt" 2>"$work/$n.stats"
    stats[$n]=$(cat "$work/$n.stats")
    lines[$n]=$((n + 1))
    bytes[$n]=$(stat -c %s "$work/$n.txt")
done
if fits 100000000; then
    { echo 100000000; for _ in 1 2 3 4 5 6 7 8 9 10; do tail -n +2 "$work/10000000.txt"; done; } >"$work/100000000.txt"
    read -r min max sum <<<"${stats[10000000]}"
    stats[100000000]="$min $max $((10 * sum))"
    lines[100000000]=100000001
    bytes[100000000]=$(stat -c %s "$work/100000000.txt")
    # More elements than the count, and files holding exactly the count.
    { echo 20000000; tail -n +2 "$work/100000000.txt"; } >"$work/20000000of100000000.txt"
    { echo 75000000; tail -n +2 "$work/100000000.txt"; } >"$work/75000000of100000000.txt"
    head -n 20000001 "$work/20000000of100000000.txt" >"$work/20000000.txt"
    head -n 75000001 "$work/75000000of100000000.txt" >"$work/75000000.txt"
    read -r half_min half_max half_sum <"$work/10000000.half"
    stats[20000000]="$min $max $((2 * sum))"
    stats[75000000]="$((half_min < min ? half_min : min)) $((half_max > max ? half_max : max)) $((7 * sum + half_sum))"
    stats[20000000of100000000]=${stats[20000000]}
    stats[75000000of100000000]=${stats[75000000]}
fi
ones() { awk -v count="$1" -v n="$2" 'BEGIN { print count; for (i = 0; i < n; i++) print 1 }'; }
if fits 40000000; then
    ones 8000000 40000000 >"$work/8000000of40000000.txt"
    ones 8000000 8000000 >"$work/8000000ones.txt"
    stats[8000000of40000000]="1 1 8000000"
    stats[8000000ones]="1 1 8000000"
fi
printf '5\n3\n-1\n4\n1\n5\n' >"$work/tiny.txt"
stats[tiny]="-1 5 12"
lines[tiny]=6
bytes[tiny]=$(stat -c %s "$work/tiny.txt")
if fits 10000000; then
    awk 'NR == 1 { print; next } { printf "%s%d", (NR > 2 && $1 >= 0) ? "+" : "", $1 } END { print "" }' \
        "$work/10000000.txt" >"$work/joined.txt"
    stats[joined]=${stats[10000000]}
fi

awk_stats='NR == 1 { next } NR == 2 || $1 < min { min = $1 } NR == 2 || $1 > max { max = $1 } { sum += $1 }
    END { printf "Min: %d\nMax: %d\nSum: %.0f\nAverage: %g\n", min, max, sum, sum / (NR - 1) }'
# How each command answers: lines (wc -l), bytes (pipe_floor), tool (the Min:, Max: and Sum:
# lines of arraystats, which the awk program copies) or datamash (one line
# of fields; whole numbers printed whole, the sum exact).
names=("wc -l" arraystats "pipe floor")
commands=("wc -l" "$tool" "$pipe_floor")
kinds=(lines tool bytes)
if [ -n "$other" ]; then
    names+=("other")
    commands+=("$(realpath "$other")")
    kinds+=(tool)
fi
names+=(cin-baseline awk)
commands+=("$baseline" "awk '$awk_stats'")
kinds+=(tool tool)
if command -v datamash >/dev/null; then
    names+=(datamash)
    commands+=("datamash --format %.0f --header-in min 1 max 1 sum 1 mean 1")
    kinds+=(datamash)
fi
slow() { [ "$1" = cin-baseline ] || [ "$1" = awk ] || [ "$1" = datamash ]; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# answer KIND OUTPUT: what a command of that kind wrote in OUTPUT, in the
# form of stats (or lines) above.
answer() {
    case $1 in
    lines | bytes) tr -d ' ' <"$2" ;;
    tool) sed -n 's/^Min: //p; s/^Max: //p; s/^Sum: //p' "$2" | paste -sd ' ' ;;
    datamash) awk -F '\t' 'NR == 1 { print $1, $2, $3 }' "$2" ;;
    esac
}

declare -A times mems failures
# measure KEY HOW FILE INDEX: one timed run of command INDEX on the input
# named FILE (a key of stats), its figures added to KEY when it succeeded
# and answered right, else KEY marked failed, with why, and not run again.
measure() {
    local key=$1 how=$2 file=$3 i=$4 figures status=0 want got
    [ -z "${failures[$key]:-}" ] || return 0
    local -a argv
    eval "argv=(${commands[$i]})"
    figures=$("$time_run" "$how" "$work/$file.txt" "$work/out" "${argv[@]}" 2>"$work/err") || status=$?
    if ((status != 0)); then
        if [ -s "$work/err" ]; then
            failures[$key]="exit status not 0; stderr ($(wc -l <"$work/err") lines) begins: $(head -n 1 "$work/err")"
        else
            failures[$key]="exit status not 0, nothing on stderr"
        fi
        return 0
    fi
    case ${kinds[$i]} in
    lines) want=${lines[$file]} ;;
    bytes) want=${bytes[$file]} ;;
    *) want=${stats[$file]} ;;
    esac
    got=$(answer "${kinds[$i]}" "$work/out")
    if [ "$got" != "$want" ]; then
        failures[$key]="answered '$got' where the input gives '$want'"
        return 0
    fi
    times[$key]+="${figures% *} "
    mems[$key]+="${figures#* } "
}

# rotate N ROUNDS INDEX...: ROUNDS rounds of the commands named by the
# indices on input N, each round starting with the next of them: a
# process that follows a large one finds memory freed a moment ago, and
# runs faster.
rotate() {
    local n=$1 n_rounds=$2 r j i how
    shift 2
    local -a set=("$@")
    for ((r = 0; r < n_rounds; r++)); do
        for ((j = 0; j < ${#set[@]}; j++)); do
            i=${set[$(((j + r) % ${#set[@]}))]}
            for how in file pipe; do
                measure "$n,$i,$how" "$how" "$n" "$i"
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
sizes=(tiny)
for n in 1 1000 100000 10000000 100000000; do
    if fits "$n"; then sizes+=("$n"); fi
done
for n in "${sizes[@]}"; do
    file=$work/$n.txt
    echo "input: $n integers, $(($(stat -c %s "$file") / 1000)) kB" >&2
    n_rounds=$rounds
    if [ "$n" = tiny ] || [ "$n" -le 100000 ]; then n_rounds=$((rounds * 10)); fi
    rotate "$n" "$n_rounds" "${fast[@]}"
    if [ "$n" != 100000000 ]; then rotate "$n" "$n_rounds" "${slow_ones[@]}"; fi
done

if fits 10000000; then
    echo "input: 10000000 integers joined by signs" >&2
    for ((r = 0; r < rounds; r++)); do
        for how in file pipe; do
            measure "joined,blanks,$how" "$how" 10000000 1
            measure "joined,$how" "$how" joined 1
        done
    done
fi

more=() exact=()
if fits 40000000; then more+=(8000000of40000000) exact+=(8000000ones); fi
if fits 100000000; then more+=(20000000of100000000 75000000of100000000) exact+=(20000000 75000000); fi
for j in "${!more[@]}"; do
    echo "input: ${more[$j]}" >&2
    for ((r = 0; r < rounds; r++)); do
        measure "${more[$j]},exact" file "${exact[$j]}" 1
        for how in file pipe; do
            measure "${more[$j]},$how" "$how" "${more[$j]}" 1
        done
    done
done

if fits 100000000; then
    echo "input: 100000000 after 6 s idle" >&2
    for ((r = 0; r < rounds; r++)); do
        for i in 0 1; do
            sleep 6
            measure "idle,$i" file 100000000 "$i"
        done
    done
fi

row() {  # NAME HOW ELEMENTS KEY REFERENCE-KEY BUDGET-ELEMENTS
    local t f m
    if [ -n "${failures[$4]:-}" ]; then
        printf '%-12s %-5s %20s  failed: %s\n' "$1" "$2" "$3" "${failures[$4]}"
        return
    fi
    t=$(tr ' ' '\n' <<<"${times[$4]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${mems[$4]}" | grep . | median)
    if [ -n "${failures[$5]:-}" ]; then
        f=""  # the reference failed: no ratio
    else
        f=$(tr ' ' '\n' <<<"${times[$5]}" | grep . | median)
    fi
    awk -v name="$1" -v how="$2" -v n="$3" -v t="$t" -v f="$f" -v m="$m" -v b="$6" 'BEGIN {
        ratio = f == "" ? sprintf("%7s", "-") : sprintf("%7.2f", t / f)
        printf "%-12s %-5s %20s %9.3f %s %9.1f %11.1f\n", name, how, n, t, ratio, m / 1024, (4 * b) / 1048576 + 16 }'
}

echo
echo "x ref: the ratio to wc -l on the same file; for 'N of M', to arraystats on a file of exactly N;"
echo "for 'joined', to arraystats on the same numbers one per line, read the same way."
printf '%-12s %-5s %20s %9s %7s %9s %11s\n' program input elements "median s" "x ref" "peak MiB" "budget MiB"
for n in "${sizes[@]}"; do
    for i in "${!names[@]}"; do
        for how in file pipe; do
            [ -n "${times[$n,$i,$how]:-}${failures[$n,$i,$how]:-}" ] || continue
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
if fits 10000000; then
    for how in file pipe; do
        row arraystats "$how" "10000000 joined" "joined,$how" "joined,blanks,$how" 10000000
    done
fi
if fits 100000000; then
    row "wc -l" idle 100000000 "idle,0" "idle,0" 100000000
    row arraystats idle 100000000 "idle,1" "idle,0" 100000000
fi
echo
echo "x ref: the ratio to pipe floor on the same pipe (cat FILE | pipe_floor)."
for n in "${sizes[@]}"; do
    row arraystats pipe "$n" "$n,1,pipe" "$n,2,pipe" "${n/tiny/5}"
    if [ -n "$other" ]; then row other pipe "$n" "$n,3,pipe" "$n,2,pipe" "${n/tiny/5}"; fi
done
