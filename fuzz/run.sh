#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# the given number of seconds (default 60), starting from the seed corpus
# in fuzz/corpus/.  New inputs go to build-fuzz/corpus/, so the repository
# is left alone.  Fails on any crash, sanitizer report or disagreement;
# the input that caused it is left in build-fuzz/ as crash-*.
# Usage: fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake -B build-fuzz -S . -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2

for target in arraystats_reader_fuzz joinorder_count_fuzz span_parser_fuzz; do
    seeds=fuzz/corpus/${target%_fuzz}
    corpus=build-fuzz/corpus/${target%_fuzz}
    mkdir -p "$corpus"
    echo "== fuzzing $target for $seconds s"
    log=build-fuzz/$target.log
    if ! (cd build-fuzz && "fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix=./ "../$corpus" "../$seeds") >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "$target: failed"
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log"
done
