#!/usr/bin/env bash
# Prints the line coverage of the tools' own code by the README's tests:
# a Debug build with --coverage in a folder of its own (build-coverage,
# or the folder given), the whole ctest run in it, then gcov over every
# object.  The tools' own code is arraystats/, joinorder/ and common/,
# their headers included; tests (*_test.cc, arraystats/test_support/),
# testing/, fuzz/ and bench/ are left out.  A line counts as run where any
# object that compiled it ran it (the emulated kernels compile the AVX-512
# units a second time).  Lines no test runs are listed in
# BUILD/coverage-unrun.txt.  A process that ends with _exit (a failed
# mutex lock) writes no counters: what it ran shows there as never run.
#
#   bash testing/coverage.sh [build-folder]
#
# It needs only gcov, which comes with g++, and builds with g++ so that the
# two match.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-coverage}
gcov=${GCOV:-gcov}
if ! command -v "$gcov" >/dev/null; then
    echo "coverage.sh: $gcov not found; it comes with g++ (apt-get install g++)" >&2
    exit 1
fi

# The build's check for the linker's --wrap links a program that wraps
# malloc without defining the wrapper: with --coverage, libgcov calls
# malloc and the check fails, which would leave out the faulty builds and
# the tests that hold threads.  The linker has --wrap wherever g++ has
# gcov, so the check's answer is given.
CXX=${CXX:-g++} cmake -B "$build" -S "$root" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_EXE_LINKER_FLAGS=--coverage \
    -Dhave_linker_wrap=1 >/dev/null
# The test programs run as they are built (to list their tests): their
# counters are dropped before and after.
find "$build" -name '*.gcda' -delete
cmake --build "$build" -j3 >/dev/null
find "$build" -name '*.gcda' -delete
# Some checks cannot pass on an instrumented build, and their failures
# are expected: helgrind sees the counters' updates as races, and the
# hostile tests' limits (file size, address space) stop the counters being
# written.  A tool capped so can leave a counter file cut short, which the
# next process to end throws away with all it held: the hostile tests run
# first, alone, so that what is lost is only theirs.
log=$build/coverage-ctest.log
passed=true
ctest --test-dir "$build" -R 'Hostile\.' >"$log" 2>&1 || passed=false
ctest --test-dir "$build" -j3 -E 'Hostile\.' >>"$log" 2>&1 || passed=false
if ! $passed; then
    echo "coverage.sh: tests that failed (see $log):" >&2
    sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Failed)$/  \1/p' "$log" >&2
fi

# gcov -t writes each source's annotated lines to standard output:
# "count:line:text", count "-" where the line holds no code, "#####" or
# "=====" where it never ran.
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
find "$build" -name '*.gcda' | while read -r gcda; do
    (cd "$(dirname "$gcda")" && "$gcov" -t "$(basename "$gcda")" 2>/dev/null) || true
done >"$listing"

awk -v root="$root/" -v unrun="$build/coverage-unrun.txt" '
    function own(path) {
        if (index(path, root) != 1)
            return 0
        path = substr(path, length(root) + 1)
        if (path ~ /_test\.cc$/ || path ~ /^arraystats\/test_support\//)
            return 0
        return path ~ /^(arraystats|joinorder|common)\//
    }
    !/^ *[-#=0-9*]+: *[0-9]+:/ { next }
    {
        split($0, field, ":")
        count = field[1]
        gsub(/[ *]/, "", count)
        line = field[2] + 0
        if (line == 0) {
            if (field[3] == "Source")
                source = substr($0, index($0, "Source:") + 7)
            next
        }
        if (count == "-" || !own(source))
            next
        key = substr(source, length(root) + 1) ":" line
        if (!(key in ran)) {
            ran[key] = 0
            text[key] = substr($0, index($0, field[2] ":") + length(field[2]) + 1)
        }
        if (count !~ /^(#####|=====)$/)
            ran[key] = 1
    }
    END {
        total = 0
        covered = 0
        printf "" > unrun
        for (key in ran) {
            total++
            if (ran[key])
                covered++
            else
                print key ":" text[key] > unrun
        }
        close(unrun)
        system("sort -t: -k1,1 -k2,2n -o \"" unrun "\" \"" unrun "\"")
        printf "line coverage of the tools'\'' own code: %d of %d lines, %.1f%%\n", covered, total, total ? 100 * covered / total : 0
    }' "$listing"
echo "lines never run: $build/coverage-unrun.txt"
