// Ends what target_begin.h began: what follows is built for the
// program's own instruction set again.
#ifndef KERNEL_EMULATED
#if defined(__clang__)
KERNEL_EXPANDED_PRAGMA(clang attribute pop)
#else
KERNEL_EXPANDED_PRAGMA(GCC pop_options)
#endif
#endif
#undef KERNEL_EXPANDED_PRAGMA
#undef KERNEL_PRAGMA
