// level_end.h --
//
//	Closes the region level.h opened.

#if KERNEL_LEVEL >= 1
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
