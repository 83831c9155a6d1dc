// resize.h --
//
//	One pass of a resampling (ops/resize.cc): a tensor seen as outer x n x
//	inner elements becomes an outer x m x inner double tensor, each output
//	line (o, j) a weighted sum of source lines (o, src[t]) over the taps t
//	of position j. Compiled once per instruction-set level; nothing here is
//	exported.

#ifndef TENSOR_KERNELS_RESIZE_H
#define TENSOR_KERNELS_RESIZE_H

#include "../core/tensorInt.h"

struct ResizePass {
    const void *src;        // of srcType, outer x n x inner
    int srcType;
    double *dst;            // outer x m x inner
    int64_t outer, n, m, inner;
    const int32_t *tapBegin;    // m + 1 offsets into tapSrc and tapW
    const int32_t *tapSrc;      // source positions along the index
    const double *tapW;         // their weights
    bool copy;              // one tap of weight 1 each: a gather
};

// Output lines begin..end (o * m + j) of a pass. Each element is w0 * x0,
// then + w * x for the later taps in their order, whatever the level.
using ResizeLinesFn = void (*)(const ResizePass &, int64_t begin, int64_t end);

#define TENSOR_RESIZE_DECL(ns) \
    namespace ns { void ResizeLines(const ResizePass &, int64_t, int64_t) TENSOR_HIDDEN; }
TENSOR_RESIZE_DECL(kernels_base)
TENSOR_RESIZE_DECL(kernels_avx2)
TENSOR_RESIZE_DECL(kernels_avx512)
#undef TENSOR_RESIZE_DECL

#endif // TENSOR_KERNELS_RESIZE_H
