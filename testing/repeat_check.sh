#!/usr/bin/env bash
# Runs one test program's tests over and over beside two busy loops, so that
# a test whose outcome depends on how its threads are scheduled gets many
# schedules, on a loaded machine, as CI has.  Stops at the first failure,
# prints its output and exits 1; a run in which a test skipped counts as
# skipped, not passed.
#
#   bash testing/repeat_check.sh RUNS TEST_PROGRAM [GTEST_FILTER]
#
# e.g. in a ThreadSanitizer build, the slowest that runs these tests (made
# as HACKING.md, "Tests and CI", says):
#   bash testing/repeat_check.sh 200 build-thread/arraystats/arraystats_test \
#       'PipeReader.*:ReadElements.*:FileWindows.*'
set -uo pipefail

if (($# < 2)); then
    echo "usage: repeat_check.sh RUNS TEST_PROGRAM [GTEST_FILTER]" >&2
    exit 2
fi
runs=$1
program=$2
filter=${3:-*}

busy=()
for _ in 1 2; do
    (while :; do :; done) &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

passed=0
skipped=0
for ((run = 1; run <= runs; run++)); do
    out=$("$program" --gtest_filter="$filter" 2>&1)
    status=$?
    if ((status != 0)); then
        printf '%s\n' "$out"
        echo "run $run of $runs failed with status $status, after $passed passed and $skipped skipped"
        exit 1
    fi
    if ! grep -q '^\[  PASSED  \] [1-9]' <<<"$out"; then
        printf '%s\n' "$out"
        echo "run $run of $runs ran no test"
        exit 1
    fi
    if grep -q '^\[  SKIPPED \]' <<<"$out"; then
        skipped=$((skipped + 1))
    else
        passed=$((passed + 1))
    fi
    summary=$(grep -m1 '^\[==========\] .* ran' <<<"$out")
    echo "run $run: passed ($passed passed, $skipped skipped so far) ${summary#\[==========\] }"
done
echo "$runs runs: $passed passed, $skipped with a test skipped"
