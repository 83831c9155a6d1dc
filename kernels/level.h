// level.h --
//
//	Included last by each kernel file, which the build compiles once per
//	level with KERNEL_LEVEL set (0 baseline, 1 AVX2, 2 AVX-512): the
//	level's namespace (KERNEL_NS) and its instruction set for every function
//	defined after this point. The headers included before keep the
//	baseline, so no inline function they define is ever built for a level
//	the processor may lack. level_end.h closes the region.

#ifndef KERNEL_LEVEL
#error "KERNEL_LEVEL must be set by the build"
#endif

#if KERNEL_LEVEL == 2
#define KERNEL_NS kernels_avx512
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512bw,avx512vl")
#endif
#elif KERNEL_LEVEL == 1
#define KERNEL_NS kernels_avx2
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#else
#define KERNEL_NS kernels_base
#endif

// Doubles in the level's widest vector register.
#define KERNEL_DOUBLE_LANES (KERNEL_LEVEL >= 2 ? 8 : KERNEL_LEVEL == 1 ? 4 : 2)

// Vectors wider than the baseline's are passed by value between helpers
// that are always inlined, so no call with the vector ABI exists.
#pragma GCC diagnostic ignored "-Wpsabi"
