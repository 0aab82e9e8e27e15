#!/usr/bin/env bash
# The Debian package and the source tarball, as a user meets them, made
# with the README's commands.  The package, from the build folder BUILD:
# lintian must report no error and no warning on it; it installs with
# apt-get, both tools answer the README's sessions from /usr/bin and their
# manual pages render with man; removing it leaves none of its files.
# The tarball is made in a copy of the tree under a folder named build-...
# (its ignore patterns must match only paths inside the tree): it must hold
# every file git tracks (where git knows the tree) and the key files, and
# neither version control nor a build folder; the README's test line must
# pass in a fresh folder holding only the unpacked tarball.  Needs root
# (apt-get), lintian and dpkg-dev.
# Usage: package_check.sh BUILD
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."

fail() {
    echo "package check: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/build-package-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cmake --build "$build" --target package >/dev/null
version=$(sed -n 's/^project(parallel_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(realpath "$build/parallel-tools_${version}_$(dpkg --print-architecture).deb")
test -f "$deb" || fail "no $deb"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "the package needs more than the C library: $depends"

echo "== lintian"
# Errors and warnings fail; informational tags are shown, not judged.
report=$(lintian --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "${report:-(nothing to report)}"
if grep -q '^[EW]: ' <<<"$report"; then
    fail "lintian reports errors or warnings"
fi

echo "== apt-get install $deb"
apt-get install -y -qq --no-install-recommends "$deb" </dev/null >/dev/null
files=$(dpkg -L parallel-tools | while read -r path; do if [ -f "$path" ]; then echo "$path"; fi; done)
echo "$files"

answer=$(printf '5\n3 -1 4 1 5\n' | /usr/bin/arraystats)
[ "$answer" = "Enter number of elements: Enter 5 elements:
Min: -1
Max: 5
Sum: 12
Average: 2.4" ] || fail "/usr/bin/arraystats answered: $answer"
answer=$(printf '3\n' | /usr/bin/joinorder)
[ "$answer" = "Enter number of tables (1 to 8): Best Cost: 5
Join Order: 1 0 2 " ] || fail "/usr/bin/joinorder answered: $answer"
for tool in arraystats joinorder; do
    page=$(MANWIDTH=80 man --warnings "$tool" 2>/tmp/man-warnings.$$) || fail "man $tool failed"
    warnings=$(cat /tmp/man-warnings.$$)
    rm -f /tmp/man-warnings.$$
    [ -z "$warnings" ] || fail "man $tool warns: $warnings"
    grep -q "^NAME" <<<"$page" || fail "man $tool shows no NAME section"
    grep -q "$tool" <<<"$page" || fail "man $tool does not name the tool"
    tail -n 1 <<<"$page" | grep -q "parallel-tools $version" || fail "man $tool's footer lacks the version"
done
echo "both tools answer from /usr/bin; man arraystats and man joinorder render"

echo "== apt-get remove parallel-tools"
apt-get remove -y -qq --purge parallel-tools </dev/null >/dev/null
! dpkg -s parallel-tools >/dev/null 2>&1 || fail "still installed after removal"
left=""
for path in $files; do
    if [ -e "$path" ]; then left+=" $path"; fi
done
[ -z "$left" ] || fail "left after removal:$left"
echo "removed: none of its $(wc -l <<<"$files") files is left"

echo "== the tarball, made in a copy of the tree under $scratch"
# The tree as it is, version control included, without its build folders;
# the README's commands then make a build folder in it.
copy=$scratch/build-area/parallel-tools
mkdir -p "$copy"
tar -c --anchored --exclude='./build*' . | tar -x -C "$copy"
(cd "$copy" && cmake -B build -S . >/dev/null && cmake --build build --target package_source >/dev/null)
tarball=$copy/build/parallel-tools-$version.tar.gz
test -f "$tarball" || fail "no $tarball"
listing=$(tar -tzf "$tarball" | sed -n "s|^parallel-tools-$version/||p")
echo "$(grep -v '/$' <<<"$listing" | grep -c . || true) files, $(stat -c %s "$tarball") bytes"
expected=(CMakeLists.txt README.md HACKING.md .ci/run cmake/package.cmake packaging/copyright
    packaging/changelog man/arraystats.1.in man/joinorder.1.in arraystats/main.cc
    joinorder/main.cc common/number_grammar.h testing/package_check.sh fuzz/run.sh bench/arraystats.sh)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Every file git tracks but its own ignore list.
    mapfile -t tracked < <(git ls-files | grep -vx '.gitignore')
    expected+=("${tracked[@]}")
fi
mapfile -t expected < <(printf '%s\n' "${expected[@]}" | sort -u)
missing=()
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$listing" || missing+=("$file")
done
((${#missing[@]} == 0)) || fail "the tarball lacks: ${missing[*]}"
if left_in=$(grep -E '^(\.git(/|$)|\.gitignore$|build[^/]*/)' <<<"$listing"); then
    fail "the tarball holds version control or a build folder: $left_in"
fi
echo "it holds the ${#expected[@]} files expected, and no version control or build folder"

echo "== the README's test line in the unpacked $(basename "$tarball")"
unpacked=$scratch/unpacked
mkdir "$unpacked"
tar -xzf "$tarball" -C "$unpacked"
cd "$unpacked/parallel-tools-$version"
cmake -B build -S . && cmake --build build -j2 && ctest --test-dir build --output-on-failure
