#!/bin/sh
# Runs Debian's hardening-check on both built tools: position-independent,
# stack protector, fortified functions, read-only relocations, immediate
# binding and stack clash protection must all be there or be unknown for
# want of code that needs them.  Control-flow protection is not asked for.
# clang fortifies none of glibc's printf family, nor read or memmove into
# a buffer whose size it cannot see, and those are all the calls of
# either tool that could be fortified: with clang neither is asked for
# fortified functions (the flag is still given).
# A static build (STATIC=ON: no program interpreter) gets the same items,
# but hardening-check judges the stack protector and fortified functions
# by the C library functions a program imports, and a static one imports
# none: for it those two are read from the disassembly instead (a function
# of the tool's own, main or C++ outside the standard library, calls
# __stack_chk_fail, and one calls a __*_chk function), and it must be a
# position-independent executable (ELF type DYN, flag PIE), which
# hardening-check takes for a shared library.  Needs the tools unstripped.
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
fortify=yes
if [ "$compiler" = Clang ]; then
    options="$options --nofortify"
    fortify=no
fi

# The functions of the tool's own that call a function whose name matches
# the extended regular expression $2 in the disassembly of $1.
own_callers() {
    objdump -d --no-show-raw-insn "$1" |
        awk -v callee="$2" '
            /^[0-9a-f]+ <.*>:$/ { caller = substr($2, 2, length($2) - 3) }
            $0 ~ "[[:space:]](callq?|jmpq?|bl|b)[[:space:]]+[0-9a-f]+ <(" callee ")>$" && (caller == "main" ||
                (caller ~ /^_Z/ && caller !~ /^_ZN?K?(St|S[abdiost]|9__gnu_cxx|10__cxxabiv1)/)) { print caller }' |
        sort -u
}

# Prints hardening-check's kind of line $2 for tool $1: yes where a
# function of its own calls what matches $3 (named $4 in the line), and
# otherwise no, which fails the check.
own_calls_check() {
    callers=$(own_callers "$1" "$3")
    if [ -z "$callers" ]; then
        echo " $2: no, no function of the tool's own calls $4"
        status=1
    else
        echo " $2: yes ($(echo "$callers" | wc -l) functions of its own call $4)"
    fi
}

status=0
for tool in "$arraystats" "$joinorder"; do
    if readelf -lW "$tool" | grep -q 'Requesting program interpreter'; then
        hardening-check $options "$tool" || status=1
        continue
    fi
    echo "$tool: static (no program interpreter)"
    hardening-check $options --nopie --nostackprotector --nofortify "$tool" || status=1
    if ! readelf -hW "$tool" | grep -q 'Type: *DYN' || ! readelf -dW "$tool" | grep -q 'FLAGS_1.*PIE'; then
        echo " Static position-independent executable: no, not found!"
        status=1
    else
        echo " Static position-independent executable: yes"
    fi
    own_calls_check "$tool" "Stack protected" '__stack_chk_fail' __stack_chk_fail
    if [ "$fortify" = yes ]; then
        own_calls_check "$tool" "Fortify Source functions" '__[a-z_]+_chk' 'a __*_chk function'
    fi
done
exit $status
