// resize.h --
//
//	The loops of a resampling (ops/resize.cc), compiled once per
//	instruction-set level; nothing here is exported. A pass sees a tensor
//	as outer x n x inner elements and makes an outer x m x inner double
//	tensor, each output line (o, j) a weighted sum of the source lines
//	(o, src[t]) over the taps t of position j; a combination sums whole
//	double rows the same way.

#ifndef TENSOR_KERNELS_RESIZE_H
#define TENSOR_KERNELS_RESIZE_H

#include "../core/tensorInt.h"

// The most source rows a combination holds at once.
constexpr int kRingTaps = 4;

struct ResizePass {
    const void *src;        // of srcType, outer x n x inner
    int srcType;
    double *dst;            // line l at dst + (l - dstBase) * inner
    int64_t dstBase;
    int64_t outer, n, m, inner;
    const int32_t *tapBegin;    // m + 1 offsets into tapSrc and tapW
    const int32_t *tapSrc;      // source positions along the index
    const double *tapW;         // their weights
    bool copy;              // one tap of weight 1 each: a gather
    // For lines of a few elements (inner at most 4) with two taps each, or
    // a gather: the taps of each position j as element offsets from the
    // start of the outer step (off1 unused for a gather) and weights, so
    // that one tight loop runs along the positions.
    const int32_t *off0 = nullptr, *off1 = nullptr;
    const double *w0 = nullptr, *w1 = nullptr;
};

// Each output element is w0 * x0, then + w * x for each later tap in its
// order (a copy of x0 for a gather), whatever the level.
struct ResizeKernels {
    // Output lines begin..end (o * m + j) of a pass.
    void (*lines)(const ResizePass &, int64_t begin, int64_t end);
    // d[i] = sum over t of w[t] * rows[t][i], i below len.
    void (*combine)(double *d, const double *const rows[], const double w[], int nTaps,
                    int64_t len);
    // d[i] = d[i] + w * row[i]: the same sums, one tap at a time.
    void (*accumulate)(double *d, const double *row, double w, int64_t len);
    // out[i] (of the type) = sum[i] * scale (sum[i] itself for scale 1):
    // floating types as C converts, integer types rounded half to even and
    // saturated, NaN as 0.
    void (*store)(int type, const double *sum, void *out, int64_t len, double scale);
    // combine, then store with scale 1, a stretch at a time while the sums
    // are in the first-level cache; nTaps at most kRingTaps. bounded: the
    // sums are known finite and far inside the 32-bit range (a byte
    // source), so a byte result may be rounded before it is clamped.
    // stream: the result is larger than a cache holds, and may be written
    // past it.
    void (*combineStore)(int type, void *out, const double *const rows[], const double w[],
                         int nTaps, int64_t len, bool bounded, bool stream);
    // The 2 x 2 block averages of two rows of a tensor of the type into
    // out, of the same type: m pixels of c elements from 2m of the rows,
    // each the pair sums of the rows added, times 0.25, stored as store
    // does.
    void (*halve)(int type, const void *r0, const void *r1, void *out, int64_t m, int64_t c,
                  bool stream);
};

#define TENSOR_RESIZE_DECL(ns)                                                           \
    namespace ns {                                                                       \
    void ResizeLines(const ResizePass &, int64_t, int64_t) TENSOR_HIDDEN;                \
    void ResizeCombine(double *, const double *const[], const double[], int, int64_t)    \
        TENSOR_HIDDEN;                                                                   \
    void ResizeAccumulate(double *, const double *, double, int64_t) TENSOR_HIDDEN;      \
    void ResizeStore(int, const double *, void *, int64_t, double) TENSOR_HIDDEN;        \
    void ResizeCombineStore(int, void *, const double *const[], const double[], int,     \
                            int64_t, bool, bool) TENSOR_HIDDEN;                          \
    void ResizeHalve(int, const void *, const void *, void *, int64_t, int64_t, bool)    \
        TENSOR_HIDDEN;                                                                   \
    }
TENSOR_RESIZE_DECL(kernels_base)
TENSOR_RESIZE_DECL(kernels_avx2)
TENSOR_RESIZE_DECL(kernels_avx512)
#undef TENSOR_RESIZE_DECL

#endif // TENSOR_KERNELS_RESIZE_H
