// sort.cc --
//
//	Sorting along one index: the sorted values, the positions that sort
//	them (argsort), and the first or last k of the sorted order found
//	without sorting the rest (partition). The order is NumPy's stable one:
//	ascending, NaN last, equal elements in the order they came in, so that
//	a -0.0 and a 0.0 keep their places and each result is one fixed set of
//	bits. Each slice is sorted on its own, slices spread over the workers.

#include "toolbox.h"
#include "opsInt.h"

#include "../core/parallel.h"
#include "../core/storage.h"

#include <vector>

namespace {

// Ascending with NaN after everything; for integers the plain order.
template <typename T> inline bool Before(T a, T b)
{
    if constexpr (std::is_floating_point_v<T>) {
        return a < b || (b != b && a == a);
    } else {
        return a < b;
    }
}

// A value and the position it came from: ordering by both makes every
// element distinct, so an unstable sort or selection gives the stable
// order.
template <typename T> struct Keyed {
    T v;
    int32_t pos;
};
template <typename T> inline bool KeyedBefore(const Keyed<T> &a, const Keyed<T> &b)
{
    return Before(a.v, b.v) || (!Before(b.v, a.v) && a.pos < b.pos);
}

// Sorts the values of one slice in place. Among elements that compare
// equal only zeros of either sign and NaNs of different bits can be told
// apart, so after a fast unstable sort those two runs are written again in
// the order of the original slice orig.
template <typename T> void RestoreRuns(T *v, const T *orig, int64_t n)
{
    if constexpr (std::is_floating_point_v<T>) {
        T *zLo = std::lower_bound(v, v + n, T(0), Before<T>);
        T *zHi = std::upper_bound(zLo, v + n, T(0), Before<T>);
        T *nan = std::partition_point(zLo, v + n, [](T x) { return x == x; });
        if (zHi - zLo > 1 || (v + n) - nan > 1) {
            for (int64_t i = 0; i < n; i++) {
                if (orig[i] == T(0)) {
                    *zLo++ = orig[i];
                } else if (orig[i] != orig[i]) {
                    *nan++ = orig[i];
                }
            }
        }
    }
}

// The unsigned key whose order is T's ascending order (-0.0 before 0.0,
// which RestoreRuns makes equal again; NaNs are set apart before).
template <typename T> struct RadixKey {
    using U = std::conditional_t<sizeof(T) == 8, uint64_t,
              std::conditional_t<sizeof(T) == 4, uint32_t,
              std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
    static U Of(T x)
    {
        U u;
        memcpy(&u, &x, sizeof u);
        constexpr U top = U(1) << (8 * sizeof(U) - 1);
        if constexpr (std::is_floating_point_v<T>) {
            return (u & top) ? U(~u) : U(u | top);
        } else if constexpr (std::is_signed_v<T>) {
            return U(u ^ top);
        } else {
            return u;
        }
    }
};

// Sorts n values (no NaN among them) by least-significant-digit radix
// passes of 8 bits through tmp (room for n), skipping the digits that all
// share; the result ends in v.
template <typename T> void RadixSort(T *v, T *tmp, int64_t n)
{
    using K = RadixKey<T>;
    constexpr int kPasses = static_cast<int>(sizeof(T));
    std::vector<int64_t> count(static_cast<size_t>(kPasses) * 256, 0);
    for (int64_t i = 0; i < n; i++) {
        const auto k = K::Of(v[i]);
        for (int d = 0; d < kPasses; d++) {
            count[d * 256 + ((k >> (8 * d)) & 0xff)]++;
        }
    }
    T *from = v, *to = tmp;
    for (int d = 0; d < kPasses; d++) {
        int64_t *c = &count[d * 256];
        if (c[(K::Of(v[0]) >> (8 * d)) & 0xff] == n) {
            continue;
        }
        int64_t sum = 0;
        for (int b = 0; b < 256; b++) {
            const int64_t here = c[b];
            c[b] = sum;
            sum += here;
        }
        for (int64_t i = 0; i < n; i++) {
            to[c[(K::Of(from[i]) >> (8 * d)) & 0xff]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != v) {
        memcpy(v, from, static_cast<size_t>(n) * sizeof(T));
    }
}

// Sorts a run of n values in place, NaN last, equal values in any order:
// long runs by radix passes, NaNs first set apart at the end.
template <typename T> void SortRun(T *v, int64_t n)
{
    if (n < 1024) {
        std::sort(v, v + n, Before<T>);
        return;
    }
    int64_t m = n;
    if constexpr (std::is_floating_point_v<T>) {
        m = std::partition(v, v + n, [](T x) { return x == x; }) - v;
    }
    std::vector<T> tmp(static_cast<size_t>(m));
    RadixSort(v, tmp.data(), m);
}

template <typename T> void SortValues(T *v, const T *orig, int64_t n)
{
    SortRun(v, n);
    RestoreRuns(v, orig, n);
}

// One long contiguous slice: sorted in pieces on the workers, which then
// merge neighbouring pieces pairwise. Any correct sort gives the same
// elements once RestoreRuns has put the zeros and NaNs in their order, so
// the bits do not depend on the number of pieces.
template <typename T>
int SortLongSlice(Tcl_Interp *interp, const T *src, T *dst, int64_t n, int64_t pieces)
{
    memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
    std::vector<int64_t> bound(static_cast<size_t>(pieces + 1));
    for (int64_t i = 0; i <= pieces; i++) {
        bound[i] = n * i / pieces;
    }
    ParallelFor(pieces, 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) {
            SortRun(dst + bound[i], bound[i + 1] - bound[i]);
        }
    });
    for (int64_t step = 1; step < pieces; step *= 2) {
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
        const int64_t pairs = (pieces + 2 * step - 1) / (2 * step);
        ParallelFor(pairs, 1, [&](int64_t b, int64_t e) {
            for (int64_t p = b; p < e; p++) {
                const int64_t lo = 2 * step * p;
                const int64_t mid = std::min(pieces, lo + step);
                const int64_t hi = std::min(pieces, lo + 2 * step);
                std::inplace_merge(dst + bound[lo], dst + bound[mid], dst + bound[hi],
                                   Before<T>);
            }
        });
    }
    RestoreRuns(dst, src, n);
    return CheckInterrupt(interp);
}

template <typename T>
void SortSlices(const Tensor *t, const AxisLayout &l, int kind, int k, void *out,
                int64_t sBegin, int64_t sEnd)
{
    const T *src = static_cast<const T *>(t->data);
    const int64_t n = l.ext, inner = l.inner;
    const int64_t m = kind == SORT_PARTITION ? (k >= 0 ? k : -int64_t(k)) : n;
    std::vector<T> vals;
    std::vector<Keyed<T>> keyed;
    if (kind == SORT_VALUES) {
        vals.resize(static_cast<size_t>(2 * n));
    } else {
        keyed.resize(static_cast<size_t>(n));
    }
    for (int64_t s = sBegin; s < sEnd; s++) {
        const int64_t base = l.Base(s);
        // Partition results are m long along the index.
        const int64_t outBase = (s / inner) * m * inner + s % inner;
        if (kind == SORT_VALUES) {
            T *v = vals.data(), *orig = v + n;
            for (int64_t j = 0; j < n; j++) {
                orig[j] = v[j] = src[base + j * inner];
            }
            SortValues(v, orig, n);
            T *dst = static_cast<T *>(out);
            for (int64_t j = 0; j < n; j++) {
                dst[base + j * inner] = v[j];
            }
            continue;
        }
        Keyed<T> *kv = keyed.data();
        for (int64_t j = 0; j < n; j++) {
            kv[j] = {src[base + j * inner], static_cast<int32_t>(j)};
        }
        if (kind == SORT_ARGS) {
            std::sort(kv, kv + n, KeyedBefore<T>);
            int32_t *dst = static_cast<int32_t *>(out);
            for (int64_t j = 0; j < n; j++) {
                dst[base + j * inner] = kv[j].pos;
            }
            continue;
        }
        // The first m, or the last m, of the stable order, themselves sorted.
        Keyed<T> *first = k >= 0 ? kv : kv + (n - m);
        if (m > 0 && m < n) {
            std::nth_element(kv, k >= 0 ? kv + (m - 1) : first, kv + n, KeyedBefore<T>);
        }
        std::sort(first, first + m, KeyedBefore<T>);
        T *dst = static_cast<T *>(out);
        for (int64_t j = 0; j < m; j++) {
            dst[outBase + j * inner] = first[j].v;
        }
    }
}

} // namespace

int CheckAlongIndex(Tcl_Interp *interp, const Tensor *t, int index)
{
    bool listed[TENSOR_MAX_ORDER] = {};
    return CheckIndexList(interp, t, 1, &index, listed);
}

int SortAlong(Tcl_Interp *interp, const Tensor *t, int index, int kind, int k,
              Tensor *result)
{
    if (CheckAlongIndex(interp, t, index) != TCL_OK) {
        return TCL_ERROR;
    }
    const AxisLayout l(t, index);
    if (kind == SORT_PARTITION && (k > l.ext || k < -l.ext)) {
        return RaiseError(interp, ErrCode("VALUE"), "partition: k (", k,
                          ") is outside the extent of index ", index, " (",
                          static_cast<int>(l.ext), ")");
    }
    result->type = kind == SORT_ARGS ? TENSOR_INT : t->type;
    result->order = t->order;
    memcpy(result->dims, t->dims, sizeof(result->dims));
    if (kind == SORT_PARTITION) {
        result->dims[index] = k >= 0 ? k : -k;
    }
    result->data = nullptr;
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tensor_NElements(result) == 0) {
        return TCL_OK;
    }
    // A sort costs about n log n visits of its n elements.
    int64_t perSlice = l.ext;
    for (int64_t e = l.ext; e > 1; e >>= 1) {
        perSlice += l.ext;
    }
    void *out = result->data;
    // A slice too long to leave to one worker while others idle.
    const int64_t pieces = std::min<int64_t>(ParallelThreads(), l.ext >> 16);
    const bool longSlice = kind == SORT_VALUES && l.Slices() == 1 && pieces > 1;
    const int status = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if (longSlice) {
            return SortLongSlice<T>(interp, static_cast<const T *>(t->data),
                                    static_cast<T *>(out), l.ext, pieces);
        }
        return RunPieces(interp, l.Slices(), perSlice, [&](int64_t b, int64_t e) {
            SortSlices<T>(t, l, kind, k, out, b, e);
        });
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
