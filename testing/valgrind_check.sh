#!/bin/sh
# Runs a built tool under a valgrind tool with the given standard input
# (printf %b escapes) and fails on any report: for memcheck any error or
# leak of any kind, for helgrind any race or lock-order problem.
# Usage: valgrind_check.sh memcheck|helgrind PROGRAM INPUT
set -u
tool=$1 program=$2 input=$3
case $tool in
memcheck) options="--leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all" ;;
*) options="" ;;
esac
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# shellcheck disable=SC2086
printf '%b' "$input" | valgrind -q --tool="$tool" $options --error-exitcode=99 \
    --log-file="$report" "$program" >/dev/null 2>&1
status=$?
if [ "$status" -eq 99 ] || [ -s "$report" ]; then
    cat "$report"
    echo "valgrind $tool reported problems (status $status)"
    exit 1
fi
echo "valgrind $tool: clean (program status $status)"
