// filter.cc --
//
//	The filters' inner loops (filter.h) for one instruction-set level
//	(level.h): blocks of adjacent results held in vectors of eight
//	doubles, which each level splits into its own registers, and the
//	results past the last whole block one at a time by the same
//	operations.

#include "filter.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "level.h"

namespace KERNEL_NS {

namespace {

#define FK_INLINE inline __attribute__((always_inline))
// Vector-valued lambdas inlined too: a call passing a vector wider than
// the level's registers would need an ABI of its own.
#define FK_INLINE_LAMBDA __attribute__((always_inline))

typedef double V __attribute__((vector_size(64)));
typedef int64_t M __attribute__((vector_size(64)));
constexpr int kLanes = 8;
constexpr int kMaxWires = FILTER_MAX_WIRES;

FK_INLINE V Load(const double *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

FK_INLINE void Store(double *p, V v)
{
    memcpy(p, &v, sizeof v);
}

FK_INLINE V Splat(double x)
{
    return V{x, x, x, x, x, x, x, x};
}

// One result (a scalar X) or eight (a vector X) of the weighted taps.
template <int Scheme, typename X, typename LoadFn>
FK_INLINE X Weigh(LoadFn x, const double *w, int m, X zero)
{
    if constexpr (Scheme == TAPS_ORDERED) {
        X acc = zero;
        for (int t = 0; t < m; t++) {
            acc += x(t) * w[t];
        }
        return acc;
    } else if constexpr (Scheme == TAPS_LINE) {
        X acc = x(m - 1) * w[m - 1];
        for (int t = 0; t < m - 1; t++) {
            acc += x(t) * w[t];
        }
        return acc;
    } else {
        const int c = (m - 1) / 2;
        X acc = x(c) * w[c];
        for (int t = 0; t < c; t++) {
            if constexpr (Scheme == TAPS_SYMMETRIC) {
                acc += (x(t) + x(m - 1 - t)) * w[t];
            } else {
                acc += (x(t) - x(m - 1 - t)) * w[t];
            }
        }
        return acc;
    }
}

template <int Scheme>
void TapsScheme(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off,
                const double *w, int m)
{
    ptrdiff_t f = 0;
    // Four vectors at a time share each tap's weight.
    for (; f + 4 * kLanes <= len; f += 4 * kLanes) {
        const double *s = src + f;
        V r[4];
        for (int b = 0; b < 4; b++) {
            auto tap = [&](int t) FK_INLINE_LAMBDA { return Load(s + off[t] + b * kLanes); };
            r[b] = Weigh<Scheme>(tap, w, m, Splat(0.0));
        }
        for (int b = 0; b < 4; b++) {
            Store(out + f + b * kLanes, r[b]);
        }
    }
    for (; f + kLanes <= len; f += kLanes) {
        const double *s = src + f;
        auto tap = [&](int t) FK_INLINE_LAMBDA { return Load(s + off[t]); };
        Store(out + f, Weigh<Scheme>(tap, w, m, Splat(0.0)));
    }
    for (; f < len; f++) {
        const double *s = src + f;
        out[f] = Weigh<Scheme>([&](int t) { return s[off[t]]; }, w, m, 0.0);
    }
}

void Taps(int scheme, double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off,
          const double *w, int nTaps)
{
    switch (scheme) {
    case TAPS_ORDERED: TapsScheme<TAPS_ORDERED>(out, src, len, off, w, nTaps); break;
    case TAPS_LINE: TapsScheme<TAPS_LINE>(out, src, len, off, w, nTaps); break;
    case TAPS_SYMMETRIC: TapsScheme<TAPS_SYMMETRIC>(out, src, len, off, w, nTaps); break;
    default: TapsScheme<TAPS_ANTISYMMETRIC>(out, src, len, off, w, nTaps); break;
    }
}

// The lesser (Greatest false) or greater of a and b, a NaN in either
// giving a NaN.
template <bool Greatest> FK_INLINE V Pick(V a, V b)
{
    const M take = Greatest ? (b > a) | (b != b) : (b < a) | (b != b);
    return take ? b : a;
}

template <bool Greatest> FK_INLINE double Pick(double a, double b)
{
    const bool take = Greatest ? (b > a || b != b) : (b < a || b != b);
    return take ? b : a;
}

template <bool Greatest>
void ExtremeOf(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off, int m)
{
    ptrdiff_t f = 0;
    for (; f + kLanes <= len; f += kLanes) {
        const double *s = src + f;
        V r = Load(s + off[0]);
        for (int t = 1; t < m; t++) {
            r = Pick<Greatest>(r, Load(s + off[t]));
        }
        Store(out + f, r);
    }
    for (; f < len; f++) {
        const double *s = src + f;
        double r = s[off[0]];
        for (int t = 1; t < m; t++) {
            r = Pick<Greatest>(r, s[off[t]]);
        }
        out[f] = r;
    }
}

void Extreme(bool greatest, double *out, const double *src, ptrdiff_t len,
             const ptrdiff_t *off, int nTaps)
{
    if (greatest) {
        ExtremeOf<true>(out, src, len, off, nTaps);
    } else {
        ExtremeOf<false>(out, src, len, off, nTaps);
    }
}

// The network on wires of one result (X double) or eight (X a vector):
// each comparator leaves the lesser on its low wire. Ties and signed zeros
// go by the same comparisons on every level.
template <typename X> FK_INLINE void Compare(X *wire, int lo, int hi)
{
    const X a = wire[lo], b = wire[hi];
    wire[lo] = b < a ? b : a;
    wire[hi] = b < a ? a : b;
}

#if KERNEL_LEVEL >= 2
// The median of a window of NT, its network unrolled so that the wires
// stay in the 32 vector registers; the levels with fewer registers spill
// them and run the table instead.
template <int NT> struct FixedMedian {
    static constexpr RankNet net = MakeRankNet(NT, NT / 2);
    template <size_t... C> static FK_INLINE void Sort(V *w, std::index_sequence<C...>)
    {
        (Compare(w, net.lo[C], net.hi[C]), ...);
    }
    template <size_t... T>
    static FK_INLINE M LoadAll(V *w, const double *s, const ptrdiff_t *off,
                               std::index_sequence<T...>)
    {
        ((w[T] = Load(s + off[T])), ...);
        return ((w[T] != w[T]) | ...);
    }
    // The whole blocks of eight; returns where they end.
    static ptrdiff_t Run(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off)
    {
        ptrdiff_t f = 0;
        for (; f + kLanes <= len; f += kLanes) {
            V w[net.nWires];
            const M nanLanes = LoadAll(w, src + f, off, std::make_index_sequence<NT>{});
            for (int t = NT; t < net.nWires; t++) {
                w[t] = Splat(HUGE_VAL);
            }
            Sort(w, std::make_index_sequence<net.nPairs>{});
            Store(out + f, nanLanes ? Splat(std::nan("")) : w[NT / 2]);
        }
        return f;
    }
};
#endif

void Rank(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off, int nTaps,
          int rank, const RankNet &net)
{
    const double nan = std::nan("");
    const int nWires = net.nWires;
    V wires[kMaxWires];
    ptrdiff_t f = 0;
#if KERNEL_LEVEL >= 2
    if (nTaps == 9 && rank == 4) {
        f = FixedMedian<9>::Run(out, src, len, off);
    } else if (nTaps == 25 && rank == 12) {
        f = FixedMedian<25>::Run(out, src, len, off);
    }
#endif
    for (; f + kLanes <= len; f += kLanes) {
        const double *s = src + f;
        M nanLanes = M{} != M{};
        for (int t = 0; t < nTaps; t++) {
            const V x = Load(s + off[t]);
            nanLanes |= x != x;
            wires[t] = x;
        }
        for (int t = nTaps; t < nWires; t++) {
            wires[t] = Splat(HUGE_VAL);
        }
        for (int c = 0; c < net.nPairs; c++) {
            Compare(wires, net.lo[c], net.hi[c]);
        }
        Store(out + f, nanLanes ? Splat(nan) : wires[rank]);
    }
    double *one = reinterpret_cast<double *>(wires);
    for (; f < len; f++) {
        const double *s = src + f;
        bool hasNan = false;
        for (int t = 0; t < nTaps; t++) {
            one[t] = s[off[t]];
            hasNan |= one[t] != one[t];
        }
        for (int t = nTaps; t < nWires; t++) {
            one[t] = HUGE_VAL;
        }
        for (int c = 0; c < net.nPairs; c++) {
            Compare(one, net.lo[c], net.hi[c]);
        }
        out[f] = hasNan ? nan : one[rank];
    }
}

// Bytes compared in 32 lanes at a time: min and max of bytes give the
// same rank element as the comparisons of their doubles.
typedef uint8_t VB __attribute__((vector_size(32)));
constexpr int kByteLanes = 32;

FK_INLINE VB LoadBytes(const uint8_t *p)
{
    VB v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The rank element of the block of results starting at s, the wires past
// nTaps holding 255, the bytes' +infinity.
template <int NT, int NR> struct FixedByteRank {
    static constexpr RankNet net = MakeRankNet(NT, NR);
    template <size_t... C> static FK_INLINE void Sort(VB *w, std::index_sequence<C...>)
    {
        (Compare(w, net.lo[C], net.hi[C]), ...);
    }
    template <size_t... T>
    static FK_INLINE void LoadAll(VB *w, const uint8_t *s, const ptrdiff_t *off,
                                  std::index_sequence<T...>)
    {
        ((w[T] = LoadBytes(s + off[T])), ...);
    }
    static FK_INLINE VB Block(const uint8_t *s, const ptrdiff_t *off)
    {
        VB w[net.nWires];
        LoadAll(w, s, off, std::make_index_sequence<NT>{});
        for (int t = NT; t < net.nWires; t++) {
            w[t] = VB{} + 255;
        }
        Sort(w, std::make_index_sequence<net.nPairs>{});
        return w[NR];
    }
};

template <typename BlockFn>
FK_INLINE ptrdiff_t ByteBlocks(uint8_t *out, const uint8_t *src, ptrdiff_t len, BlockFn block)
{
    if (len < kByteLanes) {
        return 0;
    }
    ptrdiff_t f = 0;
    for (; f + kByteLanes <= len; f += kByteLanes) {
        const VB r = block(src + f);
        memcpy(out + f, &r, sizeof r);
    }
    // The last partial block again from len - 32: its results are the same.
    if (f < len) {
        const VB r = block(src + len - kByteLanes);
        memcpy(out + len - kByteLanes, &r, sizeof r);
    }
    return len;
}

void RankBytes(uint8_t *out, const uint8_t *src, ptrdiff_t len, const ptrdiff_t *off,
               int nTaps, int rank, const RankNet &net)
{
    ptrdiff_t f = 0;
    if (nTaps == 9 && rank == 4) {
        f = ByteBlocks(out, src, len, [&](const uint8_t *s) FK_INLINE_LAMBDA {
            return FixedByteRank<9, 4>::Block(s, off);
        });
    } else if (nTaps == 25 && rank == 12) {
        f = ByteBlocks(out, src, len, [&](const uint8_t *s) FK_INLINE_LAMBDA {
            return FixedByteRank<25, 12>::Block(s, off);
        });
    } else {
        const int nWires = net.nWires;
        f = ByteBlocks(out, src, len, [&](const uint8_t *s) FK_INLINE_LAMBDA {
            VB w[kMaxWires];
            for (int t = 0; t < nTaps; t++) {
                w[t] = LoadBytes(s + off[t]);
            }
            for (int t = nTaps; t < nWires; t++) {
                w[t] = VB{} + 255;
            }
            for (int c = 0; c < net.nPairs; c++) {
                Compare(w, net.lo[c], net.hi[c]);
            }
            return w[rank];
        });
    }
    uint8_t one[kMaxWires];
    for (; f < len; f++) {
        for (int t = 0; t < nTaps; t++) {
            one[t] = src[f + off[t]];
        }
        for (int t = nTaps; t < net.nWires; t++) {
            one[t] = 255;
        }
        for (int c = 0; c < net.nPairs; c++) {
            Compare(one, net.lo[c], net.hi[c]);
        }
        out[f] = one[rank];
    }
}

} // namespace

const FilterKernels filterKernels = {Taps, Extreme, Rank, RankBytes};

} // namespace KERNEL_NS

#include "level_end.h"
