#!/usr/bin/env bash
# The release archives, as a user meets them.  The README's command makes
# them in a copy of the tree without its build folders, and again with
# the same bytes.  For this machine's processor and for 64-bit ARM, the
# archive must pass its checksum file and hold exactly the tools, their
# manual pages, README.md and LICENSE; each tool must be a stripped
# static PIE of that processor (`file`; no program interpreter, no needed
# library), the stripped copy of a build compiled with -fPIE and linked
# with -static-pie, hardened as the release build is
# (testing/hardening_check.sh on that build); the README's install line
# must put the tools and pages in a prefix where both answer the README's
# dialogues and `man` finds and renders the pages; the end-to-end tests
# (those of both tools, the hostile ones and the README's lines) must pass
# against the archive's tools, the ARM ones built for ARM and run under
# qemu-user, the tools too, without the target's libraries (no -L); and
# both tools must answer in a root holding nothing but the tool (for ARM,
# the tool and qemu-user with its own libraries), where a dynamic program
# of that processor cannot start.  chroot needs root and a system that
# permits it; elsewhere that part is skipped and says why.
# Usage: release_check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

fail() {
    echo "release check: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/build-release-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
skipped=()

version=$(sed -n 's/^project(parallel_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
native=$("${CXX:-c++}" -dumpmachine | cut -d- -f1)
arches=("$native")
[ "$native" = aarch64 ] || arches+=(aarch64)
# What `file` names each processor.
declare -A machine=([x86_64]="x86-64" [aarch64]="ARM aarch64")

ARRAYSTATS_INPUT=$'5\n3 -1 4 1 5\n'
ARRAYSTATS_OUTPUT="Enter number of elements: Enter 5 elements:
Min: -1
Max: 5
Sum: 12
Average: 2.4"
JOINORDER_INPUT=$'3\n'
JOINORDER_OUTPUT="Enter number of tables (1 to 8): Best Cost: 5
Join Order: 1 0 2 "

# dialogues WHAT DIR [COMMAND...]: both tools' README dialogues, each
# tool started as COMMAND... DIR/TOOL.
dialogues() {
    local what=$1 dir=$2 answer
    shift 2
    answer=$(printf %s "$ARRAYSTATS_INPUT" | "$@" "$dir/arraystats" 2>&1) || fail "$what arraystats failed: $answer"
    [ "$answer" = "$ARRAYSTATS_OUTPUT" ] || fail "$what arraystats answered: $answer"
    answer=$(printf %s "$JOINORDER_INPUT" | "$@" "$dir/joinorder" 2>&1) || fail "$what joinorder failed: $answer"
    [ "$answer" = "$JOINORDER_OUTPUT" ] || fail "$what joinorder answered: $answer"
}

# Copies the file $2 into the root $1 at the same path.
copy_into() {
    mkdir -p "$1$(dirname "$2")"
    cp "$2" "$1$2"
}

echo "== the README's archive command, in a copy of the tree"
command=$(grep -m 1 -x '    bash packaging/release_archives.sh' README.md) ||
    fail "the README has no line that makes the release archives"
copy=$scratch/tree
mkdir -p "$copy"
tar -c --anchored --exclude='./build*' . | tar -x -C "$copy"
(cd "$copy" && bash -c "$command")
out=$copy/build-release
sums=$(cat "$out"/*.sha256)
(cd "$copy" && bash -c "$command" >/dev/null)
[ "$(cat "$out"/*.sha256)" = "$sums" ] || fail "made again, the archives differ: $(cat "$out"/*.sha256)"
echo "made again: the same bytes"

install_line=$(grep -m 1 -- '^    sha256sum -c arraystats-joinorder-.* && tar -xzf .* /usr/local/$' README.md) ||
    fail "the README has no line that checks, unpacks and installs a release archive"

for arch in "${arches[@]}"; do
    name=arraystats-joinorder-$version-$arch-linux
    build=$out/$arch
    if [ "$arch" = "$native" ]; then
        run=()
        cross=()
    else
        command -v qemu-aarch64 >/dev/null || fail "qemu-aarch64 is not installed (qemu-user)"
        run=(qemu-aarch64)
        cross=(-DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/debian-cross.cmake" -DCROSS_TRIPLE=aarch64-linux-gnu)
    fi

    echo "== $name.tar.gz: checksum and contents"
    (cd "$out" && sha256sum -c "$name.tar.gz.sha256")
    listing=$(tar -tzf "$out/$name.tar.gz" | sort)
    expected=$(printf '%s\n' "$name/" "$name/LICENSE" "$name/README.md" "$name/bin/" "$name/bin/arraystats" \
        "$name/bin/joinorder" "$name/share/" "$name/share/man/" "$name/share/man/man1/" \
        "$name/share/man/man1/arraystats.1.gz" "$name/share/man/man1/joinorder.1.gz" | sort)
    [ "$listing" = "$expected" ] ||
        fail "$name.tar.gz holds other files: $(diff <(echo "$expected") <(echo "$listing") | grep '^[<>]' | tr '\n' ' ')"
    unpacked=$scratch/unpacked-$arch
    mkdir -p "$unpacked"
    tar -xzf "$out/$name.tar.gz" -C "$unpacked"
    bin=$unpacked/$name/bin
    cmp -s "$unpacked/$name/README.md" README.md || fail "$name.tar.gz holds another README.md"
    cmp -s "$unpacked/$name/LICENSE" LICENSE || fail "$name.tar.gz holds another LICENSE"
    echo "the tools, their manual pages, README.md and LICENSE"

    echo "== $name: static PIEs for $arch"
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
    for tool in arraystats joinorder; do
        description=$(file -b "$bin/$tool")
        echo "$tool: $description"
        [[ $description == *"${machine[$arch]}"* ]] || fail "$tool is not for ${machine[$arch]}"
        [[ $description == *"static-pie linked"* ]] || fail "$tool is not a static PIE"
        [[ $description == *", stripped"* ]] || fail "$tool is not stripped"
        ! readelf -lW "$bin/$tool" | grep -q 'INTERP' || fail "$tool names a program interpreter"
        ! readelf -dW "$bin/$tool" | grep -q 'NEEDED' || fail "$tool needs a shared library"
        built=$build/$tool/$tool
        grep -q -- '-fPIE' "$build/$tool/CMakeFiles/$tool.dir/flags.make" || fail "$tool was not compiled with -fPIE"
        grep -q -- ' -pie .* -static-pie ' "$build/$tool/CMakeFiles/$tool.dir/link.txt" ||
            fail "$tool was not linked with -static-pie after -pie: $(cat "$build/$tool/CMakeFiles/$tool.dir/link.txt")"
        cp "$built" "$scratch/stripped"
        "$strip" "$scratch/stripped"
        cmp -s "$scratch/stripped" "$bin/$tool" || fail "$tool is not $built stripped"
    done
    echo "both: no program interpreter, no needed library; the build's tools stripped"

    echo "== $name: hardening, on the build's unstripped tools"
    if [ "$arch" = "$native" ]; then
        sh testing/hardening_check.sh "$compiler" "$build/arraystats/arraystats" "$build/joinorder/joinorder"
    elif command -v aarch64-linux-gnu-objdump >/dev/null; then
        # hardening-check and the check's own reading of the code call
        # objdump, which reads only this machine's processor's code.
        mkdir -p "$scratch/cross-objdump"
        ln -sf "$(command -v aarch64-linux-gnu-objdump)" "$scratch/cross-objdump/objdump"
        PATH=$scratch/cross-objdump:$PATH sh testing/hardening_check.sh "$compiler" \
            "$build/arraystats/arraystats" "$build/joinorder/joinorder"
    else
        skipped+=("hardening of the $arch tools: no aarch64-linux-gnu-objdump (binutils-aarch64-linux-gnu)")
        echo "skipped: ${skipped[-1]}"
    fi

    echo "== the README's install line for $name, into a scratch prefix"
    prefix=$scratch/prefix-$arch
    mkdir -p "$prefix"
    line=${install_line#    }
    line=${line//'$(uname -m)'/$arch}
    line=${line//sudo /}
    line=${line//\/usr\/local\//$prefix/}
    (cd "$out" && bash -c "$line")
    dialogues "the installed" "$prefix/bin" "${run[@]}"
    for tool in arraystats joinorder; do
        page=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w "$tool")
        [ "$page" = "$prefix/share/man/man1/$tool.1.gz" ] || fail "man finds $page for the installed $tool"
        warnings=$(env -u MANPATH PATH="$prefix/bin:$PATH" MANWIDTH=80 man --warnings "$tool" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man $tool warns: $warnings"
    done
    echo "both tools answer from $prefix/bin; man finds and renders their pages in $prefix/share/man"

    echo "== in a root holding only the $arch tool"
    if [ "$(id -u)" -ne 0 ]; then
        skipped+=("the $arch tools in a bare root: chroot needs root")
        echo "skipped: ${skipped[-1]}"
    else
        root=$scratch/root-$arch
        mkdir -p "$root"
        in_root=()
        if ((${#run[@]})); then
            emulator=$(command -v "${run[0]}")
            copy_into "$root" "$emulator"
            for library in $(ldd "$emulator" | grep -o '/[^ ]*'); do
                copy_into "$root" "$library"
            done
            in_root=("$emulator")
        fi
        # A dynamic program of the same processor finds no loader there.
        if [ "$arch" = "$native" ]; then
            dynamic=$(type -P true)
        else
            printf 'int main() { return 0; }\n' >"$scratch/dynamic.c"
            aarch64-linux-gnu-gcc "$scratch/dynamic.c" -o "$scratch/dynamic"
            dynamic=$scratch/dynamic
        fi
        readelf -lW "$dynamic" | grep -q 'program interpreter' || fail "$dynamic is no dynamic program"
        cp "$dynamic" "$root/dynamic"
        status=0
        why=$(chroot "$root" "${in_root[@]}" /dynamic 2>&1) || status=$?
        if [ "$status" -eq 125 ] && [[ $why == *"Operation not permitted"* ]]; then
            skipped+=("the $arch tools in a bare root: chroot is not permitted here: $why")
            echo "skipped: ${skipped[-1]}"
        else
            [ "$status" -ne 0 ] || fail "a dynamic program ran in the bare root"
            echo "a dynamic $arch program cannot start there: status $status, $why"
            rm "$root/dynamic"
            cp "$bin/arraystats" "$bin/joinorder" "$root/"
            held=$(cd "$root" && find . -type f | sort)
            echo "the root holds $(grep -v '\.so' <<<"$held" | tr '\n' ' ')and $(grep -c '\.so' <<<"$held" || true) libraries"
            dialogues "in the bare root," "" chroot "$root" "${in_root[@]}"
            echo "both tools answer there"
        fi
    fi

    echo "== the end-to-end tests against the $name tools"
    tests=$scratch/tests-$arch
    cmake -B "$tests" -S "$source_dir" "${cross[@]}" -DTOOLS_UNDER_TEST="$bin" -DWARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$tests" -j2 --target arraystats_test joinorder_test both_tools_test hostile_test >/dev/null
    if [ "$arch" = "$native" ]; then
        grep -qF "ARRAYSTATS_PATH=\\\"$bin/arraystats\\\"" "$tests/testing/CMakeFiles/hostile_test.dir/flags.make" ||
            fail "the tests do not start $bin/arraystats"
    else
        launcher=$(grep exec "$tests/launch/arraystats")
        [ "$launcher" = "exec \"$(command -v qemu-aarch64)\" \"$bin/arraystats\" \"\$@\"" ] ||
            fail "the tests start arraystats otherwise than by qemu-aarch64 without -L: $launcher"
        echo "the tests start each tool as: $launcher"
    fi
    log=$scratch/ctest-$arch.log
    if ! ctest --test-dir "$tests" -R '^(Arraystats|Joinorder|BothTools|Hostile|Readme)\.' --output-on-failure -j2 \
        >"$log" 2>&1; then
        cat "$log"
        fail "the end-to-end tests failed against the $name tools"
    fi
    sed -n '/tests passed/,$p' "$log"
done

if ((${#skipped[@]})); then
    printf 'skipped: %s\n' "${skipped[@]}"
fi
echo "release check: passed for ${arches[*]}"
