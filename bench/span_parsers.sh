#!/usr/bin/env bash
# Numbers a second of each kernel's span parser on text held in memory
# (bench/span_parsers.cc: random 32-bit numbers, numbers of ten digits,
# "1 1 1 ..."), optionally beside the same program built from another
# commit, whose kernels are then in the table as "OTHER:name".
#
# Each round runs this build's program once and then the other's, every
# kernel once on every shape in each, so that both see the same machine
# load; each figure is the median over the rounds of one core's rate, and
# "x ref" the ratio of the medians to the reference kernel: the other
# commit's avx512 where there is one, else this build's.  Each program
# checks that every kernel reads the numbers the portable one reads, or
# fails, and so does this script.
#
# Usage: bench/span_parsers.sh [rounds] [other-commit]
#   Builds into build-bench/ (a release build of its own); the other
#   commit's kernels are built from a worktree in build-bench/other-src/.
#   SPAN_PARSERS_NUMBERS sets how many numbers each shape holds (default
#   4000000, some 46 MB of text for the random shape: larger than the
#   processor's caches, as a file read by the tool is).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
other=${2:-}
numbers=${SPAN_PARSERS_NUMBERS:-4000000}

# Both programs are linked the same way, over kernels built by each
# commit's own release build, so that only the kernels differ.
link() {  # link SOURCE-TREE BUILD-TREE OUTPUT
    "${CXX:-c++}" -O3 -DNDEBUG -flto=auto -std=c++17 -I"$1/arraystats" -I"$1/common" bench/span_parsers.cc \
        "$2/arraystats/libarraystats_kernels.a" "$2/common/libcommon.a" -o "$3"
}
cmake -B build-bench -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j2 --target arraystats_kernels >/dev/null
link "$PWD" build-bench build-bench/span_parsers
programs=("$PWD/build-bench/span_parsers")
names=("")
if [ -n "$other" ]; then
    src=$PWD/build-bench/other-src
    git worktree remove --force "$src" 2>/dev/null || rm -rf "$src"
    git worktree add --detach "$src" "$other" >/dev/null 2>&1
    cmake -B build-bench/other -S "$src" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench/other -j2 --target arraystats_kernels >/dev/null
    # The kernel table and the span parser contract are the same there.
    link "$src" build-bench/other build-bench/other/span_parsers
    programs+=("$PWD/build-bench/other/span_parsers")
    names+=("$(git rev-parse --short "$other"):")
fi

echo "processor: $(lscpu | sed -n 's/^Model name: *//p') (lscpu), $(nproc) CPUs;" \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)${other:+, other $other};" \
    "$numbers numbers a shape, $rounds rounds"
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
for ((round = 0; round < rounds; round++)); do
    for i in "${!programs[@]}"; do
        "${programs[$i]}" "$numbers" portable 1 tsv | sed "s/\t/\t${names[$i]}/" >>"$samples"
    done
done

# Median of each shape and kernel, then the ratio to the reference.
reference=avx512
[ -n "$other" ] && reference="${names[1]}avx512"
sort -t$'\t' -k1,1 -k2,2 -k3,3g "$samples" | awk -F'\t' -v ref="$reference" '
    { key = $1 "\t" $2; if (!(key in count)) order[++keys] = key; v[key, ++count[key]] = $3 }
    END {
        for (k = 1; k <= keys; k++) {
            key = order[k]; n = count[key]
            m = n % 2 ? v[key, (n + 1) / 2] : (v[key, n / 2] + v[key, n / 2 + 1]) / 2
            median[key] = m
            split(key, part, "\t"); shape[k] = part[1]; kernel[k] = part[2]
        }
        printf "%-13s %-20s %11s %9s %7s\n", "shape", "kernel", "M/s 1 core", "ns each", "x ref"
        for (k = 1; k <= keys; k++) {
            m = median[order[k]]; r = median[shape[k] "\t" ref]
            printf "%-13s %-20s %11.1f %9.2f %7s\n", shape[k], kernel[k], 1000 / m, m, r ? sprintf("%.2f", r / m) : "-"
        }
    }'
