#!/bin/sh
# Runs a built tool under a valgrind tool and fails on any report (for
# memcheck any error or leak of any kind, for helgrind any race or
# lock-order problem; valgrind.supp beside this script lists the one
# block of the C++ run-time that is not ours), on an exit status other
# than the expected one, and
# on a run in which valgrind did not reach the end of the program and
# print its error summary.  A non-empty SKIP_REASON skips the check
# (exit 77) and says why.
#
# The tool's standard input is a pipe or a regular file (HOW) holding
# INPUT: printf %b text, or random:N for the count N and N pseudo-random
# 32-bit elements, one per line, enough to take the paths that only large
# inputs take.
# Usage: valgrind_check.sh memcheck|helgrind PROGRAM STATUS pipe|file INPUT [SKIP_REASON]
set -u
tool=$1 program=$2 expected=$3 how=$4 input=$5 skip=${6:-}
if [ -n "$skip" ]; then
    echo "skipped: $skip"
    exit 77
fi
case $tool in
memcheck) options="--leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --suppressions=$(dirname "$0")/valgrind.supp" ;;
*) options="" ;;
esac
report=$(mktemp)
file=$(mktemp)
trap 'rm -f "$report" "$file"' EXIT
case $input in
random:*)
    awk -v n="${input#random:}" 'BEGIN {
        print n; x = 12345
        for (i = 0; i < n; i++) { x = (x * 69069 + 1) % 4294967296; print x - 2147483648 }
    }' >"$file" ;;
*) printf '%b' "$input" >"$file" ;;
esac
run() {
    # shellcheck disable=SC2086
    valgrind --tool="$tool" $options --error-exitcode=99 --log-file="$report" "$program" >/dev/null 2>&1
}
if [ "$how" = file ]; then
    run <"$file"
else
    cat "$file" | run
fi
status=$?
if [ "$status" -ne "$expected" ] || ! grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$report"; then
    cat "$report"
    echo "valgrind $tool failed: status $status (the program's is $expected), or no clean error summary"
    exit 1
fi
echo "valgrind $tool: clean, program status $status as expected"
