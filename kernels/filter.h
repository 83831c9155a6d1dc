// filter.h --
//
//	The inner loops of the image and signal filters (ops/filters.cc), over
//	a run of adjacent results that read a worker's padded double copy of
//	part of the source at fixed offsets. Each result is computed by the same sequence of
//	operations whatever its place in a vector, so every level gives the
//	same bits. Nothing here is exported.

#ifndef TENSOR_KERNELS_FILTER_H
#define TENSOR_KERNELS_FILTER_H

#include <cstddef>
#include <cstdint>

#include "../core/tensorInt.h"

// How the taps kernel sums each result from the taps x[t] = src[f + off[t]].
enum TapScheme {
    TAPS_ORDERED,   // 0 + w[0] x[0] + w[1] x[1] + ... in tap order
    TAPS_LINE,      // w[m-1] x[m-1] + w[0] x[0] + ... + w[m-2] x[m-2]
    TAPS_SYMMETRIC, // w[c] x[c] + (x[0] + x[m-1]) w[0] + ... + (x[c-1] + x[c+1]) w[c-1]
    TAPS_ANTISYMMETRIC // as TAPS_SYMMETRIC with differences x[t] - x[m-1-t]
};

// The most wires a rank network may have.
#define FILTER_MAX_WIRES 64

struct FilterKernels {
    // out[f] for f in [0, len): the weighted taps by scheme.
    void (*taps)(int scheme, double *out, const double *src, ptrdiff_t len,
                 const ptrdiff_t *off, const double *w, int nTaps);
    // out[f]: the least (or greatest) of the taps, NaN when one is NaN.
    void (*extreme)(bool greatest, double *out, const double *src, ptrdiff_t len,
                    const ptrdiff_t *off, int nTaps);
    // out[f]: the element of sorted rank `rank` among the taps, NaN when one
    // is NaN. pairs holds nPairs comparators (low wire, high wire) of a
    // network on nWires >= nTaps wires, the wires past nTaps starting as
    // +infinity, which leaves that rank on wire `rank`.
    void (*rank)(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off,
                 int nTaps, int rank, const int *pairs, int nPairs, int nWires);
};

namespace kernels_base { extern const FilterKernels filterKernels TENSOR_HIDDEN; }
namespace kernels_avx2 { extern const FilterKernels filterKernels TENSOR_HIDDEN; }
namespace kernels_avx512 { extern const FilterKernels filterKernels TENSOR_HIDDEN; }

#endif // TENSOR_KERNELS_FILTER_H
