// Ends what target_begin.h began: what follows is built for the
// program's own instruction set again.
#if defined(__clang__)
KERNEL_EXPANDED_PRAGMA(clang attribute pop)
#else
KERNEL_EXPANDED_PRAGMA(GCC pop_options)
#endif
#undef KERNEL_EXPANDED_PRAGMA
#undef KERNEL_PRAGMA
