// product.cc --
//
//	The dense product kernel behind the pair product and the expression
//	language's products, for one instruction-set level (level.h).
//
// The kernel keeps a tile of MR x 8 result elements in vector registers and
// runs the whole sum over t for each of them, adding one product per step
// in the order t = 0, 1, ...: it vectorises across result elements and never
// splits a sum. B is first packed into panels of 8 columns, t-major, in its
// own element type (zero beyond column N), which is the one temporary.
// Double products of enough rows and columns take the blocked kernel
// further down, which packs A as well.
// Large products are split into chunks of result rows over the worker
// threads; a row's elements are the same whoever computes them.

#include "kernels.h"

#include <memory>
#include <new>

#include "level.h"

namespace KERNEL_NS {

constexpr int kLevel = KERNEL_LEVEL;
constexpr bool kAvx = kLevel >= 1;

namespace {

#define FP_INLINE inline __attribute__((always_inline))

typedef double V4d __attribute__((vector_size(32)));
typedef double V4dU __attribute__((vector_size(32), aligned(8)));
typedef double V8d __attribute__((vector_size(64)));
typedef double V8dU __attribute__((vector_size(64), aligned(8)));
typedef float V8fU __attribute__((vector_size(32), aligned(4)));
typedef float V8f __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));
typedef uint32_t V8u __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint16_t V8h __attribute__((vector_size(16)));
typedef uint8_t V8b __attribute__((vector_size(8)));

template <typename V, typename T> FP_INLINE V LoadVec(const T *p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename V, typename T> FP_INLINE V Splat(T x)
{
    if constexpr (sizeof(V) / sizeof(T) == 2) {
        return V{x, x};
    } else if constexpr (sizeof(V) / sizeof(T) == 4) {
        return V{x, x, x, x};
    } else if constexpr (sizeof(V) / sizeof(T) == 8) {
        return V{x, x, x, x, x, x, x, x};
    } else {
        return V{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x};
    }
}

// The products of one A element with 8 packed B elements, as two vectors of
// doubles, by the pair-product rule of T.
template <typename T> struct Prod8;

template <> struct Prod8<double> {
    using A = V4d;
    // The broadcasts in assembly exist only where the level has AVX, as
    // clang checks their operands even in code that is never run.
    template <bool Avx> static FP_INLINE A Bcast(const double *x)
    {
#if KERNEL_LEVEL >= 1
        if constexpr (Avx) {
            // The compiler builds this broadcast from two shuffles.
            A v;
            asm("vbroadcastsd %1, %0" : "=x"(v) : "m"(*x));
            return v;
        }
#endif
        return Splat<V4d>(*x);
    }
    // All eight products in one vector (AVX-512).
    static FP_INLINE V8d Run8(const double *b, double x) { return LoadVec<V8d>(b) * Splat<V8d>(x); }
    static FP_INLINE void Run(const double *b, const A &a, V4d &p0, V4d &p1)
    {
        p0 = LoadVec<V4d>(b) * a;
        p1 = LoadVec<V4d>(b + 4) * a;
    }
};

template <> struct Prod8<float> {
    using A = V4f;
    template <bool Avx> static FP_INLINE A Bcast(const float *x)
    {
        if constexpr (Avx) {
            A v;
            asm("vbroadcastss %1, %0" : "=x"(v) : "m"(*x));
            return v;
        } else {
            return Splat<V4f>(*x);
        }
    }
    // Two single-precision halves: each product rounded to single, then
    // widened.
    static FP_INLINE V8d Run8(const float *b, float x)
    {
        return __builtin_convertvector(LoadVec<V8f>(b) * Splat<V8f>(x), V8d);
    }
    static FP_INLINE void Run(const float *b, const A &a, V4d &p0, V4d &p1)
    {
        p0 = __builtin_convertvector(LoadVec<V4f>(b) * a, V4d);
        p1 = __builtin_convertvector(LoadVec<V4f>(b + 4) * a, V4d);
    }
};

// Integer products wrap in 32 bits; byte and short products are exact
// there, so all four share the 32-bit multiply.
template <typename T, bool Signed> struct ProdInt {
    using A = V8u;
    template <bool Avx> static FP_INLINE A Bcast(const T *x)
    {
        return Splat<V8u>(static_cast<uint32_t>(*x));
    }
    static FP_INLINE V8u Widen(const T *b)
    {
        if constexpr (sizeof(T) == 4) {
            return LoadVec<V8u>(b);
        } else if constexpr (sizeof(T) == 2) {
            return __builtin_convertvector(LoadVec<V8h>(b), V8u);
        } else {
            return __builtin_convertvector(LoadVec<V8b>(b), V8u);
        }
    }
    static FP_INLINE V8d Run8(const T *b, T x)
    {
        V8u p = Widen(b) * Splat<V8u>(static_cast<uint32_t>(x));
        if constexpr (Signed) {
            return __builtin_convertvector(reinterpret_cast<V8i>(p), V8d);
        } else {
            return __builtin_convertvector(p, V8d);
        }
    }
    static FP_INLINE void Run(const T *b, const A &a, V4d &p0, V4d &p1)
    {
        V8u p = Widen(b) * a;
        if constexpr (Signed) {
            V8i s = reinterpret_cast<V8i>(p);
            p0 = __builtin_convertvector(__builtin_shufflevector(s, s, 0, 1, 2, 3), V4d);
            p1 = __builtin_convertvector(__builtin_shufflevector(s, s, 4, 5, 6, 7), V4d);
        } else {
            p0 = __builtin_convertvector(__builtin_shufflevector(p, p, 0, 1, 2, 3), V4d);
            p1 = __builtin_convertvector(__builtin_shufflevector(p, p, 4, 5, 6, 7), V4d);
        }
    }
};
template <> struct Prod8<int32_t> : ProdInt<int32_t, true> {};
template <> struct Prod8<uint32_t> : ProdInt<uint32_t, false> {};
template <> struct Prod8<uint16_t> : ProdInt<uint16_t, false> {};
template <> struct Prod8<uint8_t> : ProdInt<uint8_t, false> {};

template <typename T> struct ProductArgs {
    ptrdiff_t M, N, K;
    const T *a;
    const ptrdiff_t *aRow, *aCol;
    const T *packed;        // ceil(N/8) panels of K x 8
    T *c;
};

// One tile: rows m0..m0+R-1, panel columns n0..n0+7 (the first nValid kept),
// steps t0..t1-1 of the sums. A double result holds the partial sums between
// blocks of t, so a later block goes on from them (resume), which keeps
// every sum in the order of t.
template <typename T, int R, bool Avx>
FP_INLINE void Tile(const ProductArgs<T> &g, ptrdiff_t m0, ptrdiff_t n0, int nValid,
                    const T *panel, ptrdiff_t t0, ptrdiff_t t1, bool resume)
{
    using P = Prod8<T>;
    V4d acc[R][2];
    const T *rows[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
        acc[r][0] = Splat<V4d>(0.0);
        acc[r][1] = Splat<V4d>(0.0);
        rows[r] = g.a + g.aRow[m0 + r];
    }
    if constexpr (std::is_same_v<T, double>) {
        if (resume) {
#pragma GCC unroll 8
            for (int r = 0; r < R; r++) {
                const double *c = g.c + (m0 + r) * g.N + n0;
                if (nValid == 8) {
                    acc[r][0] = LoadVec<V4d>(c);
                    acc[r][1] = LoadVec<V4d>(c + 4);
                } else {
                    double part[8] = {};
                    for (int j = 0; j < nValid; j++) {
                        part[j] = c[j];
                    }
                    acc[r][0] = LoadVec<V4d>(part);
                    acc[r][1] = LoadVec<V4d>(part + 4);
                }
            }
        }
    }
    const ptrdiff_t *aCol = g.aCol;
    for (ptrdiff_t t = t0; t < t1; t++) {
        const T *b = panel + t * 8;
        ptrdiff_t at = aCol[t];
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            V4d p0, p1;
            P::Run(b, P::template Bcast<Avx>(rows[r] + at), p0, p1);
            acc[r][0] += p0;
            acc[r][1] += p1;
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
        T *c = g.c + (m0 + r) * g.N + n0;
        if constexpr (std::is_same_v<T, double>) {
            if (nValid == 8) {
                reinterpret_cast<V4dU *>(c)[0] = acc[r][0];
                reinterpret_cast<V4dU *>(c)[1] = acc[r][1];
                continue;
            }
        }
        double sums[8];
        reinterpret_cast<V4dU *>(sums)[0] = acc[r][0];
        reinterpret_cast<V4dU *>(sums)[1] = acc[r][1];
        for (int j = 0; j < nValid; j++) {
            c[j] = StoreAs<T>(sums[j]);
        }
    }
}

// Rows of a tile of the level: AVX-512 holds twelve rows of 8 doubles.
constexpr int kTileRows = kLevel >= 2 ? 12 : 6;

// Tile with AVX-512: one vector of 8 doubles per row of the tile.
template <typename T, int R>
FP_INLINE void TileWide(const ProductArgs<T> &g, ptrdiff_t m0, ptrdiff_t n0, int nValid,
                        const T *panel, ptrdiff_t t0, ptrdiff_t t1, bool resume)
{
    V8d acc[R];
    const T *rows[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        acc[r] = Splat<V8d>(0.0);
        rows[r] = g.a + g.aRow[m0 + r];
    }
    if constexpr (std::is_same_v<T, double>) {
        if (resume) {
#pragma GCC unroll 16
            for (int r = 0; r < R; r++) {
                const double *c = g.c + (m0 + r) * g.N + n0;
                double part[8] = {};
                for (int j = 0; j < nValid; j++) {
                    part[j] = c[j];
                }
                acc[r] = LoadVec<V8d>(part);
            }
        }
    }
    const ptrdiff_t *aCol = g.aCol;
    for (ptrdiff_t t = t0; t < t1; t++) {
        const T *b = panel + t * 8;
        ptrdiff_t at = aCol[t];
#pragma GCC unroll 16
        for (int r = 0; r < R; r++) {
            acc[r] += Prod8<T>::Run8(b, rows[r][at]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        T *c = g.c + (m0 + r) * g.N + n0;
        if constexpr (std::is_same_v<T, double>) {
            if (nValid == 8) {
                *reinterpret_cast<V8dU *>(c) = acc[r];
                continue;
            }
        }
        double sums[8];
        *reinterpret_cast<V8dU *>(sums) = acc[r];
        for (int j = 0; j < nValid; j++) {
            c[j] = StoreAs<T>(sums[j]);
        }
    }
}

// The tile of R rows (1..kTileRows) of the level.
template <typename T, int R>
FP_INLINE void TileRows(int rows, const ProductArgs<T> &g, ptrdiff_t m0, ptrdiff_t n0,
                        int nValid, const T *panel, ptrdiff_t t0, ptrdiff_t t1, bool resume)
{
    if constexpr (R > 1) {
        if (rows < R) {
            TileRows<T, R - 1>(rows, g, m0, n0, nValid, panel, t0, t1, resume);
            return;
        }
    }
    if constexpr (kLevel >= 2) {
        TileWide<T, R>(g, m0, n0, nValid, panel, t0, t1, resume);
    } else {
        Tile<T, R, kAvx>(g, m0, n0, nValid, panel, t0, t1, resume);
    }
}

constexpr int kRows = 6;

// Integer products are integers below 2^32 in magnitude, so while a sum has
// at most 2^21 terms every partial sum is an integer below 2^53: the double
// additions of the definition are all exact, and an integer sum, converted
// once at the end, is the same number.

// The broadcast of one integer element to eight 32-bit lanes.
template <typename T, bool Avx> FP_INLINE V8u BcastInt(const T *x)
{
#if KERNEL_LEVEL >= 1
    if constexpr (Avx && sizeof(T) == 4) {
        V8u v;
        asm("vpbroadcastd %1, %0" : "=x"(v) : "m"(*x));
        return v;
    } else if constexpr (Avx && sizeof(T) == 2) {
        V8u v;
        asm("vpbroadcastw %1, %0" : "=x"(v) : "m"(*x));
        return v & Splat<V8u>(0xffffu);
    } else if constexpr (Avx) {
        V8u v;
        asm("vpbroadcastb %1, %0" : "=x"(v) : "m"(*x));
        return v & Splat<V8u>(0xffu);
    }
#endif
    return Splat<V8u>(static_cast<uint32_t>(*x));
}

// The tile of an integer product with exact integer sums kept in 32-bit
// lanes: each 32-bit product is split into its low 16 bits and the rest
// (signed for "int"), whose sums over at most 2^16 terms fit 32 bits; the
// two combine into the 64-bit sum at the end. Byte products have no upper
// part.
constexpr ptrdiff_t kSplitIntTerms = ptrdiff_t(1) << 16;

template <typename T, int R, bool Avx>
FP_INLINE void TileInt(const ProductArgs<T> &g, ptrdiff_t m0, ptrdiff_t n0, int nValid,
                       const T *panel)
{
    constexpr bool kHigh = sizeof(T) > 1;
    V8u lo[R], hi[R];
    const T *rows[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
        lo[r] = Splat<V8u>(0u);
        hi[r] = Splat<V8u>(0u);
        rows[r] = g.a + g.aRow[m0 + r];
    }
    const V8u mask = Splat<V8u>(0xffffu);
    const ptrdiff_t *aCol = g.aCol;
    for (ptrdiff_t t = 0; t < g.K; t++) {
        V8u b = Prod8<T>::Widen(panel + t * 8);
        ptrdiff_t at = aCol[t];
#pragma GCC unroll 8
        for (int r = 0; r < R; r++) {
            V8u p = b * BcastInt<T, Avx>(rows[r] + at);
            if constexpr (!kHigh) {
                lo[r] += p;
            } else if constexpr (std::is_same_v<T, int32_t>) {
                lo[r] += p & mask;
                hi[r] += reinterpret_cast<V8u>(reinterpret_cast<V8i>(p) >> 16);
            } else {
                lo[r] += p & mask;
                hi[r] += p >> 16;
            }
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
        T *c = g.c + (m0 + r) * g.N + n0;
        uint32_t l[8], h[8];
        memcpy(l, &lo[r], sizeof l);
        memcpy(h, &hi[r], sizeof h);
        for (int j = 0; j < nValid; j++) {
            int64_t high = std::is_same_v<T, int32_t> ? static_cast<int64_t>(static_cast<int32_t>(h[j]))
                                                       : static_cast<int64_t>(h[j]);
            int64_t sum = high * 65536 + static_cast<int64_t>(l[j]);
            c[j] = StoreAs<T>(static_cast<double>(sum));
        }
    }
}


template <typename T>
FP_INLINE void ProductIntBody(const ProductArgs<T> &g, ptrdiff_t mBegin, ptrdiff_t mEnd)
{
    ptrdiff_t nPanels = (g.N + 7) / 8;
    for (ptrdiff_t m = mBegin; m < mEnd; m += kRows) {
        for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
            const T *panel = g.packed + jp * g.K * 8;
            ptrdiff_t n0 = jp * 8;
            int nValid = g.N - n0 < 8 ? static_cast<int>(g.N - n0) : 8;
            switch (mEnd - m < kRows ? mEnd - m : kRows) {
            case 6: TileInt<T, 6, kAvx>(g, m, n0, nValid, panel); break;
            case 5: TileInt<T, 5, kAvx>(g, m, n0, nValid, panel); break;
            case 4: TileInt<T, 4, kAvx>(g, m, n0, nValid, panel); break;
            case 3: TileInt<T, 3, kAvx>(g, m, n0, nValid, panel); break;
            case 2: TileInt<T, 2, kAvx>(g, m, n0, nValid, panel); break;
            default: TileInt<T, 1, kAvx>(g, m, n0, nValid, panel); break;
            }
        }
    }
}

// Rows mBegin..mEnd-1 of the product, tile by tile.
template <typename T>
FP_INLINE void ProductBody(const ProductArgs<T> &g, ptrdiff_t mBegin, ptrdiff_t mEnd)
{
    // Row blocks stay in cache across the panels of one row chunk; when all
    // of packed B fits the second-level cache, rows go one block at a time,
    // so the result is written row after row.
    ptrdiff_t nPanels = (g.N + 7) / 8;
    size_t packedBytes = static_cast<size_t>(nPanels * 8 * g.K) * sizeof(T);
    ptrdiff_t rowChunk = packedBytes <= (256u << 10) ? kTileRows : 96;
    // Blocks of t keep a panel's slice in the first-level cache; only a
    // double result can carry partial sums from one block to the next.
    const ptrdiff_t tBlock = std::is_same_v<T, double> ? 256 : g.K;
    for (ptrdiff_t t0 = 0; t0 < g.K || t0 == 0; t0 += tBlock) {
        ptrdiff_t t1 = t0 + tBlock < g.K ? t0 + tBlock : g.K;
        bool resume = t0 > 0;
        for (ptrdiff_t mc = mBegin; mc < mEnd; mc += rowChunk) {
            ptrdiff_t mLast = mc + rowChunk < mEnd ? mc + rowChunk : mEnd;
            for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
                const T *panel = g.packed + jp * g.K * 8;
                ptrdiff_t n0 = jp * 8;
                int nValid = g.N - n0 < 8 ? static_cast<int>(g.N - n0) : 8;
                for (ptrdiff_t m = mc; m < mLast; m += kTileRows) {
                    int rr = mLast - m < kTileRows ? static_cast<int>(mLast - m) : kTileRows;
                    TileRows<T, kTileRows>(rr, g, m, n0, nValid, panel, t0, t1, resume);
                }
            }
        }
        if (t1 >= g.K) {
            break;
        }
    }
}

// The double product in blocks of t, with both operands packed per block:
// B's rows of the block into panels of kCols columns, and A's elements of
// the block into groups of kRows rows, t-major, so that a tile reads both
// sequentially and aligned. Partial sums wait in the result between blocks,
// as in ProductBody. A sum of one block packs B whole and A one group at a
// time instead, as the groups are few.
//
// The tile shape suits the registers: with AVX-512, 12 x 16 (24
// accumulators of 8 doubles out of 32 registers, 2 of B, A broadcast from
// memory); with AVX2, 6 x 8 (12 accumulators of 4 doubles, 2 of B, one
// broadcast of A); on the baseline, with 16 registers of 2 doubles, 6 x 4
// (12 accumulators, 2 of B, one of A, one product), A's elements stored
// twice over so that one aligned load is the broadcast.
typedef double V2d __attribute__((vector_size(16)));

// Only the shape of the level being compiled is defined.
template <int L> struct BlockShape;
#if KERNEL_LEVEL >= 2
template <> struct BlockShape<KERNEL_LEVEL> {
    using V = V8d;
    static constexpr int kLanes = 8;
    static constexpr int kVecs = 2;
    static constexpr int kRows = 12;
    static constexpr int kDup = 1;
    static constexpr ptrdiff_t kBlockT = 256;
    static constexpr ptrdiff_t kBlockRows = 96;
};
#elif KERNEL_LEVEL == 1
template <> struct BlockShape<1> {
    using V = V4d;
    static constexpr int kLanes = 4;
    static constexpr int kVecs = 2;
    static constexpr int kRows = 6;
    static constexpr int kDup = 1;
    static constexpr ptrdiff_t kBlockT = 256;
    static constexpr ptrdiff_t kBlockRows = 96;
};
#else
template <> struct BlockShape<0> {
    using V = V2d;
    static constexpr int kLanes = 2;
    static constexpr int kVecs = 2;
    static constexpr int kRows = 6;
    static constexpr int kDup = 2;
    static constexpr ptrdiff_t kBlockT = 256;
    static constexpr ptrdiff_t kBlockRows = 48;
};
#endif

struct BlockedArgs {
    ptrdiff_t M, N, K;
    const double *a, *b;
    const ptrdiff_t *aRow, *aCol, *bRow, *bCol;
    double *c;
    bool unitCols;      // bCol[n] == n
    bool unitSteps;     // aCol[t] == t
    bool unitRows;      // bRow[t] == bRow[0] + t
    bool adjacentRows;  // aRow[m] == aRow[0] + m (a transposed A)
};

// The room, in doubles, of B's packed panels, or 0 where the blocked
// product is not worth it. Sums longer than one block pack both operands
// block by block, when there are enough panels and rows for each packed
// piece to serve many tiles, in no more room than B packed whole would
// take. Sums of one block pack B whole.
size_t BlockedRoom(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K)
{
    using S = BlockShape<kLevel>;
    constexpr ptrdiff_t kCols = S::kVecs * S::kLanes;
    ptrdiff_t nPanels = (N + kCols - 1) / kCols;
    size_t whole = static_cast<size_t>(nPanels * kCols * K);
    if (K <= S::kBlockT) {
        return K >= 8 && M >= S::kRows && N >= kCols ? whole : 0;
    }
    size_t room = static_cast<size_t>(nPanels * kCols + S::kBlockRows * S::kDup) * S::kBlockT;
    if (N >= 64 && M >= 48 && room <= whole) {
        return static_cast<size_t>(nPanels * kCols) * S::kBlockT;
    }
    return 0;
}

template <int R>
FP_INLINE void PackedStep(typename BlockShape<kLevel>::V (&acc)[R][BlockShape<kLevel>::kVecs],
                          const double *ap, const double *bp)
{
    using S = BlockShape<kLevel>;
    using V = typename S::V;
    V b[S::kVecs];
#pragma GCC unroll 4
    for (int v = 0; v < S::kVecs; v++) {
        b[v] = reinterpret_cast<const V *>(bp)[v];
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        V x;
#if KERNEL_LEVEL >= 2
        x = Splat<V>(ap[r]);
#elif KERNEL_LEVEL == 1
        x = Prod8<double>::Bcast<true>(ap + r);
#else
        x = reinterpret_cast<const V *>(ap)[r];
#endif
#pragma GCC unroll 4
        for (int v = 0; v < S::kVecs; v++) {
            acc[r][v] += b[v] * x;
        }
    }
}

// Where the next tile's partial sums are, so that they are on their way
// into the cache while this tile computes.
struct TileAhead {
    const double *c;    // first element of the next tile, or null
    int rows;           // its rows
};

template <int R>
FP_INLINE void PackedTile(const BlockedArgs &g, ptrdiff_t m0, ptrdiff_t n0, int nValid,
                          const double *ap, const double *bp, ptrdiff_t len, bool resume,
                          const TileAhead &ahead)
{
    using S = BlockShape<kLevel>;
    using V = typename S::V;
    constexpr int kLanes = S::kLanes;
    constexpr int kCols = S::kVecs * kLanes;
    constexpr ptrdiff_t kStepA = S::kRows * S::kDup;
    if (ahead.c != nullptr) {
        for (int r = 0; r < ahead.rows; r++) {
            for (int j = 0; j < kCols; j += 8) {
                __builtin_prefetch(ahead.c + r * g.N + j, 1, 3);
            }
            __builtin_prefetch(ahead.c + r * g.N + kCols - 1, 1, 3);
        }
    }
    V acc[R][S::kVecs];
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        const double *c = g.c + (m0 + r) * g.N + n0;
        double part[kCols] = {};
        const double *from = c;
        if (!resume || nValid < kCols) {
            for (int j = 0; resume && j < nValid; j++) {
                part[j] = c[j];
            }
            from = part;
        }
#pragma GCC unroll 4
        for (int v = 0; v < S::kVecs; v++) {
            acc[r][v] = LoadVec<V>(from + v * kLanes);
        }
    }
    // Two steps of t per pass: fewer loop instructions between the
    // arithmetic, each accumulator still adding its products in order.
#pragma GCC unroll 2
    for (ptrdiff_t t = 0; t < len; t++) {
        PackedStep<R>(acc, ap + t * kStepA, bp + t * kCols);
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; r++) {
        double *c = g.c + (m0 + r) * g.N + n0;
        double sums[kCols];
        double *to = nValid == kCols ? c : sums;
#pragma GCC unroll 4
        for (int v = 0; v < S::kVecs; v++) {
            memcpy(to + v * kLanes, &acc[r][v], sizeof acc[r][v]);
        }
        if (nValid < kCols) {
            for (int j = 0; j < nValid; j++) {
                c[j] = sums[j];
            }
        }
    }
}

// PackedTile for rows = 1..R.
template <int R>
FP_INLINE void PackedTileRows(int rows, const BlockedArgs &g, ptrdiff_t m0, ptrdiff_t n0,
                              int nValid, const double *ap, const double *bp, ptrdiff_t len,
                              bool resume, const TileAhead &ahead)
{
    if constexpr (R > 1) {
        if (rows < R) {
            PackedTileRows<R - 1>(rows, g, m0, n0, nValid, ap, bp, len, resume, ahead);
            return;
        }
    }
    PackedTile<R>(g, m0, n0, nValid, ap, bp, len, resume, ahead);
}

// Rows m0.. (rows of them, at most kRows) of A's block t0..t0+len-1 into
// one group, each element kDup times.
FP_INLINE void PackGroup(const BlockedArgs &g, ptrdiff_t m0, int rows, ptrdiff_t t0,
                         ptrdiff_t len, double *dst)
{
    using S = BlockShape<kLevel>;
    constexpr int kRows = S::kRows, kDup = S::kDup;
    const double *src[kRows];
    for (int r = 0; r < rows; r++) {
        src[r] = g.a + g.aRow[m0 + r];
    }
    if (g.unitSteps && rows == kRows) {
        for (ptrdiff_t t = 0; t < len; t++) {
#pragma GCC unroll 16
            for (int r = 0; r < kRows; r++) {
                double x = src[r][t0 + t];
#pragma GCC unroll 2
                for (int d = 0; d < kDup; d++) {
                    dst[(t * kRows + r) * kDup + d] = x;
                }
            }
        }
        return;
    }
    for (ptrdiff_t t = 0; t < len; t++) {
        ptrdiff_t at = g.aCol[t0 + t];
        for (int r = 0; r < rows; r++) {
            double x = src[r][at];
            for (int d = 0; d < kDup; d++) {
                dst[(t * kRows + r) * kDup + d] = x;
            }
        }
    }
}

// B's rows t0..t0+len-1 into panels p0..p1-1, row by row; panels are
// step rows apart, the first at bPack.
FP_INLINE void PackPanels(const BlockedArgs &g, double *bPack, ptrdiff_t t0, ptrdiff_t len,
                          ptrdiff_t step, ptrdiff_t p0, ptrdiff_t p1)
{
    using S = BlockShape<kLevel>;
    constexpr int kCols = S::kVecs * S::kLanes;
    if (!g.unitCols && g.unitRows) {
        // B's columns adjacent along t (a transposed B): each column read
        // in order into its lane of the panel, not a column per row, a
        // slice of kTransposeSteps steps at a time, so that the panel's
        // slice stays in the first-level cache while its columns fill it
        // (whole columns made A B' a tenth slower than A B at n = 1024).
        constexpr ptrdiff_t kTransposeSteps = 128;
        for (ptrdiff_t tc = 0; tc < len; tc += kTransposeSteps) {
            const ptrdiff_t te = len - tc < kTransposeSteps ? len : tc + kTransposeSteps;
            for (ptrdiff_t n = p0 * kCols; n < p1 * kCols; n++) {
                double *dst = bPack + (n / kCols - p0) * step * kCols + n % kCols;
                if (n >= g.N) {
                    for (ptrdiff_t t = tc; t < te; t++) {
                        dst[t * kCols] = 0.0;
                    }
                    continue;
                }
                const double *col = g.b + g.bCol[n] + g.bRow[t0];
                for (ptrdiff_t t = tc; t < te; t++) {
                    dst[t * kCols] = col[t];
                }
            }
        }
        return;
    }
    for (ptrdiff_t t = 0; t < len; t++) {
        const double *brow = g.b + g.bRow[t0 + t];
        double *dst = bPack + t * kCols;
        ptrdiff_t n = p0 * kCols;
        if (g.unitCols) {
            for (; n + kCols <= g.N && n < p1 * kCols; n += kCols) {
                memcpy(dst + (n / kCols - p0) * step * kCols, brow + n, kCols * sizeof(double));
            }
        }
        for (; n < p1 * kCols; n++) {
            dst[(n / kCols - p0) * step * kCols + n % kCols] = n < g.N ? brow[g.bCol[n]] : 0.0;
        }
    }
}


// The product with one column, for double rows of unit stride: 16 rows at a
// time, 4 steps of t per load, a 4 x 4 transpose in registers putting the
// rows side by side, then each lane adds its products in order of t. Rows
// and steps left over run one element at a time, in the same order.
FP_INLINE void Transpose4(const V4d &r0, const V4d &r1, const V4d &r2, const V4d &r3,
                          V4d c[4])
{
    V4d t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6);
    V4d t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    V4d t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6);
    V4d t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    c[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    c[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

FP_INLINE void ColumnBody(ptrdiff_t M, ptrdiff_t K, const double *a, const ptrdiff_t *aRow,
                          const double *x, double *c)
{
    constexpr int kBlocks = 4;
    ptrdiff_t m = 0;
    ptrdiff_t k4 = K & ~static_cast<ptrdiff_t>(3);
    for (; m + 4 * kBlocks <= M; m += 4 * kBlocks) {
        V4d acc[kBlocks];
        const double *rows[4 * kBlocks];
#pragma GCC unroll 16
        for (int r = 0; r < 4 * kBlocks; r++) {
            rows[r] = a + aRow[m + r];
        }
#pragma GCC unroll 4
        for (int b = 0; b < kBlocks; b++) {
            acc[b] = Splat<V4d>(0.0);
        }
        for (ptrdiff_t t = 0; t < k4; t += 4) {
            V4d x0 = Prod8<double>::Bcast<kAvx>(x + t);
            V4d x1 = Prod8<double>::Bcast<kAvx>(x + t + 1);
            V4d x2 = Prod8<double>::Bcast<kAvx>(x + t + 2);
            V4d x3 = Prod8<double>::Bcast<kAvx>(x + t + 3);
#pragma GCC unroll 4
            for (int b = 0; b < kBlocks; b++) {
                V4d col[4];
                Transpose4(LoadVec<V4d>(rows[4 * b] + t), LoadVec<V4d>(rows[4 * b + 1] + t),
                           LoadVec<V4d>(rows[4 * b + 2] + t),
                           LoadVec<V4d>(rows[4 * b + 3] + t), col);
                acc[b] += col[0] * x0;
                acc[b] += col[1] * x1;
                acc[b] += col[2] * x2;
                acc[b] += col[3] * x3;
            }
        }
        double sums[4 * kBlocks];
#pragma GCC unroll 4
        for (int b = 0; b < kBlocks; b++) {
            reinterpret_cast<V4dU *>(sums + 4 * b)[0] = acc[b];
        }
        for (int r = 0; r < 4 * kBlocks; r++) {
            double sum = sums[r];
            for (ptrdiff_t t = k4; t < K; t++) {
                sum += rows[r][t] * x[t];
            }
            c[m + r] = sum;
        }
    }
    for (; m < M; m++) {
        const double *row = a + aRow[m];
        double sum = 0.0;
        for (ptrdiff_t t = 0; t < K; t++) {
            sum += row[t] * x[t];
        }
        c[m] = sum;
    }
}


// --- splitting over threads -------------------------------------------------
//
// A product is split into chunks of result rows; a chunk is polled for
// cancellation before it starts, so the calling thread notices a cancel
// within one chunk, a few milliseconds of work. Products too small to gain
// from threads run their chunks on the calling thread.

constexpr double kThreadedWork = 4.0e6;     // products and sums, at least
constexpr double kChunkWork = 3.2e7;        // per chunk, about
constexpr double kThreadWork = 2.0e6;       // per thread taking part, at least

// Rows per chunk: a multiple of tile, at most most, and when threaded as
// many chunks for every thread that work (products and sums) keeps busy
// enough to repay its start: a 192 product on 15 threads took longer
// than on 4.
ptrdiff_t ChunkRows(ptrdiff_t M, ptrdiff_t most, ptrdiff_t tile, bool threaded, double work)
{
    most = (most + tile - 1) / tile * tile;
    if (!threaded) {
        return most;
    }
    ptrdiff_t T = ParallelThreads();
    if (work / kThreadWork < static_cast<double>(T)) {
        T = work / kThreadWork < 2.0 ? 2 : static_cast<ptrdiff_t>(work / kThreadWork);
    }
    ptrdiff_t n = T * ((M + T * most - 1) / (T * most));
    ptrdiff_t rows = (M + n - 1) / n;
    return (rows + tile - 1) / tile * tile;
}

// Rows of about kChunkWork for rows of perRow work each.
ptrdiff_t RowsForWork(double perRow, ptrdiff_t tile)
{
    double rows = kChunkWork / (perRow > 1.0 ? perRow : 1.0);
    return rows < static_cast<double>(tile) ? tile : static_cast<ptrdiff_t>(rows);
}

// Runs chunk(m0, m1) over the rows 0..M-1 in chunks of `rows`, on the
// workers when threaded.
template <typename Fn>
void ForRowChunks(KernelCtl &ctl, ptrdiff_t M, ptrdiff_t rows, bool threaded, Fn &&chunk)
{
    ptrdiff_t n = (M + rows - 1) / rows;
    ParallelFor(n, threaded ? 1 : n, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end && ctl.Poll(); i++) {
            ptrdiff_t m0 = i * rows;
            chunk(m0, m0 + rows < M ? m0 + rows : M);
        }
    });
}

bool Threaded(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K)
{
    return static_cast<double>(M) * static_cast<double>(N) * static_cast<double>(K > 0 ? K : 1) >=
               kThreadedWork &&
           ParallelThreads() > 1;
}

// --- the drivers --------------------------------------------------------------

template <typename T>
FP_INLINE void TileProduct(const ProductArgs<T> &g, ptrdiff_t mBegin, ptrdiff_t mEnd)
{
    if constexpr (std::is_integral_v<T>) {
        if (g.K <= kSplitIntTerms) {
            ProductIntBody<T>(g, mBegin, mEnd);
            return;
        }
    }
    ProductBody<T>(g, mBegin, mEnd);
}

// Rows mc..mc+rows-1 and panels p0..p1-1 of one block of t (t0, len)
// against B's block, packed into panels step rows apart, the first at
// bPack; A's groups are packed into aPack.
FP_INLINE void BlockRows(const BlockedArgs &g, const double *bPack, ptrdiff_t step,
                         double *aPack, ptrdiff_t mc, ptrdiff_t rows, ptrdiff_t p0,
                         ptrdiff_t p1, ptrdiff_t t0, ptrdiff_t len)
{
    using S = BlockShape<kLevel>;
    constexpr int kCols = S::kVecs * S::kLanes;
    constexpr int kRows = S::kRows;
    constexpr ptrdiff_t kGroup = S::kBlockT * kRows * S::kDup;
    ptrdiff_t packed = 0;
    if (g.adjacentRows && !g.unitSteps && S::kDup == 1) {
        // A transposed: a step's rows of the chunk lie side by side, so
        // its whole groups are packed in one pass down the steps, a copy
        // of kRows elements each, rather than one pass per group.
        const ptrdiff_t whole = rows / kRows;
        for (ptrdiff_t t = 0; t < len; t++) {
            const double *src = g.a + g.aRow[mc] + g.aCol[t0 + t];
            double *dst = aPack + t * kRows;
            for (ptrdiff_t j = 0; j < whole; j++) {
                memcpy(dst + j * kGroup, src + j * kRows, kRows * sizeof(double));
            }
        }
        packed = whole * kRows;
    }
    for (ptrdiff_t m = packed; m < rows; m += kRows) {
        int rr = rows - m < kRows ? static_cast<int>(rows - m) : kRows;
        PackGroup(g, mc + m, rr, t0, len, aPack + (m / kRows) * kGroup);
    }
    const ptrdiff_t nEnd = p1 * kCols < g.N ? p1 * kCols : g.N;
    for (ptrdiff_t jp = p0; jp < p1; jp++) {
        const double *bp = bPack + (jp - p0) * step * kCols;
        ptrdiff_t n0 = jp * kCols;
        int nValid = g.N - n0 < kCols ? static_cast<int>(g.N - n0) : kCols;
        TileAhead ahead;
        for (ptrdiff_t m = 0; m < rows; m += kRows) {
            int rr = rows - m < kRows ? static_cast<int>(rows - m) : kRows;
            // The next tile: the next group, else the next panel's first.
            ptrdiff_t mn = m + kRows < rows ? m + kRows : 0;
            ptrdiff_t nn = m + kRows < rows ? n0 : n0 + kCols;
            ahead.c = t0 > 0 && nn < nEnd ? g.c + (mc + mn) * g.N + nn : nullptr;
            ahead.rows = rows - mn < kRows ? static_cast<int>(rows - mn) : kRows;
            PackedTileRows<kRows>(rr, g, mc + m, n0, nValid, aPack + (m / kRows) * kGroup, bp,
                                  len, t0 > 0, ahead);
        }
    }
}

// Room for A's packed groups, kept by each thread for its next product:
// fresh memory of this size would cost its page faults on every chunk.
// Aligned to a cache line; null when it cannot be had.
double *GroupScratch(size_t n)
{
    thread_local std::unique_ptr<double[]> room;
    thread_local size_t have = 0;
    if (have < n) {
        room.reset(new (std::nothrow) double[n + 8]);
        have = room ? n : 0;
        if (!room) {
            return nullptr;
        }
    }
    return reinterpret_cast<double *>((reinterpret_cast<uintptr_t>(room.get()) + 63) &
                                      ~static_cast<uintptr_t>(63));
}

// The operands as the blocked product reads them, with the unit steps
// that let it pack by plain copies noted.
BlockedArgs BlockedOperands(const ProductOperands<double> &sp)
{
    bool unitCols = true;
    for (ptrdiff_t n = 0; n < sp.N && unitCols; n++) {
        unitCols = sp.bCol[n] == n;
    }
    bool unitSteps = true;
    for (ptrdiff_t t = 0; t < sp.K && unitSteps; t++) {
        unitSteps = sp.aCol[t] == t;
    }
    bool unitRows = true;
    for (ptrdiff_t t = 1; t < sp.K && unitRows; t++) {
        unitRows = sp.bRow[t] == sp.bRow[0] + t;
    }
    bool adjacentRows = true;
    for (ptrdiff_t m = 1; m < sp.M && adjacentRows; m++) {
        adjacentRows = sp.aRow[m] == sp.aRow[0] + m;
    }
    return BlockedArgs{sp.M,    sp.N,    sp.K,      sp.a,     sp.b,      sp.aRow,
                       sp.aCol, sp.bRow, sp.bCol,   sp.c,     unitCols,  unitSteps,
                       unitRows, adjacentRows};
}

// --- the blocked product's split over threads ---------------------------------
//
// The result is cut into a grid of tasks: blocks of row groups by blocks of
// panels, each task one piece of work for a thread, which packs its own
// groups of A. A grid of two dimensions keeps every thread busy when there
// are fewer row blocks than threads (n = 512 has 6) and balances the tasks.
// B's panels are either packed once by all threads together, then read by
// the tasks, or, where a task's panels over the whole sum fit in the
// second-level cache (kOwnRoom), packed by each task for itself: a panel
// packed by one thread and read by another costs a transfer between their
// caches, which made n = 128 on 8 threads twice as slow and n = 512 a
// quarter slower.
//
// The grid, the packing and with them the number of threads taking part
// are the ones of least estimated time, from a cost in tile steps (one
// group of rows by one panel by one step of t, about 3.5 ns with AVX-512):
// each task packs its groups (kPackCost a group step), loads its panels
// (kLoadCost a panel step on one thread, kSharedCost when another thread
// packed them, kOwnCost when it packs them itself) and costs kTaskCost to
// start; the shared packing costs kPackCost a panel step, spread over the
// threads, and one more hand-over; every thread beyond the first costs
// kThreadCost to start and join (a product of n = 64 took 6.7 us on one
// thread and 14 us split in two). Each result element is computed whole by
// one task, in the same order whatever the grid, so the bits never depend
// on it.
constexpr double kPackCost = 0.7;
constexpr double kLoadCost = 0.5;
constexpr double kSharedCost = 2.0;
constexpr double kOwnCost = 1.0;
constexpr double kTaskCost = 300.0;
constexpr double kThreadCost = 1500.0;
constexpr size_t kOwnRoom = size_t(384) << 10;

struct Grid {
    ptrdiff_t groups, panels;   // of the whole result
    ptrdiff_t rowBlocks, colBlocks;
    bool threaded = false;      // the tasks go to the workers
    bool ownPanels = false;     // each task packs its own panels
    ptrdiff_t Tasks() const { return rowBlocks * colBlocks; }
    // Task i: groups [G(r), G(r + 1)) and panels [P(c), P(c + 1)), the
    // tasks of one block of panels next to each other, so that a thread
    // taking several in a row finds the panels in its cache.
    void Of(ptrdiff_t i, ptrdiff_t &g0, ptrdiff_t &g1, ptrdiff_t &p0, ptrdiff_t &p1) const
    {
        ptrdiff_t r = i % rowBlocks, c = i / rowBlocks;
        g0 = r * groups / rowBlocks, g1 = (r + 1) * groups / rowBlocks;
        p0 = c * panels / colBlocks, p1 = (c + 1) * panels / colBlocks;
    }
};

// The grid of least estimated time for groups x panels tile steps over
// passes blocks of steps of t each (the shared packing packs B once per
// pass; a task packing its own panels runs every pass), blocks of at most
// maxGroups groups, on at most threads threads; on the calling thread
// alone, the one of fewest tasks. ownBytes is the room of one panel over
// one pass where a task may pack its own panels, else 0.
Grid ChooseGrid(ptrdiff_t groups, ptrdiff_t panels, ptrdiff_t steps, ptrdiff_t passes,
                ptrdiff_t maxGroups, int threads, size_t ownBytes)
{
    const ptrdiff_t rbMin = (groups + maxGroups - 1) / maxGroups;
    Grid best{groups, panels, rbMin, 1};
    if (threads <= 1) {
        return best;
    }
    const double t = static_cast<double>(steps), nPasses = static_cast<double>(passes);
    auto cost = [&](ptrdiff_t rb, ptrdiff_t cb, bool alone, bool own) {
        const double g = static_cast<double>((groups + rb - 1) / rb);
        const double p = static_cast<double>((panels + cb - 1) / cb);
        const double load = alone ? kLoadCost : own ? kOwnCost : kSharedCost;
        const double task = t * (g * p + kPackCost * g + load * p);
        const ptrdiff_t n = rb * cb;
        const ptrdiff_t used = alone ? 1 : n < threads ? n : threads;
        const double waves = static_cast<double>((n + used - 1) / used);
        const double start = static_cast<double>(used - 1) * kThreadCost;
        if (alone || own) {
            return waves * (nPasses * task + kTaskCost) + start;
        }
        const double pack = kPackCost * t * static_cast<double>(panels) / static_cast<double>(used);
        return nPasses * (waves * (task + kTaskCost) + start + pack + kThreadCost);
    };
    double bestCost = cost(rbMin, 1, true, false);
    // Work a second thread cannot halve by more than its start stays on
    // this one without a search, which would cost a small product a
    // twentieth of its time.
    if (bestCost <= 2.0 * kThreadCost) {
        return best;
    }
    // Tasks small enough for their panels to fit a thread's cache can be
    // many per thread (n = 1024 needs 66); the search stops at 256
    // (1024 threads would make it millions long). Products of more row
    // blocks than that take their fewest.
    const ptrdiff_t most =
        std::max(std::min<ptrdiff_t>(16 * static_cast<ptrdiff_t>(threads), 256), rbMin);
    for (ptrdiff_t rb = rbMin; rb <= groups && rb <= most; rb++) {
        for (ptrdiff_t cb = 1; cb <= panels && rb * cb <= most; cb++) {
            if (rb * cb < 2) {
                continue;
            }
            const size_t p = static_cast<size_t>((panels + cb - 1) / cb);
            for (bool own : {false, true}) {
                if (own && (ownBytes == 0 || p * ownBytes > kOwnRoom)) {
                    continue;
                }
                double c = cost(rb, cb, false, own);
                if (c < bestCost) {
                    bestCost = c;
                    best.rowBlocks = rb, best.colBlocks = cb;
                    best.threaded = true, best.ownPanels = own;
                }
            }
        }
    }
    return best;
}

// How the blocked product cuts its work: B packed whole (when it is small,
// 8 MB at most) or by blocks of t, the panels of each piece of the packing
// and the grid of tasks of the product.
struct BlockedPlan {
    bool whole;
    bool threaded;
    size_t room;            // doubles of B's packed panels
    ptrdiff_t nPanels;
    ptrdiff_t packGrain;
    Grid grid;
    size_t groupRoom;       // doubles of one thread's packed groups of A
};

// The plan of a product, or false where the blocked product does not apply.
bool PlanBlocked(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, BlockedPlan *plan)
{
    using S = BlockShape<kLevel>;
    constexpr int kCols = S::kVecs * S::kLanes;
    plan->room = BlockedRoom(M, N, K);
    if (plan->room == 0) {
        return false;
    }
    const size_t wholeRoom = static_cast<size_t>((N + kCols - 1) / kCols * kCols) *
                             static_cast<size_t>(K);
    plan->whole = K <= S::kBlockT || wholeRoom <= (size_t(1) << 20);
    if (plan->whole) {
        plan->room = wholeRoom;
    }
    plan->nPanels = (N + kCols - 1) / kCols;
    const int threads = ParallelThreads();
    // A task runs every block of t when B is packed whole, else one.
    // B packed whole is one pass for the shared packing; a task packing its
    // own panels packs them a block of t at a time either way.
    const ptrdiff_t blocks = (K + S::kBlockT - 1) / S::kBlockT;
    plan->grid = ChooseGrid((M + S::kRows - 1) / S::kRows, plan->nPanels,
                            plan->whole ? K : S::kBlockT, plan->whole ? 1 : blocks,
                            S::kBlockRows / S::kRows, threads,
                            static_cast<size_t>(std::min(K, S::kBlockT) * kCols) *
                                sizeof(double));
    plan->threaded = plan->grid.threaded;
    // Panels per piece of the packing: about 256 KB each.
    plan->packGrain = plan->threaded ? std::max<ptrdiff_t>(
                                           1, 32768 / ((plan->whole ? K : S::kBlockT) * kCols))
                                     : plan->nPanels;
    plan->groupRoom = static_cast<size_t>(S::kBlockRows * S::kDup * S::kBlockT);
    return true;
}

// Packs t0..t0+len-1 of B's panels, step rows apart, sharing the panels
// out over the workers.
void PackB(const BlockedArgs &g, const BlockedPlan &plan, double *bPack, ptrdiff_t t0,
           ptrdiff_t len, ptrdiff_t step)
{
    ParallelFor(plan.nPanels, plan.packGrain, [&](int64_t p0, int64_t p1) {
        constexpr ptrdiff_t kCols = BlockShape<kLevel>::kVecs * BlockShape<kLevel>::kLanes;
        PackPanels(g, bPack + p0 * step * kCols, t0, len, step, p0, p1);
    });
}

// Runs block(aPack, m0, rows, p0, p1) for each task of the plan's grid,
// spread over the workers, each with its own thread's room for A's packed
// groups. A task is polled for cancellation before it starts.
template <typename Fn>
FP_INLINE void ForBlockedTasks(KernelCtl &ctl, const BlockedArgs &g, const BlockedPlan &plan,
                               Fn &&block)
{
    constexpr ptrdiff_t kRows = BlockShape<kLevel>::kRows;
    const Grid &grid = plan.grid;
    const ptrdiff_t n = grid.Tasks();
    ParallelFor(n, plan.threaded ? 1 : n, [&](int64_t begin, int64_t end) {
        double *aPack = GroupScratch(plan.groupRoom);
        if (aPack == nullptr) {
            ctl.NoRoom();
            return;
        }
        for (int64_t i = begin; i < end && ctl.Poll(); i++) {
            ptrdiff_t g0, g1, p0, p1;
            grid.Of(i, g0, g1, p0, p1);
            const ptrdiff_t m0 = g0 * kRows, m1 = g1 * kRows < g.M ? g1 * kRows : g.M;
            block(aPack, m0, m1 - m0, p0, p1);
        }
    });
}

// The blocked double product when it applies (false when it does not):
// block by block of t, B's block packed once and shared, the tasks spread
// over the workers, each packing its own groups of A.
bool BlockedProduct(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    using S = BlockShape<kLevel>;
    constexpr int kCols = S::kVecs * S::kLanes;
    BlockedPlan plan;
    if (!PlanBlocked(sp.M, sp.N, sp.K, &plan)) {
        return false;
    }
    const BlockedArgs g = BlockedOperands(sp);
    const ptrdiff_t K = sp.K;
    if (plan.grid.ownPanels) {
        // Each task runs every block of t, packing its panels' slice of
        // each into its thread's room: no thread waits for another
        // between blocks.
        const ptrdiff_t step = std::min(K, S::kBlockT);
        ForBlockedTasks(ctl, g, plan,
                        [&](double *aPack, ptrdiff_t mc, ptrdiff_t rows, ptrdiff_t p0,
                            ptrdiff_t p1) {
                            PackRoom own(static_cast<size_t>((p1 - p0) * kCols * step) *
                                         sizeof(double));
                            double *mine = own.get<double>();
                            if (mine == nullptr) {
                                ctl.NoRoom();
                                return;
                            }
                            // A long sum polls between its blocks, as the shared
                            // packing does between its passes; both operands are
                            // packed again after each poll.
                            for (ptrdiff_t t0 = 0; t0 < K && (t0 == 0 || ctl.Poll());
                                 t0 += S::kBlockT) {
                                const ptrdiff_t len = K - t0 < S::kBlockT ? K - t0 : S::kBlockT;
                                PackPanels(g, mine, t0, len, step, p0, p1);
                                BlockRows(g, mine, step, aPack, mc, rows, p0, p1, t0, len);
                            }
                        });
        return true;
    }
    // Aligned to a cache line, so that vector loads never straddle one.
    PackRoom room(plan.room * sizeof(double));
    double *bPack = room.get<double>();
    if (bPack == nullptr) {
        ctl.NoRoom();
        return true;
    }
    if (plan.whole) {
        // B packed whole: each task then runs every block of t on its own,
        // with no wait between blocks.
        PackB(g, plan, bPack, 0, K, K);
        ForBlockedTasks(ctl, g, plan,
                        [&](double *aPack, ptrdiff_t mc, ptrdiff_t rows, ptrdiff_t p0,
                            ptrdiff_t p1) {
                            for (ptrdiff_t t0 = 0; t0 < K; t0 += S::kBlockT) {
                                BlockRows(g, bPack + (p0 * K + t0) * kCols, K, aPack, mc,
                                          rows, p0, p1, t0,
                                          K - t0 < S::kBlockT ? K - t0 : S::kBlockT);
                            }
                        });
        return true;
    }
    // B by blocks of t, each packed once for all threads.
    for (ptrdiff_t t0 = 0; t0 < K && !ctl.Stopped(); t0 += S::kBlockT) {
        ptrdiff_t len = K - t0 < S::kBlockT ? K - t0 : S::kBlockT;
        PackB(g, plan, bPack, t0, len, S::kBlockT);
        ForBlockedTasks(ctl, g, plan,
                        [&](double *aPack, ptrdiff_t mc, ptrdiff_t rows, ptrdiff_t p0,
                            ptrdiff_t p1) {
                            BlockRows(g, bPack + p0 * S::kBlockT * kCols, S::kBlockT, aPack, mc,
                                      rows, p0, p1, t0, len);
                        });
    }
    return true;
}

// The product with one column over double rows of unit stride.
bool ColumnProduct(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    for (ptrdiff_t t = 0; t < sp.K; t++) {
        if (sp.aCol[t] != t) {
            return false;
        }
    }
    // x[t] = b[bRow[t] + bCol[0]], gathered.
    double *x = AttemptAllocArray<double>(static_cast<size_t>(sp.K > 0 ? sp.K : 1));
    if (x == nullptr) {
        ctl.NoRoom();
        return true;
    }
    for (ptrdiff_t t = 0; t < sp.K; t++) {
        x[t] = sp.b[sp.bRow[t] + sp.bCol[0]];
    }
    const bool threaded = Threaded(sp.M, 1, sp.K);
    ptrdiff_t rows = ChunkRows(sp.M, RowsForWork(static_cast<double>(sp.K), 16), 16, threaded,
                               static_cast<double>(sp.M) * static_cast<double>(sp.K));
    ForRowChunks(ctl, sp.M, rows, threaded, [&](ptrdiff_t m0, ptrdiff_t m1) {
        ColumnBody(m1 - m0, sp.K, sp.a, sp.aRow + m0, x, sp.c + m0);
    });
    Tcl_Free(reinterpret_cast<char *>(x));
    return true;
}


// --- long sums with few results ------------------------------------------------
//
// A product of few result elements over a long sum (a dot product, X'y,
// X'X of a tall X) gains nothing from the tiles above. Here the operands
// are read as a row operand r and a column operand s, the term of result
// (m, n) at step t being r[rOff[m] + t*rStep] * s[sOff[n] + t*sStep] (the
// products commute, so either operand may play either part). Vectors run
// across the columns n, which must then be adjacent in s.
//
// Ordered sums add their terms in order of t, so one sum is bound by the
// latency of an add and the kernel keeps every other part (loads, products,
// other results) out of its way. Blocked sums follow SumShape: terms in
// blocks of kSumBlock, each block's term i going to partial i mod 8 in
// order, the partials combined as ((p0+p4)+(p2+p6)) + ((p1+p5)+(p3+p7)),
// the block sums of a run of kSumRun blocks added in order, and the run
// sums added in order. The shape depends on K alone, so the bits do not
// depend on the level or the threads, and the runs may go to any thread.

constexpr ptrdiff_t kSumBlock = 128;
constexpr ptrdiff_t kSumRun = 64;               // blocks per run
constexpr ptrdiff_t kRunTerms = kSumBlock * kSumRun;
constexpr ptrdiff_t kFewResults = 256;          // M * N at most
constexpr ptrdiff_t kFewCols = 16;              // two vectors of 8
constexpr double kLongSumThreaded = 2.5e5;      // products and sums, at least

struct FewSums {
    ptrdiff_t M, N, K;
    const double *r, *s;
    ptrdiff_t rStep, sStep;
    ptrdiff_t rOff[kFewResults], sOff[kFewResults];
    bool sAdjacent;     // sOff[n] == sOff[0] + n
    bool symmetric;     // r == s read alike: result (m, n) is result (n, m)
    ptrdiff_t tDirect;  // steps t < tDirect may load kFewCols columns whole
    double *c;          // c[m * N + n]
};

// The columns of s at step t, as two vectors of 8 (zero beyond N); Direct
// when t < tDirect is known.
template <bool Direct = false>
FP_INLINE void LoadCols(const FewSums &g, ptrdiff_t t, V8d &lo, V8d &hi)
{
    const double *p = g.s + t * g.sStep;
    if (Direct || t < g.tDirect) {
        lo = LoadVec<V8d>(p + g.sOff[0]);
        hi = LoadVec<V8d>(p + g.sOff[0] + 8);
        return;
    }
    double row[kFewCols] = {};
    for (ptrdiff_t n = 0; n < g.N; n++) {
        row[n] = p[g.sOff[n]];
    }
    lo = LoadVec<V8d>(row);
    hi = LoadVec<V8d>(row + 8);
}

FP_INLINE void StoreCols(const FewSums &g, ptrdiff_t m, const V8d &lo, const V8d &hi)
{
    double row[kFewCols];
    memcpy(row, &lo, sizeof lo);
    memcpy(row + 8, &hi, sizeof hi);
    for (ptrdiff_t n = 0; n < g.N; n++) {
        g.c[m * g.N + n] = row[n];
    }
}

// Ordered sums of rows m0..m0+R-1: each accumulator adds one product per
// step, in order of t; the R rows' chains run side by side.
template <int R>
FP_INLINE void OrderedRows(const FewSums &g, ptrdiff_t m0)
{
    V8d lo[R], hi[R];
#pragma GCC unroll 8
    for (int i = 0; i < R; i++) {
        lo[i] = Splat<V8d>(0.0);
        hi[i] = Splat<V8d>(0.0);
    }
    const bool two = g.N > 8;
    for (ptrdiff_t t = 0; t < g.K; t++) {
        V8d bl, bh;
        LoadCols(g, t, bl, bh);
        const double *rt = g.r + t * g.rStep;
#pragma GCC unroll 8
        for (int i = 0; i < R; i++) {
            V8d x = Splat<V8d>(rt[g.rOff[m0 + i]]);
            lo[i] += bl * x;
            if (two) {
                hi[i] += bh * x;
            }
        }
    }
#pragma GCC unroll 8
    for (int i = 0; i < R; i++) {
        StoreCols(g, m0 + i, lo[i], hi[i]);
    }
}

// One ordered sum: four terms per pass, added one after another.
FP_INLINE double OrderedDot(const double *a, ptrdiff_t sa, const double *b, ptrdiff_t sb,
                            ptrdiff_t K)
{
    double sum = 0.0;
    ptrdiff_t t = 0;
    for (; t + 4 <= K; t += 4) {
        double p0 = a[t * sa] * b[t * sb], p1 = a[(t + 1) * sa] * b[(t + 1) * sb];
        double p2 = a[(t + 2) * sa] * b[(t + 2) * sb], p3 = a[(t + 3) * sa] * b[(t + 3) * sb];
        sum += p0;
        sum += p1;
        sum += p2;
        sum += p3;
    }
    for (; t < K; t++) {
        sum += a[t * sa] * b[t * sb];
    }
    return sum;
}

// The block combination of eight partials held as the lanes of p.
FP_INLINE double CombineLanes(const V8d &p)
{
    V4d h = __builtin_shufflevector(p, p, 0, 1, 2, 3) + __builtin_shufflevector(p, p, 4, 5, 6, 7);
    V2d q = __builtin_shufflevector(h, h, 0, 1) + __builtin_shufflevector(h, h, 2, 3);
    return q[0] + q[1];
}

// The same combination of eight partials held in eight vectors.
FP_INLINE V8d CombineParts(const V8d (&p)[8])
{
    return ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
}

// Run sums of a single sum over adjacent terms (a dot product), runs
// u0..u1-1 into runs[]: four blocks side by side, their partials in the
// lanes of one vector each.
constexpr ptrdiff_t kDotAhead = 1024;

void DotRuns(const double *a, const double *b, ptrdiff_t K, ptrdiff_t u0, ptrdiff_t u1,
             double *runs)
{
    for (ptrdiff_t u = u0; u < u1; u++) {
        ptrdiff_t t0 = u * kRunTerms;
        ptrdiff_t t1 = t0 + kRunTerms < K ? t0 + kRunTerms : K;
        double run = 0.0;
        ptrdiff_t t = t0;
        for (; t + 4 * kSumBlock <= t1; t += 4 * kSumBlock) {
            V8d p[4] = {Splat<V8d>(0.0), Splat<V8d>(0.0), Splat<V8d>(0.0), Splat<V8d>(0.0)};
            for (ptrdiff_t i = 0; i < kSumBlock; i += 8) {
#pragma GCC unroll 4
                for (int k = 0; k < 4; k++) {
                    ptrdiff_t at = t + k * kSumBlock + i;
                    __builtin_prefetch(a + at + kDotAhead);
                    __builtin_prefetch(b + at + kDotAhead);
                    p[k] += LoadVec<V8d>(a + at) * LoadVec<V8d>(b + at);
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; k++) {
                run += CombineLanes(p[k]);
            }
        }
        for (; t < t1; t += kSumBlock) {
            ptrdiff_t len = t1 - t < kSumBlock ? t1 - t : kSumBlock;
            V8d p = Splat<V8d>(0.0);
            ptrdiff_t i = 0;
            for (; i + 8 <= len; i += 8) {
                p += LoadVec<V8d>(a + t + i) * LoadVec<V8d>(b + t + i);
            }
            if (i < len) {
                double x[8] = {}, y[8] = {};
                memcpy(x, a + t + i, static_cast<size_t>(len - i) * sizeof(double));
                memcpy(y, b + t + i, static_cast<size_t>(len - i) * sizeof(double));
                p += LoadVec<V8d>(x) * LoadVec<V8d>(y);
            }
            run += CombineLanes(p);
        }
        runs[u] = run;
    }
}

// The block sum of row m over steps tb..tb+len-1, with vectors across its
// columns: one accumulator per partial. Direct: every step's columns load
// whole; Two: there are more than 8.
template <bool Direct, bool Two>
FP_INLINE void ColumnBlock(const FewSums &g, ptrdiff_t m, ptrdiff_t tb, ptrdiff_t len, V8d &sumLo,
                           V8d &sumHi)
{
    constexpr bool two = Two;
    V8d lo[8], hi[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
        lo[j] = Splat<V8d>(0.0);
        hi[j] = Splat<V8d>(0.0);
    }
    ptrdiff_t i = 0;
    for (; i + 8 <= len; i += 8) {
#pragma GCC unroll 8
        for (int j = 0; j < 8; j++) {
            ptrdiff_t t = tb + i + j;
            V8d bl, bh;
            LoadCols<Direct>(g, t, bl, bh);
            V8d x = Splat<V8d>(g.r[t * g.rStep + g.rOff[m]]);
            lo[j] += bl * x;
            if (two) {
                hi[j] += bh * x;
            }
        }
    }
    for (int j = 0; i < len; i++, j++) {
        ptrdiff_t t = tb + i;
        V8d bl, bh;
        LoadCols(g, t, bl, bh);
        V8d x = Splat<V8d>(g.r[t * g.rStep + g.rOff[m]]);
        lo[j] += bl * x;
        hi[j] += bh * x;
    }
    sumLo = CombineParts(lo);
    sumHi = CombineParts(hi);
}

// Run sums of a product with vectors across its columns, runs u0..u1-1
// into runs[u * M * N + m * N + n]: block by block, every row of the block
// while its steps are in the first-level cache.
void ColumnRuns(const FewSums &g, ptrdiff_t u0, ptrdiff_t u1, double *runs)
{
    V8d run[kFewResults][2];
    for (ptrdiff_t u = u0; u < u1; u++) {
        ptrdiff_t t0 = u * kRunTerms;
        ptrdiff_t t1 = t0 + kRunTerms < g.K ? t0 + kRunTerms : g.K;
        for (ptrdiff_t m = 0; m < g.M; m++) {
            run[m][0] = Splat<V8d>(0.0);
            run[m][1] = Splat<V8d>(0.0);
        }
        for (ptrdiff_t tb = t0; tb < t1; tb += kSumBlock) {
            ptrdiff_t len = t1 - tb < kSumBlock ? t1 - tb : kSumBlock;
            const bool direct = tb + len <= g.tDirect;
            // The next block's rows of s are asked for while this one's
            // are summed, a share with each row m: the hardware's
            // prefetch alone left X'X of a tall X a third slower. A
            // single row (X'y) would ask for them all at once, which is
            // slower than none.
            const ptrdiff_t next = tb + len, ahead = t1 - next < kSumBlock ? t1 - next : kSumBlock;
            for (ptrdiff_t m = 0; m < g.M; m++) {
                if (g.sAdjacent && g.M >= 4) {
                    for (ptrdiff_t i = m * ahead / g.M; i < (m + 1) * ahead / g.M; i++) {
                        const double *row = g.s + (next + i) * g.sStep + g.sOff[0];
                        __builtin_prefetch(row);
                        __builtin_prefetch(row + g.N - 1);
                    }
                }
                V8d lo, hi;
                // A symmetric result's rows below 8 leave their columns
                // from 8 on to the rows of those columns (FewSumsProduct).
                if (direct && g.N > 8 && !(g.symmetric && m < 8)) {
                    ColumnBlock<true, true>(g, m, tb, len, lo, hi);
                } else if (direct) {
                    ColumnBlock<true, false>(g, m, tb, len, lo, hi);
                } else {
                    ColumnBlock<false, true>(g, m, tb, len, lo, hi);
                }
                run[m][0] += lo;
                run[m][1] += hi;
            }
        }
        for (ptrdiff_t m = 0; m < g.M; m++) {
            double row[kFewCols];
            memcpy(row, &run[m][0], sizeof run[m][0]);
            memcpy(row + 8, &run[m][1], sizeof run[m][1]);
            for (ptrdiff_t n = 0; n < g.N; n++) {
                runs[(u * g.M + m) * g.N + n] = row[n];
            }
        }
    }
}

// The operands of sp as a FewSums, when the product has few results, a
// long sum and steps of constant stride, and (after exchanging the operands
// where that helps) adjacent columns of at most kFewCols; false otherwise.
bool FewSumsOf(const ProductOperands<double> &sp, FewSums &g)
{
    const ptrdiff_t M = sp.M, N = sp.N, K = sp.K;
    if (K < 2 || M * N > kFewResults) {
        return false;
    }
    const bool steps = sp.aCol == nullptr;
    const ptrdiff_t sa = steps ? sp.aStep : sp.aCol[1] - sp.aCol[0];
    const ptrdiff_t sb = steps ? sp.bStep : sp.bRow[1] - sp.bRow[0];
    const ptrdiff_t aCol0 = steps ? 0 : sp.aCol[0], bRow0 = steps ? 0 : sp.bRow[0];
    for (ptrdiff_t t = 2; t < K && !steps; t++) {
        if (sp.aCol[t] - sp.aCol[t - 1] != sa || sp.bRow[t] - sp.bRow[t - 1] != sb) {
            return false;
        }
    }
    bool adjA = true, adjB = true;
    for (ptrdiff_t m = 1; m < M; m++) {
        adjA = adjA && sp.aRow[m] == sp.aRow[0] + m;
    }
    for (ptrdiff_t n = 1; n < N; n++) {
        adjB = adjB && sp.bCol[n] == sp.bCol[0] + n;
    }
    // A's rows become the columns when B has one column: X'y.
    const bool swap = N == 1 && M > 1 && M <= kFewCols;
    if (!swap && N > kFewCols) {
        return false;
    }
    g.K = K;
    g.c = sp.c;
    if (swap) {
        g.M = 1, g.N = M;
        g.r = sp.b, g.rStep = sb, g.rOff[0] = bRow0 + sp.bCol[0];
        g.s = sp.a, g.sStep = sa, g.sAdjacent = adjA;
        for (ptrdiff_t m = 0; m < M; m++) {
            g.sOff[m] = sp.aRow[m] + aCol0;
        }
    } else {
        g.M = M, g.N = N;
        g.r = sp.a, g.rStep = sa, g.s = sp.b, g.sStep = sb, g.sAdjacent = adjB;
        for (ptrdiff_t m = 0; m < M; m++) {
            g.rOff[m] = sp.aRow[m] + aCol0;
        }
        for (ptrdiff_t n = 0; n < N; n++) {
            g.sOff[n] = bRow0 + sp.bCol[n];
        }
    }
    // A whole load of kFewCols columns stays inside the last row's span.
    // The terms of (m, n) and (n, m) are the same products, as a product
    // commutes exactly, added in the same order.
    g.symmetric = g.r == g.s && g.rStep == g.sStep && g.M == g.N;
    for (ptrdiff_t m = 0; m < g.M && g.symmetric; m++) {
        g.symmetric = g.rOff[m] == g.sOff[m];
    }
    g.tDirect = 0;
    if (g.sAdjacent && g.sStep > 0) {
        ptrdiff_t span = (K - 1) * g.sStep + g.N - kFewCols;
        g.tDirect = span < 0 ? 0 : span / g.sStep + 1;
        g.tDirect = g.tDirect > K ? K : g.tDirect;
    }
    return true;
}

// Blocked sums of any layout, one element at a time: the few products of
// few results that FewSumsOf cannot lay out.
void BlockedAnyLayout(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    for (ptrdiff_t m = 0; m < sp.M && ctl.Poll(); m++) {
        for (ptrdiff_t n = 0; n < sp.N; n++) {
            const double *a = sp.a + sp.aRow[m];
            const double *b = sp.b + sp.bCol[n];
            double sum = 0.0;
            for (ptrdiff_t t0 = 0; t0 < sp.K; t0 += kRunTerms) {
                ptrdiff_t t1 = t0 + kRunTerms < sp.K ? t0 + kRunTerms : sp.K;
                double run = 0.0;
                for (ptrdiff_t tb = t0; tb < t1; tb += kSumBlock) {
                    double p[8] = {};
                    for (ptrdiff_t t = tb; t < t1 && t < tb + kSumBlock; t++) {
                        p[(t - tb) % 8] += a[sp.aCol[t]] * b[sp.bRow[t]];
                    }
                    run += ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
                }
                sum += run;
            }
            sp.c[m * sp.N + n] = sum;
        }
    }
}

// The long sums of few results in the summation order in force (see
// above); false when the product is not of that kind. Blocked sums take
// every product of at most kFewResults results.
bool FewSumsProduct(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    FewSums g;
    if (!FewSumsOf(sp, g)) {
        if (sp.blocked && sp.M * sp.N <= kFewResults && sp.aCol != nullptr) {
            BlockedAnyLayout(ctl, sp);
            return true;
        }
        return false;
    }
    const bool dot = g.M == 1 && g.N == 1;
    if (!sp.blocked) {
        // Ordered: the short ones, and single columns of many rows (A x),
        // still go to the kernels above, which do as well.
        if (g.K < 256 || (!dot && g.N == 1)) {
            return false;
        }
        if (dot) {
            g.c[0] = OrderedDot(g.r + g.rOff[0], g.rStep, g.s + g.sOff[0], g.sStep, g.K);
            return true;
        }
        constexpr int kR = 4;
        const bool threaded = Threaded(g.M, g.N, g.K);
        ParallelFor((g.M + kR - 1) / kR, threaded ? 1 : g.M, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end && ctl.Poll(); i++) {
                ptrdiff_t m0 = i * kR;
                switch (g.M - m0 < kR ? g.M - m0 : kR) {
                case 4: OrderedRows<4>(g, m0); break;
                case 3: OrderedRows<3>(g, m0); break;
                case 2: OrderedRows<2>(g, m0); break;
                default: OrderedRows<1>(g, m0); break;
                }
            }
        });
        return true;
    }
    const ptrdiff_t nRuns = (g.K + kRunTerms - 1) / kRunTerms;
    const ptrdiff_t MN = g.M * g.N;
    double *runs = AttemptAllocArray<double>(static_cast<size_t>(nRuns * MN));
    if (runs == nullptr) {
        ctl.NoRoom();
        return true;
    }
    // The runs stream their operands once, so threads pay from far less
    // work than a product's: a dot product of 10^6 runs 6x faster on 15.
    const bool threaded = ParallelThreads() > 1 && nRuns >= 4 &&
                          static_cast<double>(MN) * static_cast<double>(g.K) >= kLongSumThreaded;
    const bool unitDot = dot && g.rStep == 1 && g.sStep == 1;
    // A run is the piece of work, and polls between runs.
    ParallelFor(nRuns, threaded ? 1 : nRuns, [&](int64_t begin, int64_t end) {
        for (int64_t u = begin; u < end && ctl.Poll(); u++) {
            if (unitDot) {
                DotRuns(g.r + g.rOff[0], g.s + g.sOff[0], g.K, u, u + 1, runs);
            } else {
                ColumnRuns(g, u, u + 1, runs);
            }
        }
    });
    if (!ctl.Stopped()) {
        for (ptrdiff_t k = 0; k < MN; k++) {
            double sum = 0.0;
            for (ptrdiff_t u = 0; u < nRuns; u++) {
                sum += runs[u * MN + k];
            }
            g.c[k] = sum;
        }
        if (g.symmetric) {
            for (ptrdiff_t m = 0; m < 8 && m < g.M; m++) {
                for (ptrdiff_t n = 8; n < g.N; n++) {
                    g.c[m * g.N + n] = g.c[n * g.N + m];
                }
            }
        }
    }
    Tcl_Free(reinterpret_cast<char *>(runs));
    return true;
}

// The product of one row (x A): each result element adds its terms in
// order of t, vectors across the columns. The sums of a chunk of columns
// wait in the result, in cache, while B's rows stream through in order;
// the chunks go to the workers, one each, as wide as that allows: narrow
// slices of many rows cost an address translation per row.
constexpr ptrdiff_t kRowChunkMin = 256, kRowChunkMax = 4096;

bool RowProduct(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    const ptrdiff_t N = sp.N, K = sp.K;
    if (sp.M != 1 || N < 64 || K < 2) {
        return false;
    }
    for (ptrdiff_t n = 1; n < N; n++) {
        if (sp.bCol[n] != sp.bCol[0] + n) {
            return false;
        }
    }
    const double *x = sp.a + sp.aRow[0];
    const bool threaded = Threaded(1, N, K);
    const ptrdiff_t T = threaded ? ParallelThreads() : 1;
    ptrdiff_t kRowChunk = ((N + T - 1) / T + 63) / 64 * 64;
    kRowChunk = std::min(std::max(kRowChunk, kRowChunkMin), kRowChunkMax);
    const ptrdiff_t chunks = (N + kRowChunk - 1) / kRowChunk;
    ParallelFor(chunks, threaded ? 1 : chunks, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end && ctl.Poll(); i++) {
            const ptrdiff_t n0 = i * kRowChunk;
            const ptrdiff_t len = N - n0 < kRowChunk ? N - n0 : kRowChunk;
            const ptrdiff_t vlen = len & ~static_cast<ptrdiff_t>(7);
            double *c = sp.c + n0;
            for (ptrdiff_t n = 0; n < len; n++) {
                c[n] = 0.0;
            }
            for (ptrdiff_t t = 0; t < K; t++) {
                const double xt = x[sp.aCol[t]];
                const double *b = sp.b + sp.bRow[t] + sp.bCol[0] + n0;
                const V8d xv = Splat<V8d>(xt);
                ptrdiff_t n = 0;
                for (; n < vlen; n += 8) {
                    V8d acc = LoadVec<V8d>(c + n);
                    acc += LoadVec<V8d>(b + n) * xv;
                    memcpy(c + n, &acc, sizeof acc);
                }
                for (; n < len; n++) {
                    c[n] += b[n] * xt;
                }
            }
        }
    });
    return true;
}

} // namespace

bool LongSums(KernelCtl &ctl, const ProductOperands<double> &sp)
{
    return sp.M > 0 && sp.N > 0 && FewSumsProduct(ctl, sp);
}

template <typename T>
void Product(KernelCtl &ctl, const ProductOperands<T> &sp)
{
    const ptrdiff_t M = sp.M, N = sp.N, K = sp.K;
    // The calling thread polls once before the work: on a busy machine the
    // workers may take every piece of a short product, and a cancel or a
    // limit already due would go unseen until it ends.
    if (M <= 0 || N <= 0 || !ctl.Poll()) {
        return;
    }
    if constexpr (std::is_same_v<T, double>) {
        if (FewSumsProduct(ctl, sp) || (N == 1 && ColumnProduct(ctl, sp)) ||
            RowProduct(ctl, sp) || BlockedProduct(ctl, sp)) {
            return;
        }
    }
    ptrdiff_t nPanels = (N + 7) / 8;
    size_t bytes = static_cast<size_t>(nPanels) * 8 * static_cast<size_t>(K > 0 ? K : 1) *
                   sizeof(T);
    PackRoom room(bytes);
    T *packed = room.get<T>();
    if (packed == nullptr) {
        ctl.NoRoom();
        return;
    }
    const bool threaded = Threaded(M, N, K);
    // B is read row by row (t), each row spread over the panels; rows of
    // unit stride go 8 elements at a time.
    bool unitCols = true;
    for (ptrdiff_t n = 0; n < N && unitCols; n++) {
        unitCols = sp.bCol[n] == n;
    }
    ParallelFor(K, threaded ? 64 : K, [&](int64_t tBegin, int64_t tEnd) {
        for (ptrdiff_t t = tBegin; t < tEnd; t++) {
            const T *brow = sp.b + sp.bRow[t];
            T *dst = packed + t * 8;
            ptrdiff_t n = 0;
            if (unitCols) {
                for (; n + 8 <= N; n += 8) {
                    memcpy(dst + (n / 8) * K * 8, brow + n, 8 * sizeof(T));
                }
            }
            for (; n + 8 <= N; n += 8) {
                T *out = dst + (n / 8) * K * 8;
                for (int j = 0; j < 8; j++) {
                    out[j] = brow[sp.bCol[n + j]];
                }
            }
            if (n < N) {
                T *out = dst + (n / 8) * K * 8;
                for (int j = 0; j < 8; j++) {
                    out[j] = n + j < N ? brow[sp.bCol[n + j]] : T(0);
                }
            }
        }
    });
    ProductArgs<T> g{M, N, K, sp.a, sp.aRow, sp.aCol, packed, sp.c};
    const double perRow = static_cast<double>(N) * static_cast<double>(K);
    ptrdiff_t rows = ChunkRows(M, RowsForWork(perRow, kTileRows), kTileRows, threaded,
                               static_cast<double>(M) * perRow);
    ForRowChunks(ctl, M, rows, threaded,
                 [&](ptrdiff_t m0, ptrdiff_t m1) { TileProduct<T>(g, m0, m1); });
}

template void Product<double>(KernelCtl &, const ProductOperands<double> &);
template void Product<float>(KernelCtl &, const ProductOperands<float> &);
template void Product<int32_t>(KernelCtl &, const ProductOperands<int32_t> &);
template void Product<uint8_t>(KernelCtl &, const ProductOperands<uint8_t> &);
template void Product<uint16_t>(KernelCtl &, const ProductOperands<uint16_t> &);
template void Product<uint32_t>(KernelCtl &, const ProductOperands<uint32_t> &);

} // namespace KERNEL_NS

#include "level_end.h"
