// apply.cc --
//
//	The apply functions whose vector instructions give the C library's
//	result bit for bit, -0.0, NaNs and infinities included (a square root
//	correctly rounded, a sign bit cleared, roundings to whole numbers), over
//	contiguous double runs, for one instruction-set level (level.h). The
//	baseline has no vector rounding and calls the library for those.

#include "kernels.h"

#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "level.h"

namespace KERNEL_NS {

namespace {

#define AP_INLINE inline __attribute__((always_inline))

// F: 0 sqrt, 1 fabs, 2 floor, 3 ceil, 4 trunc, as KernelTable::applyRun.
template <int F> AP_INLINE double One(double x)
{
    if constexpr (F == 0) {
        return std::sqrt(x);
    } else if constexpr (F == 1) {
        return std::fabs(x);
    } else if constexpr (F == 2) {
        return std::floor(x);
    } else if constexpr (F == 3) {
        return std::ceil(x);
    } else {
        return std::trunc(x);
    }
}

#if KERNEL_LEVEL >= 2
constexpr int kLanes = 8;
template <int F> AP_INLINE void Vector(double *p)
{
    // The masked forms, every lane set: the plain ones start from an
    // undefined vector, which GCC 12 takes for an uninitialised read.
    const __m512d x = _mm512_loadu_pd(p);
    const __mmask8 all = 0xff;
    __m512d y;
    if constexpr (F == 0) {
        y = _mm512_mask_sqrt_pd(x, all, x);
    } else if constexpr (F == 1) {
        y = _mm512_and_pd(x, _mm512_castsi512_pd(_mm512_set1_epi64(INT64_MAX)));
    } else if constexpr (F == 2) {
        y = _mm512_mask_roundscale_pd(x, all, x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    } else if constexpr (F == 3) {
        y = _mm512_mask_roundscale_pd(x, all, x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    } else {
        y = _mm512_mask_roundscale_pd(x, all, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    _mm512_storeu_pd(p, y);
}
template <int F> constexpr bool kHasVector = true;
#elif KERNEL_LEVEL == 1
constexpr int kLanes = 4;
template <int F> AP_INLINE void Vector(double *p)
{
    const __m256d x = _mm256_loadu_pd(p);
    __m256d y;
    if constexpr (F == 0) {
        y = _mm256_sqrt_pd(x);
    } else if constexpr (F == 1) {
        y = _mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX)));
    } else if constexpr (F == 2) {
        y = _mm256_round_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    } else if constexpr (F == 3) {
        y = _mm256_round_pd(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    } else {
        y = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    }
    _mm256_storeu_pd(p, y);
}
template <int F> constexpr bool kHasVector = true;
#else
constexpr int kLanes = 2;
template <int F> AP_INLINE void Vector(double *p)
{
    const __m128d x = _mm_loadu_pd(p);
    __m128d y;
    if constexpr (F == 0) {
        y = _mm_sqrt_pd(x);
    } else {
        y = _mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX)));
    }
    _mm_storeu_pd(p, y);
}
template <int F> constexpr bool kHasVector = F <= 1;
#endif

} // namespace

template <int F>
void ApplyRun(double *d, ptrdiff_t len)
{
    ptrdiff_t i = 0;
    if constexpr (kHasVector<F>) {
        for (; i + 2 * kLanes <= len; i += 2 * kLanes) {
            Vector<F>(d + i);
            Vector<F>(d + i + kLanes);
        }
    }
    for (; i < len; i++) {
        d[i] = One<F>(d[i]);
    }
}

template void ApplyRun<0>(double *, ptrdiff_t);
template void ApplyRun<1>(double *, ptrdiff_t);
template void ApplyRun<2>(double *, ptrdiff_t);
template void ApplyRun<3>(double *, ptrdiff_t);
template void ApplyRun<4>(double *, ptrdiff_t);

} // namespace KERNEL_NS

#include "level_end.h"
