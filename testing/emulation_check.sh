#!/bin/sh
# Two checks of arraystats' emulated kernels (HACKING.md, "Testing a
# kernel on a processor that lacks it"):
# - the tool holds none of their code: no symbol of an emulated kernel or
#   of SIMDe in TOOL, where FIXED_TOOL (a fixed-kernel build that links
#   them) shows that such symbols would be seen;
# - on a processor without AVX-512, emulated by qemu-x86_64 as a Haswell
#   (AVX2, no AVX-512), the unit tests of every kernel pass, those of the
#   emulated AVX-512 kernels among them: an AVX-512 instruction left in
#   their code would end the run on an illegal instruction.
# A non-empty SKIP_REASON, or a missing qemu-x86_64 for the second check,
# skips (exit 77) and says why.
# Usage: emulation_check.sh TOOL FIXED_TOOL TEST_PROGRAM [SKIP_REASON]
set -u
tool=$1 fixed=$2 tests=$3 skip=${4:-}
if [ -n "$skip" ]; then
    echo "skipped: $skip"
    exit 77
fi
if ! nm "$fixed" | grep -q 'parse_span_avx512vbmi_emulated'; then
    echo "no emulated kernel's symbol in $fixed: the check of the tool could not see one"
    exit 1
fi
found=$(nm "$tool" | grep -i -E 'emulated|simde')
if [ -n "$found" ]; then
    echo "the tool holds emulated code:"
    echo "$found" | head
    exit 1
fi
echo "the tool holds no emulated kernel (seen in $(basename "$fixed"), not in $(basename "$tool"))"

if ! command -v qemu-x86_64 >/dev/null; then
    echo "skipped: qemu-x86_64 is not installed (apt-get install qemu-user)"
    exit 77
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
qemu-x86_64 -cpu Haswell "$tests" --gtest_filter='AllKernels/*:Reduce.*:KernelChoice.*:KernelTable.*' >"$log" 2>&1
status=$?
# The emulated rows ran and passed, and no native AVX-512 row was made.
ran=$(grep -c -E '^\[       OK \] AllKernels/SpanParser\..*/avx512(vbmi)?_emulated' "$log")
native=$(grep -c -E '^\[ RUN      \] AllKernels/SpanParser\..*/avx512(vbmi)?$' "$log")
if [ "$status" -ne 0 ] || [ "$ran" -eq 0 ] || [ "$native" -ne 0 ]; then
    cat "$log"
    echo "on a processor without AVX-512: status $status, $ran emulated span parser tests passed," \
        "$native native AVX-512 ones started"
    exit 1
fi
grep -E '^\[  PASSED  \]' "$log"
echo "on a processor without AVX-512 (qemu-x86_64 -cpu Haswell): $ran emulated span parser tests passed"
