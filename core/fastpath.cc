// fastpath.cc --
//
//	Run layouts of boxes, the processor check, and the dense product
//	kernel behind the pair product and the expression language's products.

#include "fastpath.h"

#include <sys/mman.h>

void AppendRunLoop(RunLayout *l, ptrdiff_t ext, ptrdiff_t stride0, ptrdiff_t stride1)
{
    if (ext == 1) {
        return;
    }
    if (l->n > 0) {
        int p = l->n - 1;
        if (l->stride[0][p] == stride0 * ext &&
            (l->nBoxes < 2 || l->stride[1][p] == stride1 * ext)) {
            l->ext[p] *= ext;
            l->stride[0][p] = stride0;
            l->stride[1][p] = stride1;
            return;
        }
    }
    l->ext[l->n] = ext;
    l->stride[0][l->n] = stride0;
    l->stride[1][l->n] = stride1;
    l->n++;
}

void MakeRunLayout(RunLayout *l, int nBoxes, const Tensor *const tensors[],
                   const int *const lo[], const int *const hi[])
{
    ptrdiff_t strides[2][TENSOR_MAX_ORDER];
    int eff[2][TENSOR_MAX_ORDER];
    ptrdiff_t base[2] = {0, 0};
    int nEff = 0;
    for (int b = 0; b < nBoxes; b++) {
        const Tensor *t = tensors[b];
        ptrdiff_t s = 1;
        for (int k = t->order - 1; k >= 0; k--) {
            strides[b][k] = s;
            s *= t->dims[k];
        }
        int c = 0;
        for (int k = 0; k < t->order; k++) {
            base[b] += lo[b][k] * strides[b][k];
            if (hi[b][k] > lo[b][k]) {
                eff[b][c++] = k;
            }
        }
        nEff = c;
    }
    StartRunLayout(l, nBoxes, base[0], base[1]);
    for (int j = 0; j < nEff; j++) {
        int k0 = eff[0][j];
        AppendRunLoop(l, hi[0][k0] - lo[0][k0] + 1, strides[0][k0],
                      nBoxes > 1 ? strides[1][eff[1][j]] : 0);
    }
}

void AdviseHugePages(void *p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes < (size_t(4) << 20)) {
        return;
    }
    const uintptr_t page = 4096;
    uintptr_t start = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end > start) {
        (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)bytes;
#endif
}

// Building with TENSOR_NO_AVX2 defined keeps to the baseline kernels, so
// that they can be tested on a processor that has AVX2.
bool HaveAvx2()
{
#ifdef TENSOR_NO_AVX2
    return false;
#endif
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}

const char *KernelLevel()
{
    return HaveAvx2() ? "avx2" : "baseline";
}

// --- dense product --------------------------------------------------------
//
// The kernel keeps a tile of MR x 8 result elements in vector registers and
// runs the whole sum over t for each of them, adding one product per step
// in the order t = 0, 1, ...: it vectorises across result elements and never
// splits a sum. B is first packed into panels of 8 columns, t-major, in its
// own element type (zero beyond column N), which is the one temporary.
// Double products of enough rows and columns take the blocked kernel
// further down, which packs A as well.
// The same source is compiled twice: for AVX2, chosen at run time, and for
// the baseline instruction set.

// The helpers below pass 32-byte vectors by value; they are always inlined,
// so no call with the vector ABI ever exists.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

#define FP_INLINE inline __attribute__((always_inline))

typedef double V4d __attribute__((vector_size(32)));
typedef double V4dU __attribute__((vector_size(32), aligned(8)));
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
    } else {
        return V{x, x, x, x, x, x, x, x};
    }
}

// The products of one A element with 8 packed B elements, as two vectors of
// doubles, by the pair-product rule of T.
template <typename T> struct Prod8;

template <> struct Prod8<double> {
    using A = V4d;
    template <bool Avx> static FP_INLINE A Bcast(const double *x)
    {
        if constexpr (Avx) {
            // The compiler builds this broadcast from two shuffles.
            A v;
            asm("vbroadcastsd %1, %0" : "=x"(v) : "m"(*x));
            return v;
        } else {
            return Splat<V4d>(*x);
        }
    }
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

constexpr int kRows = 6;

// Integer products are integers below 2^32 in magnitude, so while a sum has
// at most 2^21 terms every partial sum is an integer below 2^53: the double
// additions of the definition are all exact, and an integer sum, converted
// once at the end, is the same number.

// The broadcast of one integer element to eight 32-bit lanes.
template <typename T, bool Avx> FP_INLINE V8u BcastInt(const T *x)
{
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
    } else {
        return Splat<V8u>(static_cast<uint32_t>(*x));
    }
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

template <typename T, bool Avx>
FP_INLINE void ProductIntBody(const ProductArgs<T> &g)
{
    ptrdiff_t nPanels = (g.N + 7) / 8;
    for (ptrdiff_t m = 0; m < g.M; m += kRows) {
        for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
            const T *panel = g.packed + jp * g.K * 8;
            ptrdiff_t n0 = jp * 8;
            int nValid = g.N - n0 < 8 ? static_cast<int>(g.N - n0) : 8;
            switch (g.M - m < kRows ? g.M - m : kRows) {
            case 6: TileInt<T, 6, Avx>(g, m, n0, nValid, panel); break;
            case 5: TileInt<T, 5, Avx>(g, m, n0, nValid, panel); break;
            case 4: TileInt<T, 4, Avx>(g, m, n0, nValid, panel); break;
            case 3: TileInt<T, 3, Avx>(g, m, n0, nValid, panel); break;
            case 2: TileInt<T, 2, Avx>(g, m, n0, nValid, panel); break;
            default: TileInt<T, 1, Avx>(g, m, n0, nValid, panel); break;
            }
        }
    }
}

template <typename T, bool Avx>
FP_INLINE void ProductBody(const ProductArgs<T> &g)
{
    // Row blocks stay in cache across the panels of one row chunk; when all
    // of packed B fits the second-level cache, rows go one block at a time,
    // so the result is written row after row.
    ptrdiff_t nPanels = (g.N + 7) / 8;
    size_t packedBytes = static_cast<size_t>(nPanels * 8 * g.K) * sizeof(T);
    ptrdiff_t rowChunk = packedBytes <= (256u << 10) ? kRows : 96;
    // Blocks of t keep a panel's slice in the first-level cache; only a
    // double result can carry partial sums from one block to the next.
    const ptrdiff_t tBlock = std::is_same_v<T, double> ? 256 : g.K;
    for (ptrdiff_t t0 = 0; t0 < g.K || t0 == 0; t0 += tBlock) {
        ptrdiff_t t1 = t0 + tBlock < g.K ? t0 + tBlock : g.K;
        bool resume = t0 > 0;
        for (ptrdiff_t mc = 0; mc < g.M; mc += rowChunk) {
            ptrdiff_t mEnd = mc + rowChunk < g.M ? mc + rowChunk : g.M;
            for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
                const T *panel = g.packed + jp * g.K * 8;
                ptrdiff_t n0 = jp * 8;
                int nValid = g.N - n0 < 8 ? static_cast<int>(g.N - n0) : 8;
                ptrdiff_t m = mc;
                for (; m + kRows <= mEnd; m += kRows) {
                    Tile<T, kRows, Avx>(g, m, n0, nValid, panel, t0, t1, resume);
                }
                switch (mEnd - m) {
                case 5: Tile<T, 5, Avx>(g, m, n0, nValid, panel, t0, t1, resume); break;
                case 4: Tile<T, 4, Avx>(g, m, n0, nValid, panel, t0, t1, resume); break;
                case 3: Tile<T, 3, Avx>(g, m, n0, nValid, panel, t0, t1, resume); break;
                case 2: Tile<T, 2, Avx>(g, m, n0, nValid, panel, t0, t1, resume); break;
                case 1: Tile<T, 1, Avx>(g, m, n0, nValid, panel, t0, t1, resume); break;
                default: break;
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
// The tile shape suits the registers: with AVX2, 6 x 8 (12 accumulators of
// 4 doubles, 2 of B, one broadcast of A); on the baseline, with 16 registers
// of 2 doubles, 6 x 4 (12 accumulators, 2 of B, one of A, one product), A's
// elements stored twice over so that one aligned load is the broadcast.
typedef double V2d __attribute__((vector_size(16)));

template <bool Avx> struct BlockShape {
    using V = V4d;
    static constexpr int kLanes = 4;
    static constexpr int kVecs = 2;
    static constexpr int kRows = 6;
    static constexpr int kDup = 1;
    static constexpr ptrdiff_t kBlockT = 256;
    static constexpr ptrdiff_t kBlockRows = 96;
};
template <> struct BlockShape<false> {
    using V = V2d;
    static constexpr int kLanes = 2;
    static constexpr int kVecs = 2;
    static constexpr int kRows = 6;
    static constexpr int kDup = 2;
    static constexpr ptrdiff_t kBlockT = 256;
    static constexpr ptrdiff_t kBlockRows = 48;
};

struct BlockedArgs {
    ptrdiff_t M, N, K;
    const double *a, *b;
    const ptrdiff_t *aRow, *aCol, *bRow, *bCol;
    double *c;
    double *bPack;      // nPanels panels of kBlockT x kCols
    double *aPack;      // kBlockRows / kRows groups of kBlockT x kRows x kDup
    bool unitCols;      // bCol[n] == n
    bool unitSteps;     // aCol[t] == t
};

// The room, in doubles, the blocked product needs, or 0 where it is not
// worth it. Sums longer than one block pack both operands block by block,
// when there are enough panels and rows for each packed piece to serve
// many tiles, in no more room than B packed whole would take. Sums of one
// block pack B whole and A one group at a time, on the stack.
template <bool Avx>
size_t BlockedRoom(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K)
{
    using S = BlockShape<Avx>;
    constexpr ptrdiff_t kCols = S::kVecs * S::kLanes;
    ptrdiff_t nPanels = (N + kCols - 1) / kCols;
    size_t whole = static_cast<size_t>(nPanels * kCols * K);
    if (K <= S::kBlockT) {
        return K >= 8 && M >= S::kRows && N >= kCols ? whole : 0;
    }
    size_t room = static_cast<size_t>(nPanels * kCols + S::kBlockRows * S::kDup) * S::kBlockT;
    if (N >= 64 && M >= 48 && room <= whole) {
        return room;
    }
    return 0;
}

template <int R, bool Avx>
FP_INLINE void PackedStep(typename BlockShape<Avx>::V (&acc)[R][BlockShape<Avx>::kVecs],
                          const double *ap, const double *bp)
{
    using S = BlockShape<Avx>;
    using V = typename S::V;
    V b[S::kVecs];
#pragma GCC unroll 4
    for (int v = 0; v < S::kVecs; v++) {
        b[v] = reinterpret_cast<const V *>(bp)[v];
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; r++) {
        V x;
        if constexpr (Avx) {
            x = Prod8<double>::Bcast<true>(ap + r);
        } else {
            x = reinterpret_cast<const V *>(ap)[r];
        }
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

template <int R, bool Avx>
FP_INLINE void PackedTile(const BlockedArgs &g, ptrdiff_t m0, ptrdiff_t n0, int nValid,
                          const double *ap, const double *bp, ptrdiff_t len, bool resume,
                          const TileAhead &ahead)
{
    using S = BlockShape<Avx>;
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
#pragma GCC unroll 8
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
        PackedStep<R, Avx>(acc, ap + t * kStepA, bp + t * kCols);
    }
#pragma GCC unroll 8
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
template <int R, bool Avx>
FP_INLINE void PackedTileRows(int rows, const BlockedArgs &g, ptrdiff_t m0, ptrdiff_t n0,
                              int nValid, const double *ap, const double *bp, ptrdiff_t len,
                              bool resume, const TileAhead &ahead)
{
    if constexpr (R > 1) {
        if (rows < R) {
            PackedTileRows<R - 1, Avx>(rows, g, m0, n0, nValid, ap, bp, len, resume, ahead);
            return;
        }
    }
    PackedTile<R, Avx>(g, m0, n0, nValid, ap, bp, len, resume, ahead);
}

// Rows m0.. (rows of them, at most kRows) of A's block t0..t0+len-1 into
// one group, each element kDup times.
template <bool Avx>
FP_INLINE void PackGroup(const BlockedArgs &g, ptrdiff_t m0, int rows, ptrdiff_t t0,
                         ptrdiff_t len, double *dst)
{
    using S = BlockShape<Avx>;
    constexpr int kRows = S::kRows, kDup = S::kDup;
    const double *src[kRows];
    for (int r = 0; r < rows; r++) {
        src[r] = g.a + g.aRow[m0 + r];
    }
    if (g.unitSteps && rows == kRows) {
        for (ptrdiff_t t = 0; t < len; t++) {
#pragma GCC unroll 8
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

// B's rows t0..t0+len-1 into the panels, row by row; panels are step
// rows apart.
template <bool Avx>
FP_INLINE void PackPanels(const BlockedArgs &g, ptrdiff_t t0, ptrdiff_t len, ptrdiff_t step)
{
    using S = BlockShape<Avx>;
    constexpr int kCols = S::kVecs * S::kLanes;
    ptrdiff_t nPanels = (g.N + kCols - 1) / kCols;
    for (ptrdiff_t t = 0; t < len; t++) {
        const double *brow = g.b + g.bRow[t0 + t];
        double *dst = g.bPack + t * kCols;
        ptrdiff_t n = 0;
        if (g.unitCols) {
            for (; n + kCols <= g.N; n += kCols) {
                memcpy(dst + (n / kCols) * step * kCols, brow + n, kCols * sizeof(double));
            }
        }
        for (; n < nPanels * kCols; n++) {
            dst[(n / kCols) * step * kCols + n % kCols] = n < g.N ? brow[g.bCol[n]] : 0.0;
        }
    }
}

template <bool Avx>
FP_INLINE void BlockedBody(const BlockedArgs &g)
{
    using S = BlockShape<Avx>;
    constexpr int kCols = S::kVecs * S::kLanes;
    constexpr int kRows = S::kRows;
    constexpr ptrdiff_t kBlockT = S::kBlockT, kBlockRows = S::kBlockRows;
    constexpr ptrdiff_t kGroup = kBlockT * kRows * S::kDup;
    ptrdiff_t nPanels = (g.N + kCols - 1) / kCols;
    if (g.K <= kBlockT) {
        // One block: B packed whole stays in cache while each group of A,
        // packed here, meets every panel.
        alignas(64) double group[kGroup];
        PackPanels<Avx>(g, 0, g.K, g.K);
        TileAhead ahead{nullptr, 0};
        for (ptrdiff_t m = 0; m < g.M; m += kRows) {
            int rr = g.M - m < kRows ? static_cast<int>(g.M - m) : kRows;
            PackGroup<Avx>(g, m, rr, 0, g.K, group);
            for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
                ptrdiff_t n0 = jp * kCols;
                int nValid = g.N - n0 < kCols ? static_cast<int>(g.N - n0) : kCols;
                PackedTileRows<kRows, Avx>(rr, g, m, n0, nValid, group, g.bPack + jp * g.K * kCols,
                                           g.K, false, ahead);
            }
        }
        return;
    }
    for (ptrdiff_t t0 = 0; t0 < g.K; t0 += kBlockT) {
        ptrdiff_t len = g.K - t0 < kBlockT ? g.K - t0 : kBlockT;
        PackPanels<Avx>(g, t0, len, kBlockT);
        for (ptrdiff_t mc = 0; mc < g.M; mc += kBlockRows) {
            ptrdiff_t rows = g.M - mc < kBlockRows ? g.M - mc : kBlockRows;
            for (ptrdiff_t m = 0; m < rows; m += kRows) {
                int rr = rows - m < kRows ? static_cast<int>(rows - m) : kRows;
                PackGroup<Avx>(g, mc + m, rr, t0, len, g.aPack + (m / kRows) * kGroup);
            }
            for (ptrdiff_t jp = 0; jp < nPanels; jp++) {
                const double *bp = g.bPack + jp * kBlockT * kCols;
                ptrdiff_t n0 = jp * kCols;
                int nValid = g.N - n0 < kCols ? static_cast<int>(g.N - n0) : kCols;
                TileAhead ahead;
                for (ptrdiff_t m = 0; m < rows; m += kRows) {
                    int rr = rows - m < kRows ? static_cast<int>(rows - m) : kRows;
                    // The next tile: the next group, else the next panel's first.
                    ptrdiff_t mn = m + kRows < rows ? m + kRows : 0;
                    ptrdiff_t nn = m + kRows < rows ? n0 : n0 + kCols;
                    ahead.c = t0 > 0 && nn < g.N ? g.c + (mc + mn) * g.N + nn : nullptr;
                    ahead.rows = rows - mn < kRows ? static_cast<int>(rows - mn) : kRows;
                    PackedTileRows<kRows, Avx>(rr, g, mc + m, n0, nValid,
                                               g.aPack + (m / kRows) * kGroup, bp, len, t0 > 0,
                                               ahead);
                }
            }
        }
    }
}

// The whole blocked product when it applies: 1 done, 0 when its temporary
// cannot be had, -1 when it does not apply.
template <bool Avx>
FP_INLINE int BlockedProduct(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const double *a,
                             const ptrdiff_t *aRow, const ptrdiff_t *aCol, const double *b,
                             const ptrdiff_t *bRow, const ptrdiff_t *bCol, double *c)
{
    using S = BlockShape<Avx>;
    constexpr int kCols = S::kVecs * S::kLanes;
    size_t room = BlockedRoom<Avx>(M, N, K);
    if (room == 0) {
        return -1;
    }
    // Aligned to a cache line, so that vector loads never straddle one.
    size_t bytes = room * sizeof(double) + 64;
    if (bytes > 0x7fffffffu) {
        return 0;
    }
    char *raw = Tcl_AttemptAlloc(static_cast<unsigned>(bytes));
    if (raw == nullptr) {
        return 0;
    }
    double *buf = reinterpret_cast<double *>(
        (reinterpret_cast<uintptr_t>(raw) + 63) & ~static_cast<uintptr_t>(63));
    bool unitCols = true;
    for (ptrdiff_t n = 0; n < N && unitCols; n++) {
        unitCols = bCol[n] == n;
    }
    bool unitSteps = true;
    for (ptrdiff_t t = 0; t < K && unitSteps; t++) {
        unitSteps = aCol[t] == t;
    }
    ptrdiff_t nPanels = (N + kCols - 1) / kCols;
    BlockedArgs g{M, N, K, a, b, aRow, aCol, bRow, bCol, c,
                  buf, buf + nPanels * kCols * S::kBlockT, unitCols, unitSteps};
    BlockedBody<Avx>(g);
    Tcl_Free(raw);
    return 1;
}

__attribute__((target("avx2"))) int BlockedAvx2(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K,
                                                const double *a, const ptrdiff_t *aRow,
                                                const ptrdiff_t *aCol, const double *b,
                                                const ptrdiff_t *bRow, const ptrdiff_t *bCol,
                                                double *c)
{
    return BlockedProduct<true>(M, N, K, a, aRow, aCol, b, bRow, bCol, c);
}

int BlockedBase(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const double *a, const ptrdiff_t *aRow,
                const ptrdiff_t *aCol, const double *b, const ptrdiff_t *bRow,
                const ptrdiff_t *bCol, double *c)
{
    return BlockedProduct<false>(M, N, K, a, aRow, aCol, b, bRow, bCol, c);
}

template <typename T>
__attribute__((target("avx2"))) void ProductAvx2(const ProductArgs<T> &g)
{
    if constexpr (std::is_integral_v<T>) {
        if (g.K <= kSplitIntTerms) {
            ProductIntBody<T, true>(g);
            return;
        }
    }
    ProductBody<T, true>(g);
}

template <typename T>
void ProductBase(const ProductArgs<T> &g)
{
    if constexpr (std::is_integral_v<T>) {
        if (g.K <= kSplitIntTerms) {
            ProductIntBody<T, false>(g);
            return;
        }
    }
    ProductBody<T, false>(g);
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

template <bool Avx>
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
            V4d x0 = Prod8<double>::Bcast<Avx>(x + t);
            V4d x1 = Prod8<double>::Bcast<Avx>(x + t + 1);
            V4d x2 = Prod8<double>::Bcast<Avx>(x + t + 2);
            V4d x3 = Prod8<double>::Bcast<Avx>(x + t + 3);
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

__attribute__((target("avx2"))) void ColumnAvx2(ptrdiff_t M, ptrdiff_t K, const double *a,
                                                const ptrdiff_t *aRow, const double *x,
                                                double *c)
{
    ColumnBody<true>(M, K, a, aRow, x, c);
}

void ColumnBase(ptrdiff_t M, ptrdiff_t K, const double *a, const ptrdiff_t *aRow,
                const double *x, double *c)
{
    ColumnBody<false>(M, K, a, aRow, x, c);
}

} // namespace

template <typename T>
bool DenseProduct(ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                  const ptrdiff_t *aRow, const ptrdiff_t *aCol, const T *b,
                  const ptrdiff_t *bRow, const ptrdiff_t *bCol, T *c)
{
    if (M <= 0 || N <= 0) {
        return true;
    }
    if constexpr (std::is_same_v<T, double>) {
        // One column over rows of unit stride: no packing, x is read as is.
        bool unitRows = true;
        for (ptrdiff_t t = 0; t < K && unitRows; t++) {
            unitRows = aCol[t] == t;
        }
        if (N == 1 && unitRows) {
            // x[t] = b[bRow[t] + bCol[0]] gathered into the packed buffer,
            // which for one column is K elements.
            double *x = reinterpret_cast<double *>(
                Tcl_AttemptAlloc(static_cast<unsigned>((K > 0 ? K : 1) * sizeof(double))));
            if (x == nullptr) {
                return false;
            }
            for (ptrdiff_t t = 0; t < K; t++) {
                x[t] = b[bRow[t] + bCol[0]];
            }
            if (HaveAvx2()) {
                ColumnAvx2(M, K, a, aRow, x, c);
            } else {
                ColumnBase(M, K, a, aRow, x, c);
            }
            Tcl_Free(reinterpret_cast<char *>(x));
            return true;
        }
    }
    ptrdiff_t nPanels = (N + 7) / 8;
    if constexpr (std::is_same_v<T, double>) {
        int done = HaveAvx2() ? BlockedAvx2(M, N, K, a, aRow, aCol, b, bRow, bCol, c)
                              : BlockedBase(M, N, K, a, aRow, aCol, b, bRow, bCol, c);
        if (done >= 0) {
            return done == 1;
        }
    }
    size_t bytes = static_cast<size_t>(nPanels) * 8 * static_cast<size_t>(K > 0 ? K : 1) *
                   sizeof(T);
    T *packed = reinterpret_cast<T *>(Tcl_AttemptAlloc(static_cast<unsigned>(bytes)));
    if (packed == nullptr || bytes > 0x7fffffffu) {
        if (packed != nullptr) {
            Tcl_Free(reinterpret_cast<char *>(packed));
        }
        return false;
    }
    // B is read row by row (t), each row spread over the panels; rows of
    // unit stride go 8 elements at a time.
    bool unitCols = true;
    for (ptrdiff_t n = 0; n < N && unitCols; n++) {
        unitCols = bCol[n] == n;
    }
    for (ptrdiff_t t = 0; t < K; t++) {
        const T *brow = b + bRow[t];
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
                out[j] = brow[bCol[n + j]];
            }
        }
        if (n < N) {
            T *out = dst + (n / 8) * K * 8;
            for (int j = 0; j < 8; j++) {
                out[j] = n + j < N ? brow[bCol[n + j]] : T(0);
            }
        }
    }
    ProductArgs<T> g{M, N, K, a, aRow, aCol, packed, c};
    if (HaveAvx2()) {
        ProductAvx2(g);
    } else {
        ProductBase(g);
    }
    Tcl_Free(reinterpret_cast<char *>(packed));
    return true;
}

template bool DenseProduct<double>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const double *,
                                   const ptrdiff_t *, const ptrdiff_t *, const double *,
                                   const ptrdiff_t *, const ptrdiff_t *, double *);
template bool DenseProduct<float>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const float *,
                                  const ptrdiff_t *, const ptrdiff_t *, const float *,
                                  const ptrdiff_t *, const ptrdiff_t *, float *);
template bool DenseProduct<int32_t>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const int32_t *,
                                    const ptrdiff_t *, const ptrdiff_t *, const int32_t *,
                                    const ptrdiff_t *, const ptrdiff_t *, int32_t *);
template bool DenseProduct<uint8_t>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const uint8_t *,
                                    const ptrdiff_t *, const ptrdiff_t *, const uint8_t *,
                                    const ptrdiff_t *, const ptrdiff_t *, uint8_t *);
template bool DenseProduct<uint16_t>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const uint16_t *,
                                     const ptrdiff_t *, const ptrdiff_t *, const uint16_t *,
                                     const ptrdiff_t *, const ptrdiff_t *, uint16_t *);
template bool DenseProduct<uint32_t>(ptrdiff_t, ptrdiff_t, ptrdiff_t, const uint32_t *,
                                     const ptrdiff_t *, const ptrdiff_t *, const uint32_t *,
                                     const ptrdiff_t *, const ptrdiff_t *, uint32_t *);

// --- elementwise runs of doubles ------------------------------------------

namespace {

template <char Op>
FP_INLINE V4d CombineVec(const V4d &d, const V4d &s)
{
    if constexpr (Op == '+') {
        return d + s;
    } else if constexpr (Op == '-') {
        return d - s;
    } else if constexpr (Op == '*') {
        return d * s;
    } else {
        // Lanes with a zero divisor keep d; the others divide.
        return s == Splat<V4d>(0.0) ? d : d / s;
    }
}

template <char Op>
FP_INLINE void ScalarRunBody(double *d, ptrdiff_t len, double value)
{
    const V4d v = Splat<V4d>(value);
    ptrdiff_t i = 0;
    for (; i + 8 <= len; i += 8) {
        V4d x0 = LoadVec<V4d>(d + i), x1 = LoadVec<V4d>(d + i + 4);
        reinterpret_cast<V4dU *>(d + i)[0] = CombineVec<Op>(x0, v);
        reinterpret_cast<V4dU *>(d + i)[1] = CombineVec<Op>(x1, v);
    }
    for (; i < len; i++) {
        d[i] = Combine<Op>(d[i], value);
    }
}

template <char Op>
FP_INLINE void TensorRunBody(double *d, const double *s, ptrdiff_t len)
{
    ptrdiff_t i = 0;
    for (; i + 8 <= len; i += 8) {
        V4d x0 = LoadVec<V4d>(d + i), x1 = LoadVec<V4d>(d + i + 4);
        V4d y0 = LoadVec<V4d>(s + i), y1 = LoadVec<V4d>(s + i + 4);
        reinterpret_cast<V4dU *>(d + i)[0] = CombineVec<Op>(x0, y0);
        reinterpret_cast<V4dU *>(d + i)[1] = CombineVec<Op>(x1, y1);
    }
    for (; i < len; i++) {
        d[i] = Combine<Op>(d[i], s[i]);
    }
}

template <char Op>
__attribute__((target("avx2"))) void ScalarRunAvx2(double *d, ptrdiff_t len, double value)
{
    ScalarRunBody<Op>(d, len, value);
}

template <char Op>
__attribute__((target("avx2"))) void TensorRunAvx2(double *d, const double *s, ptrdiff_t len)
{
    TensorRunBody<Op>(d, s, len);
}

} // namespace

template <char Op>
void DoubleScalarRun(double *d, ptrdiff_t len, double value)
{
    if (HaveAvx2()) {
        ScalarRunAvx2<Op>(d, len, value);
    } else {
        ScalarRunBody<Op>(d, len, value);
    }
}

template <char Op>
void DoubleTensorRun(double *d, const double *s, ptrdiff_t len)
{
    if (HaveAvx2()) {
        TensorRunAvx2<Op>(d, s, len);
    } else {
        TensorRunBody<Op>(d, s, len);
    }
}

template void DoubleScalarRun<'+'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'-'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'*'>(double *, ptrdiff_t, double);
template void DoubleScalarRun<'/'>(double *, ptrdiff_t, double);
template void DoubleTensorRun<'+'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'-'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'*'>(double *, const double *, ptrdiff_t);
template void DoubleTensorRun<'/'>(double *, const double *, ptrdiff_t);
