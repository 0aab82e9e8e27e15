#!/usr/bin/env bash
# Numbers a second of each kernel's span parser on text held in memory
# (bench/span_parsers.cc: random 32-bit numbers, numbers of ten digits,
# "1 1 1 ..."), optionally beside the kernels of another commit, linked
# into the same program, whose kernels are then in the table as
# "COMMIT:name".
#
# The program times every kernel once on every shape in each round, in
# turn, so that all of them see the same machine load; each figure is the median over all
# rounds of one core's rate, and "x ref" the ratio of the medians to the
# reference kernel: avx512, the other commit's where there is one, else
# this build's; or where the processor lacks it, avx2, else portable.
# The program checks that every kernel reads the numbers
# the portable one reads, or fails, and so does this script.
#
# Usage: bench/span_parsers.sh [rounds] [other-commit]
#   Configures build-bench/ (a release build of its own) for the kernels
#   it builds and their definitions; the other commit's sources are put
#   in a worktree in build-bench/other-src/ and configured the same way in
#   build-bench/other/.  SPAN_PARSERS_NUMBERS sets how many numbers each
#   shape holds (default 4000000, some 46 MB of text for the random
#   shape: larger than the processor's caches, as a file read by the tool
#   is).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
other=${2:-}
numbers=${SPAN_PARSERS_NUMBERS:-4000000}
cxx=${CXX:-c++}

# kernel_objects SOURCE-TREE BUILD-TREE OUTPUT-DIR [PREFIX]: compiles the
# kernel units that BUILD-TREE builds from SOURCE-TREE, each commit's
# alike (optimised, without link-time optimisation, so that the objects'
# symbols can be renamed and each commit's code is what it compiles to
# on its own).  With PREFIX, every symbol the objects define is renamed
# PREFIX + name, in the objects that use it too.
kernel_objects() {
    local src=$1 build=$2 dir=$3 prefix=${4:-}
    local defines
    defines=$(sed -n 's/^CXX_DEFINES = //p' "$build/arraystats/CMakeFiles/arraystats_kernels.dir/flags.make")
    rm -rf "$dir"
    mkdir -p "$dir"
    local units=(kernels)
    for d in $defines; do
        case $d in -DHAVE_KERNEL_*)
            d=${d#-DHAVE_KERNEL_}
            units+=("kernel_${d,,}") ;;
        esac
    done
    for u in "${units[@]}"; do
        # shellcheck disable=SC2086
        "$cxx" -O3 -DNDEBUG -std=c++17 $defines -I"$src/arraystats" -I"$src/common" \
            -c "$src/arraystats/kernels/$u.cc" -o "$dir/$u.o"
    done
    if [ -n "$prefix" ]; then
        # The table read through functions of this commit's, compiled
        # with that commit's headers.
        "$cxx" -O3 -DNDEBUG -std=c++17 -I"$src/arraystats" -I"$src/common" \
            -c bench/kernel_table_view.cc -o "$dir/kernel_table_view.o"
    fi
    if [ -n "$prefix" ]; then
        nm -g --defined-only "$dir"/*.o | awk -v p="$prefix" 'NF == 3 { print $3 " " p $3 }' | sort -u >"$dir/renames"
        for o in "$dir"/*.o; do
            objcopy --redefine-syms="$dir/renames" "$o"
        done
    fi
}

cmake -B build-bench -S . -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
kernel_objects "$PWD" build-bench build-bench/kernels
objects=(build-bench/kernels/*.o)
if [ -n "$other" ]; then
    src=$PWD/build-bench/other-src
    git worktree remove --force "$src" 2>/dev/null || rm -rf "$src"
    git worktree add --detach "$src" "$other" >/dev/null 2>&1
    cmake -B build-bench/other -S "$src" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    # The span parser contract is the same there.
    kernel_objects "$src" build-bench/other build-bench/other-kernels OTHER_
    objects+=(build-bench/other-kernels/*.o)
fi
"$cxx" -O3 -DNDEBUG -std=c++17 -I"$PWD/arraystats" -I"$PWD/common" bench/span_parsers.cc "${objects[@]}" \
    -o build-bench/span_parsers
label=other
[ -n "$other" ] && label=$(git rev-parse --short "$other")

# The machine's processors, and apart those this run may use (fewer
# under taskset or a container's CPU set); the commit, and whether the
# tree measured differs from it.
echo "processor: $(lscpu | sed -n 's/^Model name: *//p') (lscpu);" \
    "$(nproc --all) CPUs in the machine, $(nproc) of them for this run (nproc --all, nproc);" \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git rev-parse --git-dir >/dev/null 2>&1 && ! git diff --quiet HEAD -- && echo ' with changes')${other:+, other $other};" \
    "$numbers numbers a shape, $rounds rounds"
samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
# A failing program fails the script (pipefail).
build-bench/span_parsers "$numbers" portable "$rounds" tsv | sed "s/\tother:/\t$label:/" >"$samples"

# Median of each shape and kernel, then the ratio to the reference.
prefix=
[ -n "$other" ] && prefix="$label:"
reference=
for k in avx512 avx2 portable; do
    if cut -f2 "$samples" | grep -qx "$prefix$k"; then
        reference=$prefix$k
        break
    fi
done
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
