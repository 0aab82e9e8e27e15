// Compiles the functions that follow, up to target_end.h, for the
// instruction set that KERNEL_TARGET names (a target string such as
// "avx2,bmi"), whatever the flags of the rest of the program, which still
// runs on any processor of its architecture.  Include it after every
// other header, so that no inline function of theirs gets a copy built
// for the wider set that the rest of the program could be handed.
//
// In the test build's emulated copy of a unit (KERNEL_EMULATED, see
// arraystats/test_support/emulated_intrinsics.h) it does nothing: that
// copy is built for the baseline processor, its intrinsics emulated.
#ifndef KERNEL_EMULATED
#define KERNEL_PRAGMA(text) _Pragma(#text)
#define KERNEL_EXPANDED_PRAGMA(text) KERNEL_PRAGMA(text)
#if defined(__clang__)
KERNEL_EXPANDED_PRAGMA(clang attribute push(__attribute__((target(KERNEL_TARGET))), apply_to = function))
#else
KERNEL_EXPANDED_PRAGMA(GCC push_options)
KERNEL_EXPANDED_PRAGMA(GCC target(KERNEL_TARGET))
#endif
#endif
