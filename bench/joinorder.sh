#!/usr/bin/env bash
# Median wall time and peak memory of joinorder for 8 tables and for
# 3 tables, measured alternately in one run and printed side by side;
# then the count 3 behind ten million blanks, from a file and through
# `cat FILE |`, beside `wc -l` reading the same bytes the same way.
#
# Every run's answer is checked: joinorder must print the cheapest cost
# of the cost model (16 for 8 tables, 5 for 3; joinorder(1)) and an order
# of all the tables that has that cost, and wc -l must count the one line.
# A row whose command failed or answered wrongly on any run shows no
# figures: it says that it failed, and why.
# Usage: bench/joinorder.sh [runs]
#   Builds into build-bench/ first (a release build of its own, which
#   leaves build/ as it is).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-51}

cmake -B build-bench -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target joinorder time_run >/dev/null
tool=$PWD/build-bench/joinorder/joinorder
time_run=$PWD/build-bench/arraystats/time_run
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

# The machine's processors, and apart those this run may use (fewer
# under taskset or a container's CPU set); the commit, and whether the
# tree measured differs from it.
echo "processor: $(lscpu | sed -n 's/^Model name: *//p') (lscpu);" \
    "$(nproc --all) CPUs in the machine, $(nproc) of them for this run (nproc --all, nproc);" \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git rev-parse --git-dir >/dev/null 2>&1 && ! git diff --quiet HEAD -- && echo ' with changes')"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The cheapest cost for each number of tables measured here.
declare -A cheapest=([8]=16 [3]=5)

# check_answer TABLES OUTPUT: prints why joinorder's OUTPUT for TABLES
# tables is wrong, or nothing: the cost must be the cheapest, and the
# order must hold every table once and cost what is printed
# (neighbours a, b cost (a + b) mod 10 + 1).
check_answer() {
    awk -v n="$1" -v want="${cheapest[$1]}" '
        /Best Cost: / { sub(/.*Best Cost: /, ""); cost = $0; got_cost = 1 }
        /^Join Order: / { sub(/^Join Order: /, ""); order = $0; got_order = 1 }
        END {
            if (!got_cost || !got_order) { print "no cost or no order printed"; exit }
            if (cost != want) { print "cost " cost ", not the cheapest, " want; exit }
            k = split(order, t, " ")
            if (k != n) { print "order \"" order "\" does not hold " n " tables"; exit }
            sum = 0
            for (i = 1; i <= k; i++) {
                if (t[i] !~ /^[0-9]+$/ || t[i] >= n || seen[t[i]]++) { print "order \"" order "\" is not one of the tables each once"; exit }
                if (i > 1) sum += (t[i - 1] + t[i]) % 10 + 1
            }
            if (sum != cost) print "order \"" order "\" costs " sum ", not " cost
        }' "$2"
}

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times mems failures
# fail KEY STATUS OUTPUT-CHECK: marks KEY failed when the run's status is
# not 0 (its standard error in $work/err) or the check printed something.
fail() {
    local key=$1 status=$2 wrong=$3
    if ((status != 0)); then
        if [ -s "$work/err" ]; then
            failures[$key]="exit status $status; stderr ($(wc -l <"$work/err") lines) begins: $(head -n 1 "$work/err")"
        else
            failures[$key]="exit status $status, nothing on stderr"
        fi
    elif [ -n "$wrong" ]; then
        failures[$key]="answered wrongly: $wrong"
    else
        return 1
    fi
}

for ((i = 0; i < runs; i++)); do
    for n in 8 3; do
        [ -z "${failures[$n]:-}" ] || continue
        status=0
        start=$EPOCHREALTIME
        "$tool" <<<"$n" >"$work/out" 2>"$work/err" || status=$?
        end=$EPOCHREALTIME
        fail "$n" "$status" "$(check_answer "$n" "$work/out")" && continue
        status=0
        /usr/bin/time -o "$work/memory" -f %M "$tool" <<<"$n" >"$work/out" 2>"$work/err" || status=$?
        fail "$n" "$status" "$(check_answer "$n" "$work/out")" && continue
        times[$n]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1000 }') "
        mems[$n]+="$(cat "$work/memory") "
    done
done

printf '%-8s %8s %18s %16s\n' tables runs "median time (ms)" "peak RSS (KiB)"
for n in 8 3; do
    if [ -n "${failures[$n]:-}" ]; then
        printf '%-8s failed: %s\n' "$n" "${failures[$n]}"
        continue
    fi
    t=$(tr ' ' '\n' <<<"${times[$n]}" | grep . | median)
    m=$(tr ' ' '\n' <<<"${mems[$n]}" | grep . | median)
    printf '%-8s %8d %18s %16s\n' "$n" "$runs" "$t" "$m"
done

# Each command a process of its own, timed by time_run with no shell
# inside the timed span; the two take turns.
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "%100s", ""; print "3" }' >"$work/blanks.txt"
declare -A behind
for ((i = 0; i < 11; i++)); do
    for how in file pipe; do
        for name in joinorder "wc -l"; do
            key="$name,$how"
            [ -z "${failures[$key]:-}" ] || continue
            if [ "$name" = joinorder ]; then argv=("$tool"); else argv=(wc -l); fi
            status=0
            figures=$("$time_run" "$how" "$work/blanks.txt" "$work/out" "${argv[@]}" 2>"$work/err") || status=$?
            if [ "$name" = joinorder ]; then
                wrong=$(check_answer 3 "$work/out")
            else
                wrong=$([ "$(cat "$work/out")" = 1 ] || echo "counted $(cat "$work/out") lines, not 1")
            fi
            fail "$key" "$status" "$wrong" && continue
            behind[$key]+="${figures% *} "
        done
    done
done
echo
printf '%-10s %-5s %28s %9s %9s\n' program input "" "median s" "x wc -l"
for how in file pipe; do
    w=""
    if [ -z "${failures[wc -l,$how]:-}" ]; then
        w=$(tr ' ' '\n' <<<"${behind[wc -l,$how]}" | grep . | median)
    fi
    for name in joinorder "wc -l"; do
        if [ -n "${failures[$name,$how]:-}" ]; then
            printf '%-10s %-5s %28s  failed: %s\n' "$name" "$how" "3 behind 10,000,000 blanks" "${failures[$name,$how]}"
            continue
        fi
        t=$(tr ' ' '\n' <<<"${behind[$name,$how]}" | grep . | median)
        awk -v name="$name" -v how="$how" -v t="$t" -v w="$w" 'BEGIN {
            ratio = w == "" ? sprintf("%9s", "-") : sprintf("%9.2f", t / w)
            printf "%-10s %-5s %28s %9.3f %s\n", name, how, "3 behind 10,000,000 blanks", t, ratio }'
    done
done
