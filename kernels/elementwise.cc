// elementwise.cc --
//
//	Contiguous runs of doubles combined with a number or with another run,
//	for one instruction-set level (level.h): each element gets exactly the
//	scalar operation of Combine, the widest vectors the level has doing
//	many elements at once.

#include "kernels.h"
#include "elementwise.h"

#include "level.h"

namespace KERNEL_NS {

namespace {

#define FP_INLINE inline __attribute__((always_inline))

#if KERNEL_LEVEL >= 2
typedef double Vec __attribute__((vector_size(64)));
typedef double VecU __attribute__((vector_size(64), aligned(8)));
#elif KERNEL_LEVEL == 1
typedef double Vec __attribute__((vector_size(32)));
typedef double VecU __attribute__((vector_size(32), aligned(8)));
#else
typedef double Vec __attribute__((vector_size(16)));
typedef double VecU __attribute__((vector_size(16), aligned(8)));
#endif
constexpr int kLanes = sizeof(Vec) / sizeof(double);

FP_INLINE Vec Load(const double *p)
{
    return *reinterpret_cast<const VecU *>(p);
}

FP_INLINE void Store(double *p, const Vec &v)
{
    *reinterpret_cast<VecU *>(p) = v;
}

// The elements before the first whose address is a multiple of a vector's
// size (at most len): stores of whole vectors from there never straddle two
// cache lines.
FP_INLINE ptrdiff_t Head(const double *d, ptrdiff_t len)
{
    uintptr_t mis = reinterpret_cast<uintptr_t>(d) % sizeof(Vec);
    ptrdiff_t n = mis == 0 || mis % sizeof(double) != 0
                      ? 0
                      : static_cast<ptrdiff_t>((sizeof(Vec) - mis) / sizeof(double));
    return n < len ? n : len;
}

template <char Op>
FP_INLINE Vec CombineVec(const Vec &d, const Vec &s)
{
    if constexpr (Op == '+') {
        return d + s;
    } else if constexpr (Op == '-') {
        return d - s;
    } else if constexpr (Op == '*') {
        return d * s;
    } else {
        // Lanes with a zero divisor keep d; the others divide.
        return s == Vec{} ? d : d / s;
    }
}

} // namespace

template <char Op>
void ScalarRun(double *d, ptrdiff_t len, double value)
{
    Vec v;
    for (int j = 0; j < kLanes; j++) {
        v[j] = value;
    }
    ptrdiff_t i = Head(d, len);
    for (ptrdiff_t j = 0; j < i; j++) {
        d[j] = Combine<Op>(d[j], value);
    }
    for (; i + 2 * kLanes <= len; i += 2 * kLanes) {
        Vec x0 = Load(d + i), x1 = Load(d + i + kLanes);
        Store(d + i, CombineVec<Op>(x0, v));
        Store(d + i + kLanes, CombineVec<Op>(x1, v));
    }
    for (; i < len; i++) {
        d[i] = Combine<Op>(d[i], value);
    }
}

template <char Op>
void TensorRun(double *d, const double *s, ptrdiff_t len)
{
    ptrdiff_t i = Head(d, len);
    for (ptrdiff_t j = 0; j < i; j++) {
        d[j] = Combine<Op>(d[j], s[j]);
    }
    for (; i + 2 * kLanes <= len; i += 2 * kLanes) {
        Vec x0 = Load(d + i), x1 = Load(d + i + kLanes);
        Vec y0 = Load(s + i), y1 = Load(s + i + kLanes);
        Store(d + i, CombineVec<Op>(x0, y0));
        Store(d + i + kLanes, CombineVec<Op>(x1, y1));
    }
    for (; i < len; i++) {
        d[i] = Combine<Op>(d[i], s[i]);
    }
}

template void ScalarRun<'+'>(double *, ptrdiff_t, double);
template void ScalarRun<'-'>(double *, ptrdiff_t, double);
template void ScalarRun<'*'>(double *, ptrdiff_t, double);
template void ScalarRun<'/'>(double *, ptrdiff_t, double);
template void TensorRun<'+'>(double *, const double *, ptrdiff_t);
template void TensorRun<'-'>(double *, const double *, ptrdiff_t);
template void TensorRun<'*'>(double *, const double *, ptrdiff_t);
template void TensorRun<'/'>(double *, const double *, ptrdiff_t);

} // namespace KERNEL_NS

#include "level_end.h"
