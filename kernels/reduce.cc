// reduce.cc --
//
//	The loops of the reductions (ops/reduce.cc) for one instruction-set
//	level (level.h). Each result element visits its elements one at a time
//	in row-major order of the reduced indices, into a double accumulator,
//	so that a sum is the same bits at every level and for every split of
//	the work. Speed comes from running several independent result elements
//	side by side in the level's widest vectors, never from reordering one
//	of them.

#include "kernels.h"
#include "reduce.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "level.h"

namespace KERNEL_NS {

namespace {

#define RD_INLINE inline __attribute__((always_inline))

// The widest vectors of doubles the level has.
constexpr int kVec = KERNEL_DOUBLE_LANES;
typedef double Vd __attribute__((vector_size(kVec * sizeof(double))));

// kVec neighbouring elements, widened to doubles.
template <typename T> RD_INLINE Vd LoadV(const T *p)
{
    if constexpr (std::is_same_v<T, double>) {
        Vd v;
        memcpy(&v, p, sizeof v);
        return v;
    } else {
        typedef T VT __attribute__((vector_size(kVec * sizeof(T))));
        VT v;
        memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, Vd);
    }
}

RD_INLINE Vd SplatV(double x)
{
    Vd v;
    for (int j = 0; j < kVec; j++) {
        v[j] = x;
    }
    return v;
}

// Accumulators: Init(aux) starts a result element, Step(s, x, t, aux) takes
// its element x at position t (the row-major number among the reduced
// elements), Final(s, count, aux) gives the value. aux is the element's mean
// in the second pass of var and std, unused elsewhere.
//
// Those whose state is a double also have VStep, the same Step for kVec
// independent result elements in one vector. Those whose value does not
// depend on the order of the elements (kOrderFree) may also split one
// result element over vector lanes, whose states Merge combines; min and
// max are so only up to which zero or NaN they give, so a result that is
// zero or NaN is recomputed one element at a time (kRecheck, which only
// the order-free ones have).
struct NoVector {
    static constexpr bool kVector = false;
    static constexpr bool kOrderFree = false;
};
struct SumAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = false;
    using S = double;
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s += x; }
    static S Init(double) { return 0.0; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s += x; }
    static double Final(S s, double, double) { return s; }
};
struct ProdAcc : NoVector {
    static constexpr bool kVector = true;
    using S = double;
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s *= x; }
    static S Init(double) { return 1.0; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s *= x; }
    static double Final(S s, double, double) { return s; }
};
// A NaN, once taken, stays: no comparison with it is true.
struct MinAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = true;
    static constexpr bool kRecheck = true;
    using S = double;
    static S Init(double) { return HUGE_VAL; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s = (x < s || x != x) ? x : s; }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s = ((x < s) | (x != x)) ? x : s; }
    RD_INLINE static void VFast(Vd &s, Vd x) { s = x < s ? x : s; }
    static void Merge(S &s, double lane) { Step(s, lane, 0, 0.0); }
    static double Final(S s, double, double) { return s; }
};
struct MaxAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = true;
    static constexpr bool kRecheck = true;
    using S = double;
    static S Init(double) { return -HUGE_VAL; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s = (x > s || x != x) ? x : s; }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s = ((x > s) | (x != x)) ? x : s; }
    RD_INLINE static void VFast(Vd &s, Vd x) { s = x > s ? x : s; }
    static void Merge(S &s, double lane) { Step(s, lane, 0, 0.0); }
    static double Final(S s, double, double) { return s; }
};
struct MeanAcc : SumAcc {
    static double Final(S s, double count, double) { return s / count; }
};
// Second pass of var and std: squared deviations from the mean aux.
struct VarAcc : SumAcc {
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double mean)
    {
        const double d = x - mean;
        s += d * d;
    }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd mean)
    {
        const Vd d = x - mean;
        s += d * d;
    }
    static double Final(S s, double count, double) { return s / count; }
};
struct StdAcc : VarAcc {
    static double Final(S s, double count, double) { return std::sqrt(s / count); }
};
// The first position of the extreme; the first NaN wins over everything.
struct ArgState {
    double best;
    ptrdiff_t pos;
};
struct ArgMinAcc : NoVector {
    using S = ArgState;
    static S Init(double) { return {HUGE_VAL, 0}; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t t, double)
    {
        if (x < s.best || (x != x && s.best == s.best)) {
            s.best = x;
            s.pos = t;
        }
    }
    static double Final(S s, double, double) { return static_cast<double>(s.pos); }
};
struct ArgMaxAcc : ArgMinAcc {
    static S Init(double) { return {-HUGE_VAL, 0}; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t t, double)
    {
        if (x > s.best || (x != x && s.best == s.best)) {
            s.best = x;
            s.pos = t;
        }
    }
};
// A NaN is nonzero, as in C.
struct AllAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = true;
    static constexpr bool kRecheck = false;
    using S = double;
    static S Init(double) { return 1.0; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s = x == 0.0 ? 0.0 : s; }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s = (x == SplatV(0.0)) ? SplatV(0.0) : s; }
    static void Merge(S &s, double lane) { Step(s, lane, 0, 0.0); }
    static double Final(S s, double, double) { return s; }
};
struct AnyAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = true;
    static constexpr bool kRecheck = false;
    using S = double;
    static S Init(double) { return 0.0; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s = x != 0.0 ? 1.0 : s; }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd) { s = (x != SplatV(0.0)) ? SplatV(1.0) : s; }
    static void Merge(S &s, double lane) { Step(s, lane, 0, 0.0); }
    static double Final(S s, double, double) { return s; }
};
// Counts are whole numbers far below 2^53, exact in any order.
struct CountAcc {
    static constexpr bool kVector = true;
    static constexpr bool kOrderFree = true;
    static constexpr bool kRecheck = false;
    using S = double;
    static S Init(double) { return 0.0; }
    RD_INLINE static void Step(S &s, double x, ptrdiff_t, double) { s += x != 0.0 ? 1.0 : 0.0; }
    RD_INLINE static void VStep(Vd &s, Vd x, Vd)
    {
        s += (x != SplatV(0.0)) ? SplatV(1.0) : SplatV(0.0);
    }
    static void Merge(S &s, double lane) { s += lane; }
    static double Final(S s, double, double) { return s; }
};

// Offset of kept block number b (row-major over the kept loops).
ptrdiff_t BlockOffset(const ReduceLayout &l, ptrdiff_t b)
{
    ptrdiff_t off = 0;
    for (int i = l.nKept - 1; i >= 0; i--) {
        off += (b % l.kept[i].ext) * l.kept[i].stride;
        b /= l.kept[i].ext;
    }
    return off;
}

// Calls fn(off, t0, len, step) for each innermost run of the reduced loops,
// in row-major order: the run's elements are at off + j*step, positions
// t0 + j.
template <typename Fn>
void ForEachReducedRun(const ReduceLayout &l, Fn &&fn)
{
    const int outer = l.nRed - 1;
    const ReduceLoop inner = l.red[outer];
    ptrdiff_t idx[TENSOR_MAX_ORDER] = {};
    ptrdiff_t off = 0, t = 0;
    for (;;) {
        fn(off, t, inner.ext, inner.stride);
        t += inner.ext;
        int i = outer - 1;
        for (; i >= 0; i--) {
            if (++idx[i] < l.red[i].ext) {
                off += l.red[i].stride;
                break;
            }
            off -= (l.red[i].ext - 1) * l.red[i].stride;
            idx[i] = 0;
        }
        if (i < 0) {
            return;
        }
    }
}

constexpr ptrdiff_t kChunk = kReduceChunk;     // the most l.chunk may be

// The last index in storage is kept: a task is l.chunk neighbouring result
// elements of one block, whose accumulators take one row of elements per
// reduced element, in order. The row loop has no dependence between its
// steps, so it runs in vector registers.
template <typename Acc, typename T>
void ReduceRows(const ReduceLayout &l, const T *a, double *r, const double *aux,
                int64_t begin, int64_t end)
{
    using S = typename Acc::S;
    const ptrdiff_t chunk = l.chunk;
    const ptrdiff_t nChunks = (l.k + chunk - 1) / chunk;
    S acc[kChunk];
    double mu[kChunk];
    for (int64_t task = begin; task < end; task++) {
        const ptrdiff_t block = task / nChunks;
        const ptrdiff_t k0 = (task % nChunks) * chunk;
        const ptrdiff_t len = std::min(chunk, l.k - k0);
        const ptrdiff_t out = block * l.k + k0;
        const T *base = a + BlockOffset(l, block) + k0;
        for (ptrdiff_t j = 0; j < len; j++) {
            mu[j] = aux != nullptr ? aux[out + j] : 0.0;
            acc[j] = Acc::Init(mu[j]);
        }
        if constexpr (Acc::kVector) {
            // kVec accumulators to a vector; the lanes are separate result
            // elements, each still taking its elements in order.
            const ptrdiff_t nv = len / kVec;
            // Four rows at a time: each vector of accumulators takes them
            // in turn, and four streams are read at once.
            ForEachReducedRun(l, [&](ptrdiff_t off, ptrdiff_t t0, ptrdiff_t n, ptrdiff_t step) {
                ptrdiff_t i = 0;
                for (; i + 4 <= n; i += 4) {
                    const T *r0 = base + off + i * step;
                    const T *r1 = r0 + step, *r2 = r1 + step, *r3 = r2 + step;
                    for (ptrdiff_t v = 0; v < nv; v++) {
                        Vd va;
                        memcpy(&va, &acc[kVec * v], sizeof va);
                        const Vd m = LoadV(mu + kVec * v);
                        Acc::VStep(va, LoadV(r0 + kVec * v), m);
                        Acc::VStep(va, LoadV(r1 + kVec * v), m);
                        Acc::VStep(va, LoadV(r2 + kVec * v), m);
                        Acc::VStep(va, LoadV(r3 + kVec * v), m);
                        memcpy(&acc[kVec * v], &va, sizeof va);
                    }
                    for (ptrdiff_t j = kVec * nv; j < len; j++) {
                        Acc::Step(acc[j], LoadAs<T>(r0[j]), t0 + i, mu[j]);
                        Acc::Step(acc[j], LoadAs<T>(r1[j]), t0 + i + 1, mu[j]);
                        Acc::Step(acc[j], LoadAs<T>(r2[j]), t0 + i + 2, mu[j]);
                        Acc::Step(acc[j], LoadAs<T>(r3[j]), t0 + i + 3, mu[j]);
                    }
                }
                for (; i < n; i++) {
                    const T *row = base + off + i * step;
                    for (ptrdiff_t v = 0; v < nv; v++) {
                        Vd va;
                        memcpy(&va, &acc[kVec * v], sizeof va);
                        Acc::VStep(va, LoadV(row + kVec * v), LoadV(mu + kVec * v));
                        memcpy(&acc[kVec * v], &va, sizeof va);
                    }
                    for (ptrdiff_t j = kVec * nv; j < len; j++) {
                        Acc::Step(acc[j], LoadAs<T>(row[j]), t0 + i, mu[j]);
                    }
                }
            });
        } else {
            ForEachReducedRun(l, [&](ptrdiff_t off, ptrdiff_t t0, ptrdiff_t n, ptrdiff_t step) {
                for (ptrdiff_t i = 0; i < n; i++) {
                    const T *row = base + off + i * step;
                    for (ptrdiff_t j = 0; j < len; j++) {
                        Acc::Step(acc[j], LoadAs<T>(row[j]), t0 + i, mu[j]);
                    }
                }
            });
        }
        for (ptrdiff_t j = 0; j < len; j++) {
            r[out + j] = Acc::Final(acc[j], static_cast<double>(l.count), mu[j]);
        }
    }
}

// One result element of an order-free reduction, its contiguous runs split
// over vector lanes; a recheck redoes it one element at a time.
template <typename Acc, typename T>
typename Acc::S OrderFreeElement(const ReduceLayout &l, const T *base)
{
    typename Acc::S s = Acc::Init(0.0);
    ForEachReducedRun(l, [&](ptrdiff_t o, ptrdiff_t, ptrdiff_t n, ptrdiff_t st) {
        const T *p = base + o;
        ptrdiff_t i = 0;
        if (st == 1 && n >= 4 * kVec) {
            constexpr bool count = std::is_same_v<Acc, CountAcc>;
            Vd v0 = SplatV(count ? 0.0 : s), v1 = v0, v2 = v0, v3 = v0;
            const Vd none = SplatV(0.0);
            if constexpr (Acc::kRecheck) {
                // Extremes without the NaN test, one instruction a vector;
                // x - x is NaN for a NaN (or an infinity), which sends the
                // element to the recheck.
                Vd nan = none;
                for (; i + 4 * kVec <= n; i += 4 * kVec) {
                    const Vd x0 = LoadV(p + i), x1 = LoadV(p + i + kVec);
                    const Vd x2 = LoadV(p + i + 2 * kVec), x3 = LoadV(p + i + 3 * kVec);
                    Acc::VFast(v0, x0);
                    Acc::VFast(v1, x1);
                    Acc::VFast(v2, x2);
                    Acc::VFast(v3, x3);
                    nan += (x0 - x0) + (x1 - x1) + (x2 - x2) + (x3 - x3);
                }
                for (int k = 0; k < kVec; k++) {
                    v0[k] += nan[k];
                }
            } else {
                for (; i + 4 * kVec <= n; i += 4 * kVec) {
                    Acc::VStep(v0, LoadV(p + i), none);
                    Acc::VStep(v1, LoadV(p + i + kVec), none);
                    Acc::VStep(v2, LoadV(p + i + 2 * kVec), none);
                    Acc::VStep(v3, LoadV(p + i + 3 * kVec), none);
                }
            }
            typename Acc::S lanes = Acc::Init(0.0);
            for (const Vd &v : {v0, v1, v2, v3}) {
                for (int k = 0; k < kVec; k++) {
                    Acc::Merge(lanes, v[k]);
                }
            }
            // The lanes started from s, but a count's from zero.
            s = count ? s + lanes : lanes;
        }
        for (; i < n; i++) {
            Acc::Step(s, LoadAs<T>(p[i * st]), 0, 0.0);
        }
    });
    if constexpr (Acc::kRecheck) {
        if (s != s || s == 0.0) {
            s = Acc::Init(0.0);
            ForEachReducedRun(l, [&](ptrdiff_t o, ptrdiff_t, ptrdiff_t n, ptrdiff_t st) {
                for (ptrdiff_t i = 0; i < n; i++) {
                    Acc::Step(s, LoadAs<T>(base[o + i * st]), 0, 0.0);
                }
            });
        }
    }
    return s;
}

// Result elements the element kernel runs side by side, each its own
// chain of operations.
constexpr int kLanes = 4;

// The last index in storage is reduced: a task is one result element, and
// kLanes neighbouring ones are reduced at once, each in its own order.
template <typename Acc, typename T>
void ReduceElements(const ReduceLayout &l, const T *a, double *r, const double *aux,
                    int64_t begin, int64_t end)
{
    using S = typename Acc::S;
    const double count = static_cast<double>(l.count);
    // The kept odometer, started at result element begin.
    ptrdiff_t idx[TENSOR_MAX_ORDER];
    ptrdiff_t off = 0;
    {
        ptrdiff_t b = begin;
        for (int i = l.nKept - 1; i >= 0; i--) {
            idx[i] = b % l.kept[i].ext;
            off += idx[i] * l.kept[i].stride;
            b /= l.kept[i].ext;
        }
    }
    auto step = [&]() {
        for (int i = l.nKept - 1; i >= 0; i--) {
            if (++idx[i] < l.kept[i].ext) {
                off += l.kept[i].stride;
                return;
            }
            off -= (l.kept[i].ext - 1) * l.kept[i].stride;
            idx[i] = 0;
        }
    };
    for (int64_t e = begin; e < end;) {
        const int g = static_cast<int>(std::min<int64_t>(kLanes, end - e));
        const T *base[kLanes];
        double mu[kLanes];
        S acc[kLanes];
        for (int q = 0; q < g; q++) {
            base[q] = a + off;
            mu[q] = aux != nullptr ? aux[e + q] : 0.0;
            acc[q] = Acc::Init(mu[q]);
            step();
        }
        if constexpr (Acc::kOrderFree) {
            for (int q = 0; q < g; q++) {
                acc[q] = OrderFreeElement<Acc>(l, base[q]);
            }
        } else if (g == kLanes) {
            ForEachReducedRun(l, [&](ptrdiff_t o, ptrdiff_t t0, ptrdiff_t n, ptrdiff_t st) {
                const T *p0 = base[0] + o, *p1 = base[1] + o;
                const T *p2 = base[2] + o, *p3 = base[3] + o;
                for (ptrdiff_t i = 0; i < n; i++) {
                    Acc::Step(acc[0], LoadAs<T>(p0[i * st]), t0 + i, mu[0]);
                    Acc::Step(acc[1], LoadAs<T>(p1[i * st]), t0 + i, mu[1]);
                    Acc::Step(acc[2], LoadAs<T>(p2[i * st]), t0 + i, mu[2]);
                    Acc::Step(acc[3], LoadAs<T>(p3[i * st]), t0 + i, mu[3]);
                }
            });
        } else {
            for (int q = 0; q < g; q++) {
                ForEachReducedRun(l, [&](ptrdiff_t o, ptrdiff_t t0, ptrdiff_t n, ptrdiff_t st) {
                    const T *p = base[q] + o;
                    for (ptrdiff_t i = 0; i < n; i++) {
                        Acc::Step(acc[q], LoadAs<T>(p[i * st]), t0 + i, mu[q]);
                    }
                });
            }
        }
        for (int q = 0; q < g; q++) {
            r[e + q] = Acc::Final(acc[q], count, mu[q]);
        }
        e += g;
    }
}

template <typename Acc>
void Run(int type, const ReduceLayout &l, const void *a, double *r, const double *aux,
         int64_t begin, int64_t end)
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elems = static_cast<const T *>(a);
        if (l.k > 1) {
            ReduceRows<Acc>(l, elems, r, aux, begin, end);
        } else {
            ReduceElements<Acc>(l, elems, r, aux, begin, end);
        }
    });
}

} // namespace

void Reduce(int fn, int type, const ReduceLayout &l, const void *a, double *r,
            const double *aux, int64_t begin, int64_t end)
{
    switch (fn) {
    case REDUCE_SUM: Run<SumAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_PROD: Run<ProdAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_MIN: Run<MinAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_MAX: Run<MaxAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_MEAN: Run<MeanAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_VAR: Run<VarAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_STD: Run<StdAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_ARGMIN: Run<ArgMinAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_ARGMAX: Run<ArgMaxAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_ALL: Run<AllAcc>(type, l, a, r, aux, begin, end); break;
    case REDUCE_ANY: Run<AnyAcc>(type, l, a, r, aux, begin, end); break;
    default: Run<CountAcc>(type, l, a, r, aux, begin, end); break;
    }
}

} // namespace KERNEL_NS

#include "level_end.h"
