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

// The most wires a rank network may have, and comparators it may keep.
#define FILTER_MAX_WIRES 64
#define FILTER_MAX_PAIRS 544

// A comparator network on nWires wires (lo[c] < hi[c], the lesser left on
// lo[c]) that leaves the element of sorted rank `rank` of nTaps inputs on
// wire `rank`.
struct RankNet {
    int nWires = 1;
    int nPairs = 0;
    int lo[FILTER_MAX_PAIRS] = {};
    int hi[FILTER_MAX_PAIRS] = {};
};

/*
 * MakeRankNet --
 *
 *	Batcher's odd-even merge sort on the power of 2 of wires at or above
 *	nTaps (at most FILTER_MAX_WIRES), the wires from nTaps on holding
 *	+infinity, pruned to the comparators that decide wire rank: those
 *	whose high wire still holds +infinity change nothing, and those
 *	whose results never reach wire rank are left out. constexpr, so that
 *	a kernel can unroll a fixed window's network.
 */
constexpr RankNet MakeRankNet(int nTaps, int rank)
{
    RankNet net;
    while (net.nWires < nTaps) {
        net.nWires <<= 1;
    }
    const int nw = net.nWires;
    int lo[FILTER_MAX_PAIRS] = {}, hi[FILTER_MAX_PAIRS] = {};
    int n = 0;
    for (int p = 1; p < nw; p <<= 1) {
        for (int k = p; k >= 1; k >>= 1) {
            for (int j = k % p; j + k < nw; j += 2 * k) {
                for (int i = 0; i < k && i < nw - j - k; i++) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        lo[n] = i + j;
                        hi[n] = i + j + k;
                        n++;
                    }
                }
            }
        }
    }
    bool infinite[FILTER_MAX_WIRES] = {}, keep[FILTER_MAX_PAIRS] = {};
    bool needed[FILTER_MAX_WIRES] = {};
    for (int w = nTaps; w < nw; w++) {
        infinite[w] = true;
    }
    for (int c = 0; c < n; c++) {
        keep[c] = !infinite[hi[c]];
        if (keep[c] && infinite[lo[c]]) {
            infinite[lo[c]] = false;
            infinite[hi[c]] = true;
        }
    }
    needed[rank] = true;
    for (int c = n - 1; c >= 0; c--) {
        if (keep[c] && (needed[lo[c]] || needed[hi[c]])) {
            needed[lo[c]] = needed[hi[c]] = true;
        } else {
            keep[c] = false;
        }
    }
    for (int c = 0; c < n; c++) {
        if (keep[c]) {
            net.lo[net.nPairs] = lo[c];
            net.hi[net.nPairs] = hi[c];
            net.nPairs++;
        }
    }
    return net;
}

struct FilterKernels {
    // out[f] for f in [0, len): the weighted taps by scheme.
    void (*taps)(int scheme, double *out, const double *src, ptrdiff_t len,
                 const ptrdiff_t *off, const double *w, int nTaps);
    // out[f]: the least (or greatest) of the taps, NaN when one is NaN.
    void (*extreme)(bool greatest, double *out, const double *src, ptrdiff_t len,
                    const ptrdiff_t *off, int nTaps);
    // out[f]: the element of sorted rank `rank` among the taps, NaN when one
    // is NaN, by net, MakeRankNet(nTaps, rank).
    void (*rank)(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off,
                 int nTaps, int rank, const RankNet &net);
    // The same for bytes, which have no NaN: out[f] of len from src[f + off[t]].
    void (*rankBytes)(uint8_t *out, const uint8_t *src, ptrdiff_t len, const ptrdiff_t *off,
                      int nTaps, int rank, const RankNet &net);
};

namespace kernels_base { extern const FilterKernels filterKernels TENSOR_HIDDEN; }
namespace kernels_avx2 { extern const FilterKernels filterKernels TENSOR_HIDDEN; }
namespace kernels_avx512 { extern const FilterKernels filterKernels TENSOR_HIDDEN; }

#endif // TENSOR_KERNELS_FILTER_H
