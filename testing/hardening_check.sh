#!/bin/sh
# Runs Debian's hardening-check on both built tools: position-independent,
# stack protector, fortified functions, read-only relocations, immediate
# binding and stack clash protection must all be there or be unknown for
# want of code that needs them.  Control-flow protection is not asked for.
# clang fortifies none of glibc's printf family, which is all joinorder
# calls that could be fortified, so with clang joinorder is not asked for
# fortified functions.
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
status=0
hardening-check --nocfprotection "$arraystats" || status=1
if [ "$compiler" = Clang ]; then
    hardening-check --nocfprotection --nofortify "$joinorder" || status=1
else
    hardening-check --nocfprotection "$joinorder" || status=1
fi
exit $status
