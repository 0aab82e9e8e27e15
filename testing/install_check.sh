#!/bin/sh
# Installs a build into a fresh prefix and checks that both tools and
# their manual pages land where a Unix user looks for them, and that the
# README's removal by the install manifest leaves no file there.
# Usage: install_check.sh BUILD_DIR [EMULATOR ARGS...]  (what starts a
# binary of the build's target, when it is not this machine's)
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
build=$1
shift
cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in arraystats joinorder; do
    test -x "$prefix/bin/$tool" || { echo "missing bin/$tool"; exit 1; }
    test -f "$prefix/share/man/man1/$tool.1.gz" || test -f "$prefix/share/man/man1/$tool.1" ||
        { echo "missing share/man/man1/$tool.1.gz"; exit 1; }
done
printf '2\n' | "$@" "$prefix/bin/joinorder" | grep -q 'Best Cost: 2' || { echo "installed joinorder does not run"; exit 1; }
echo "installed under bin/ and share/man/man1/"
xargs rm < "$build/install_manifest.txt"
left=$(find "$prefix" -type f)
[ -z "$left" ] || { echo "left after xargs rm < install_manifest.txt: $left"; exit 1; }
echo "xargs rm < install_manifest.txt removed every file installed"
