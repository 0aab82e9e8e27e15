#!/bin/sh
# Runs Debian's hardening-check on both built tools: position-independent,
# stack protector, fortified functions, read-only relocations, immediate
# binding and stack clash protection must all be there or be unknown for
# want of code that needs them.  Control-flow protection is not asked for.
# clang fortifies none of glibc's printf family, nor read or memmove into
# a buffer whose size it cannot see, and those are all the calls of
# either tool that could be fortified: with clang neither is asked for
# fortified functions (the flag is still given).
# A non-empty SKIP_REASON skips the check (exit 77) and says why.
# Usage: hardening_check.sh COMPILER_ID ARRAYSTATS JOINORDER [SKIP_REASON]
set -u
compiler=$1 arraystats=$2 joinorder=$3 skip=${4:-}
if [ -z "$skip" ] && ! command -v hardening-check >/dev/null; then
    skip="hardening-check is not installed (Debian's devscripts)"
fi
if [ -n "$skip" ]; then
    echo "skipped: $skip"
    exit 77
fi
options=--nocfprotection
if [ "$compiler" = Clang ]; then
    options="$options --nofortify"
fi
status=0
for tool in "$arraystats" "$joinorder"; do
    hardening-check $options "$tool" || status=1
done
exit $status
