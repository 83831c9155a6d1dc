// resize.cc --
//
//	The lines of one resampling pass (resize.h) for one instruction-set
//	level (level.h). A line is a run of inner contiguous elements, so the
//	sum over the taps runs across the whole run at once and the compiler
//	gives it the level's widest vectors; each element still gets the same
//	products and sums in the same order, so every level gives the same
//	bits. FP contraction is off in this build, so no product is fused into
//	its sum.

#include "kernels.h"
#include "resize.h"

#include "level.h"

namespace KERNEL_NS {

namespace {

template <typename T>
void Lines(const ResizePass &p, int64_t begin, int64_t end)
{
    const T *src = static_cast<const T *>(p.src);
    const int64_t inner = p.inner;
    for (int64_t line = begin; line < end; line++) {
        const int64_t o = line / p.m;
        const int64_t j = line - o * p.m;
        const T *base = src + o * p.n * inner;
        double *__restrict d = p.dst + line * inner;
        const int32_t t0 = p.tapBegin[j], t1 = p.tapBegin[j + 1];
        const T *__restrict s = base + int64_t(p.tapSrc[t0]) * inner;
        if (p.copy) {
            for (int64_t i = 0; i < inner; i++) {
                d[i] = LoadAs<T>(s[i]);
            }
            continue;
        }
        const double w0 = p.tapW[t0];
        if (t1 - t0 == 2) {
            // The bilinear case, one store per element.
            const T *__restrict s1 = base + int64_t(p.tapSrc[t0 + 1]) * inner;
            const double w1 = p.tapW[t0 + 1];
            for (int64_t i = 0; i < inner; i++) {
                d[i] = w0 * LoadAs<T>(s[i]) + w1 * LoadAs<T>(s1[i]);
            }
            continue;
        }
        for (int64_t i = 0; i < inner; i++) {
            d[i] = w0 * LoadAs<T>(s[i]);
        }
        for (int32_t t = t0 + 1; t < t1; t++) {
            const T *__restrict st = base + int64_t(p.tapSrc[t]) * inner;
            const double w = p.tapW[t];
            for (int64_t i = 0; i < inner; i++) {
                d[i] = d[i] + w * LoadAs<T>(st[i]);
            }
        }
    }
}

} // namespace

void ResizeLines(const ResizePass &p, int64_t begin, int64_t end)
{
    DispatchType(p.srcType, [&](auto tag) {
        Lines<typename decltype(tag)::type>(p, begin, end);
    });
}

} // namespace KERNEL_NS

#include "level_end.h"
