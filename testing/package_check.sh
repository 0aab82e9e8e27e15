#!/usr/bin/env bash
# The Debian package and the source tarball, as a user meets them, made
# with the README's commands.  The package, made by the README's line in
# a build folder of its own, building no test program: lintian must
# report no error and no warning on it; it installs with apt-get, both
# tools answer the README's sessions from /usr/bin and their manual pages
# render with man; cmake --install --strip from the build folder BUILD
# puts the same files, byte for byte; removing it leaves none of its
# files.
# The tarball is made in a copy of the tree under a folder named build-...
# (its ignore patterns must match only paths inside the tree): it must hold
# every file git tracks (where git knows the tree) and the key files, and
# neither version control nor a build folder.  In a fresh folder holding
# only the unpacked tarball, the README's first line must build the tools
# and no test program, and joinorder answer; the build options that the
# README lists for a build without tests in C++20 must build the tools;
# and the README's test line must pass.  Needs root
# (apt-get), lintian, dpkg-dev and file.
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

version=$(sed -n 's/^project(parallel_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

echo "== the README's package line"
# Up to its install with apt, which is done below without a prompt; the
# folder it builds in must then hold the package and no test program.
line=$(grep -m 1 -- '^    cmake -B .* --target package && sudo apt install ' README.md) ||
    fail "the README has no line that makes the package and installs it"
make_it=${line%% && sudo apt install *}
bash -c "$make_it" >/dev/null || fail "the README's package line failed: $make_it"
deb=$(realpath "$(bash -c "echo ${line##* && sudo apt install }")")
test -f "$deb" || fail "no $deb"
built_tests=$(find "$(dirname "$deb")" -name '*_test*' -type f -perm -u+x)
[ -z "$built_tests" ] || fail "the README's package line built test programs: $built_tests"
echo "it made $(basename "$deb") and built no test program"

depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ $depends =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] || fail "the package needs more than the C library: $depends"

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed"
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

echo "== cmake --install --strip, as the README installs elsewhere"
# The same files as the package's, byte for byte, under the prefix.
cmake --install "$build" --prefix "$scratch/installed/usr" --strip >/dev/null
dpkg-deb -x "$deb" "$scratch/unpacked-deb"
deb_files=$(cd "$scratch/unpacked-deb" && find . -type f | sort)
installed_files=$(cd "$scratch/installed" && find . -type f | sort)
[ "$deb_files" = "$installed_files" ] ||
    fail "cmake --install puts other files than the package: $(diff <(echo "$deb_files") <(echo "$installed_files") | grep '^[<>]' | tr '\n' ' ')"
for path in $deb_files; do
    cmp -s "$scratch/unpacked-deb/$path" "$scratch/installed/$path" || fail "cmake --install --strip puts another $path"
done
echo "the same $(wc -l <<<"$deb_files") files as the package's, byte for byte"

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
expected=(CMakeLists.txt README.md HACKING.md LICENSE .ci/run cmake/package.cmake packaging/copyright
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

unpacked=$scratch/unpacked
mkdir "$unpacked"
tar -xzf "$tarball" -C "$unpacked"
cd "$unpacked/parallel-tools-$version"

echo "== the README's first line in the unpacked $(basename "$tarball"): the tools alone"
first=$(grep -m 1 -- '^    cmake -B build -S \. && .* --target arraystats joinorder && ./build/joinorder/joinorder$' README.md) ||
    fail "the README has no line that builds the tools alone and runs joinorder"
answer=$(bash -c "$first" <<<3 2>&1 | tail -n 2) || fail "the README's first line failed: $answer"
[ "$answer" = "Enter number of tables (1 to 8): Best Cost: 5
Join Order: 1 0 2 " ] || fail "the README's first line answered: $answer"
built_tests=$(find build -name '*_test*' -type f -perm -u+x)
[ -z "$built_tests" ] || fail "the README's first line built test programs: $built_tests"
echo "it built both tools and no test program, and joinorder answered"

echo "== the README's build options -DBUILD_TESTING=OFF -DCMAKE_CXX_STANDARD=20"
cmake -B build-options -S . -DBUILD_TESTING=OFF -DCMAKE_CXX_STANDARD=20 -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-options -j2 >/dev/null
grep -q -- '-std=c++20' build-options/arraystats/CMakeFiles/arraystats.dir/flags.make ||
    fail "-DCMAKE_CXX_STANDARD=20 did not build with -std=c++20"
built_tests=$(find build-options -name '*_test*' -type f -perm -u+x)
[ -z "$built_tests" ] || fail "-DBUILD_TESTING=OFF built test programs: $built_tests"
answer=$(printf '5\n3 -1 4 1 5\n' | build-options/arraystats/arraystats | tail -n 1) ||
    fail "the C++20 arraystats failed: $answer"
[ "$answer" = "Average: 2.4" ] || fail "the C++20 arraystats answered: $answer"
echo "the tools built in C++20 without a warning, and no test program"

echo "== the README's test line in the unpacked $(basename "$tarball")"
cmake -B build -S . && cmake --build build -j2 && ctest --test-dir build --output-on-failure
