#!/usr/bin/env bash
# The Debian package and the source tarball, as a user meets them: makes
# both from the build folder BUILD with the README's commands; lintian on
# the package must report no error and no warning; the package installs
# with apt-get, both tools answer the README's sessions from /usr/bin and
# their manual pages render with man; removing it leaves none of its files;
# and the README's test line passes in a fresh folder holding only the
# unpacked tarball.  Needs root (apt-get), lintian and dpkg-dev.
# Usage: package_check.sh BUILD
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."

fail() {
    echo "package check: $*" >&2
    exit 1
}

cmake --build "$build" --target package >/dev/null
cmake --build "$build" --target package_source >/dev/null
version=$(sed -n 's/^project(parallel_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(realpath "$build/parallel-tools_${version}_$(dpkg --print-architecture).deb")
tarball=$(realpath "$build/parallel-tools-$version.tar.gz")
test -f "$deb" || fail "no $deb"
test -f "$tarball" || fail "no $tarball"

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

echo "== the README's test line in the unpacked $(basename "$tarball")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar -xzf "$tarball" -C "$scratch"
cd "$scratch/parallel-tools-$version"
cmake -B build -S . && cmake --build build -j2 && ctest --test-dir build --output-on-failure
