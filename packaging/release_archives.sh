#!/usr/bin/env bash
# Makes the release archives: for this machine's processor and for 64-bit
# ARM (with Debian's cross compiler, g++-aarch64-linux-gnu), each
# arraystats-joinorder-VERSION-ARCH-linux.tar.gz holding both tools linked
# statically (STATIC=ON) and stripped, their manual pages, README.md and
# LICENSE, with ARCHIVE.sha256 beside it for `sha256sum -c`.  Each
# processor is built in OUT/ARCH; the archives go to OUT (default
# build-release).  The archive's bytes depend only on the tree and the
# compilers: names sorted, owner root, every time that of the last commit
# (or SOURCE_DATE_EPOCH).
# Usage: release_archives.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=${1:-build-release}
mkdir -p "$out"
out=$(realpath "$out")

fail() {
    echo "release archives: $*" >&2
    exit 1
}

version=$(sed -n 's/^project(parallel_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi

# archive ARCH [CMAKE OPTIONS...]: builds, installs and packs one processor.
archive() {
    local arch=$1
    shift
    local build=$out/$arch name=arraystats-joinorder-$version-$arch-linux
    echo "== $name.tar.gz"
    cmake -B "$build" -S "$source_dir" -DSTATIC=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
        -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
    cmake --build "$build" -j2 >/dev/null
    rm -rf "$build/stage"
    cmake --install "$build" --prefix "$build/stage/usr" --strip >/dev/null
    local tree=$build/archive/$name
    rm -rf "$build/archive"
    mkdir -p "$tree/bin" "$tree/share/man/man1"
    cp "$build/stage/usr/bin/arraystats" "$build/stage/usr/bin/joinorder" "$tree/bin/"
    cp "$build/stage/usr/share/man/man1/"arraystats.1* "$build/stage/usr/share/man/man1/"joinorder.1* \
        "$tree/share/man/man1/"
    cp README.md LICENSE "$tree/"
    chmod -R u=rwX,go=rX "$tree"
    tar -c -C "$build/archive" --sort=name --owner=0 --group=0 --numeric-owner \
        --mtime="@$SOURCE_DATE_EPOCH" "$name" | gzip -9n >"$out/$name.tar.gz"
    (cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
    cat "$out/$name.tar.gz.sha256"
}

native=$("${CXX:-c++}" -dumpmachine | cut -d- -f1)
archive "$native"
if [ "$native" != aarch64 ]; then
    command -v aarch64-linux-gnu-g++ >/dev/null ||
        fail "no aarch64-linux-gnu-g++ for the 64-bit ARM archive (apt-get install g++-aarch64-linux-gnu)"
    archive aarch64 -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/debian-cross.cmake" \
        -DCROSS_TRIPLE=aarch64-linux-gnu
fi
