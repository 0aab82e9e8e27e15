#!/bin/sh
# Runs a built tool under a valgrind tool with the given standard input
# (printf %b escapes) and fails on any report (for memcheck any error or
# leak of any kind, for helgrind any race or lock-order problem), on an
# exit status other than the expected one, and on a run in which valgrind
# did not reach the end of the program and print its error summary.
# A non-empty SKIP_REASON skips the check (exit 77) and says why.
# Usage: valgrind_check.sh memcheck|helgrind PROGRAM STATUS INPUT [SKIP_REASON]
set -u
tool=$1 program=$2 expected=$3 input=$4 skip=${5:-}
if [ -n "$skip" ]; then
    echo "skipped: $skip"
    exit 77
fi
case $tool in
memcheck) options="--leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all" ;;
*) options="" ;;
esac
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# shellcheck disable=SC2086
printf '%b' "$input" | valgrind --tool="$tool" $options --error-exitcode=99 \
    --log-file="$report" "$program" >/dev/null 2>&1
status=$?
if [ "$status" -ne "$expected" ] || ! grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$report"; then
    cat "$report"
    echo "valgrind $tool failed: status $status (the program's is $expected), or no clean error summary"
    exit 1
fi
echo "valgrind $tool: clean, program status $status as expected"
