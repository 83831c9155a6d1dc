// section.cc --
//
//	Cross-sections: their Tcl syntax, their effective shape, and the copy
//	of one cross-section into another with element conversion.

#include "runs.h"
#include "storage.h"
#include "parallel.h"

#include <algorithm>

namespace {

// Reads one end of an item: an integer, "end" (the last index) or
// "end-N"/"end+N". *fromEnd tells which, for the message of an end before
// the start.
int GetSectionEnd(Tcl_Interp *interp, Tcl_Obj *word, int extent, int *value, bool *fromEnd)
{
    const char *s = Tcl_GetString(word);
    *fromEnd = strncmp(s, "end", 3) == 0;
    if (*fromEnd) {
        int n = 0;
        if (s[3] == '\0' || ((s[3] == '-' || s[3] == '+') && s[4] != '\0' && s[4] != '-' &&
                             s[4] != '+' && Tcl_GetInt(nullptr, s + 4, &n) == TCL_OK)) {
            const int64_t v = int64_t(extent) - 1 + (s[3] == '-' ? -int64_t(n) : n);
            *value = v > INT_MAX ? INT_MAX : static_cast<int>(v);
            return TCL_OK;
        }
    }
    // Anything else is an integer, or Tcl's own message for the word.
    return Tcl_GetIntFromObj(interp, word, value);
}

int CheckSectionEnd(Tcl_Interp *interp, Tcl_Obj *word, int k, int value, bool fromEnd,
                    int extent, const char *which)
{
    if (value >= 0 && value < extent) {
        return TCL_OK;
    }
    if (fromEnd && value < 0) {
        return RaiseError(interp, ErrCode("SHAPE", k), "\"", word, "\" is before the start "
                          "of index ", k, " in tensor cross-section");
    }
    return RaiseError(interp, ErrCode("SHAPE", k), which, " index ", k,
                      " in tensor cross-section is out of range");
}

} // namespace

/*
 * GetSteppedSection --
 *
 *	Parses a cross-section word against tensor: one item per index, "*",
 *	an index, {lo hi} or {lo hi step}, where an index may also be "end" or
 *	"end-N". lo[k] is the first index visited and hi[k] the last one, so
 *	a negative step leaves hi[k] below lo[k]. A caller that cannot walk
 *	steps passes step NULL, and then a step other than 1 is refused.
 *
 * Results:
 *	TCL_OK with lo, hi (and step) set, or TCL_ERROR with a message.
 */
int GetSteppedSection(Tcl_Interp *interp, Tcl_Obj *section, const Tensor *tensor,
                      int lo[], int hi[], int step[])
{
    Tcl_Size nItems;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, section, &nItems, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (nItems != tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"),
                        "order of cross-section does not match order of tensor");
    }
    for (int k = 0; k < nItems; k++) {
        const int extent = tensor->dims[k];
        int by = 1;
        if (strcmp(Tcl_GetString(items[k]), "*") == 0) {
            lo[k] = 0;
            hi[k] = extent - 1;
            if (step != nullptr) {
                step[k] = 1;
            }
            continue;
        }
        Tcl_Size nEnds;
        Tcl_Obj **ends;
        if (Tcl_ListObjGetElements(interp, items[k], &nEnds, &ends) != TCL_OK) {
            return TCL_ERROR;
        }
        if (nEnds < 1 || nEnds > 3) {
            return RaiseError(interp, ErrCode("SHAPE"), "each item in a tensor cross-section must "
                              "have one, two or three elements");
        }
        bool fromEnd;
        if (GetSectionEnd(interp, ends[0], extent, &lo[k], &fromEnd) != TCL_OK ||
            CheckSectionEnd(interp, ends[0], k, lo[k], fromEnd, extent, "low") != TCL_OK) {
            return TCL_ERROR;
        }
        hi[k] = lo[k];
        if (nEnds == 3) {
            if (Tcl_GetIntFromObj(interp, ends[2], &by) != TCL_OK) {
                return TCL_ERROR;
            }
            if (by == 0) {
                return RaiseError(interp, ErrCode("SHAPE", k), "step of index ", k,
                                  " in tensor cross-section must not be 0");
            }
            if (by != 1 && step == nullptr) {
                return RaiseError(interp, ErrCode("SHAPE", k), "step of index ", k,
                                  " in tensor cross-section must be 1 here");
            }
        }
        if (nEnds >= 2) {
            if (GetSectionEnd(interp, ends[1], extent, &hi[k], &fromEnd) != TCL_OK ||
                CheckSectionEnd(interp, ends[1], k, hi[k], fromEnd, extent, "high") != TCL_OK) {
                return TCL_ERROR;
            }
            if (by > 0 && hi[k] < lo[k]) {
                return RaiseError(interp, ErrCode("SHAPE", k), "for index ", k, " of tensor "
                                  "cross-section, high index is less than low index");
            }
            if (by < 0 && hi[k] > lo[k]) {
                return RaiseError(interp, ErrCode("SHAPE", k), "for index ", k, " of tensor "
                                  "cross-section, high index is greater than low index "
                                  "with a negative step");
            }
            // The last index the step reaches.
            hi[k] = lo[k] + (hi[k] - lo[k]) / by * by;
        }
        if (step != nullptr) {
            step[k] = by;
        }
    }
    return TCL_OK;
}

/*
 * TensorGetSectionIndex --
 *
 *	The cross-section parser for callers that take a box as lo and hi
 *	alone: steps other than 1 are refused.
 */
extern "C" int TensorGetSectionIndex(Tcl_Interp *interp, Tcl_Obj *section,
                                     const Tensor *tensor, int lo[], int hi[]) noexcept
{
    return GetSteppedSection(interp, section, tensor, lo, hi, nullptr);
}

bool IsStepped(int order, const int step[])
{
    for (int k = 0; k < order; k++) {
        if (step[k] != 1) {
            return true;
        }
    }
    return false;
}

namespace {

// Elements of a stepped box copied between two polls of the interpreter,
// and the least share of one worker thread.
constexpr int64_t kSteppedPollChunk = int64_t(1) << 20;
constexpr int64_t kSteppedGrain = int64_t(1) << 15;

// Calls fn(offset, g) for the elements g = begin .. end-1 of the stepped
// box of t, counted in row-major order of the box, with offset the
// element's place in t; counts[k] is the number of values index k visits.
template <typename Fn>
void WalkStepped(const Tensor *t, const int lo[], const int step[], const int counts[],
                 int64_t begin, int64_t end, Fn &&fn)
{
    const int n = t->order;
    ptrdiff_t stride[TENSOR_MAX_ORDER];
    ptrdiff_t s = 1;
    for (int k = n - 1; k >= 0; k--) {
        stride[k] = s;
        s *= t->dims[k];
    }
    // The box index of element begin, and its offset.
    int idx[TENSOR_MAX_ORDER] = {0};
    int64_t rest = begin;
    for (int k = n - 1; k >= 0; k--) {
        idx[k] = static_cast<int>(rest % counts[k]);
        rest /= counts[k];
    }
    ptrdiff_t off = 0;
    for (int k = 0; k < n; k++) {
        off += (ptrdiff_t(lo[k]) + ptrdiff_t(idx[k]) * step[k]) * stride[k];
    }
    for (int64_t g = begin; g < end; g++) {
        fn(off, g);
        for (int k = n - 1; k >= 0; k--) {
            if (++idx[k] < counts[k]) {
                off += step[k] * stride[k];
                break;
            }
            off -= ptrdiff_t(idx[k] - 1) * step[k] * stride[k];
            idx[k] = 0;
        }
    }
}

void SteppedCounts(const Tensor *t, const int lo[], const int hi[], const int step[],
                   int counts[])
{
    for (int k = 0; k < t->order; k++) {
        counts[k] = (hi[k] - lo[k]) / step[k] + 1;
    }
}

// Calls fn(word) with a value of the unsigned integer type of an element's
// width, so that elements move as whole words whatever their type.
template <typename Fn>
void DispatchWidth(size_t size, Fn &&fn)
{
    switch (size) {
    case 1: fn(uint8_t{}); break;
    case 2: fn(uint16_t{}); break;
    case 4: fn(uint32_t{}); break;
    default: fn(uint64_t{}); break;
    }
}

// Copies the stepped box of t to or from a gathered block of its elements,
// over the worker threads, polling interp between chunks when it is not
// NULL. Every element is one copy of its own, so the result does not
// depend on the split.
int CopyStepped(Tcl_Interp *interp, const Tensor *t, const int lo[], const int step[],
                const int counts[], char *tData, char *gathered, bool toGathered)
{
    int64_t total = 1;
    for (int k = 0; k < t->order; k++) {
        total *= counts[k];
    }
    int code = TCL_OK;
    DispatchWidth(static_cast<size_t>(tensorElemSize[t->type]), [&](auto tag) {
        using U = decltype(tag);
        U *e = reinterpret_cast<U *>(tData);
        U *g = reinterpret_cast<U *>(gathered);
        for (int64_t b = 0; b < total && code == TCL_OK; b += kSteppedPollChunk) {
            const int64_t end = std::min(total, b + kSteppedPollChunk);
            ParallelFor(end - b, kSteppedGrain, [&](int64_t from, int64_t to) {
                if (toGathered) {
                    WalkStepped(t, lo, step, counts, b + from, b + to,
                                [&](ptrdiff_t off, int64_t i) { g[i] = e[off]; });
                } else {
                    WalkStepped(t, lo, step, counts, b + from, b + to,
                                [&](ptrdiff_t off, int64_t i) { e[off] = g[i]; });
                }
            });
            if (interp != nullptr) {
                code = CheckInterrupt(interp);
            }
        }
    });
    return code;
}

} // namespace

int GatherSection(Tcl_Interp *interp, Tensor *copy, const Tensor *src, const int lo[],
                  const int hi[], const int step[], bool keepOrder)
{
    int counts[TENSOR_MAX_ORDER];
    SteppedCounts(src, lo, hi, step, counts);
    copy->type = src->type;
    copy->order = 0;
    for (int k = 0; k < src->order; k++) {
        if (keepOrder || counts[k] != 1) {
            copy->dims[copy->order++] = counts[k];
        }
    }
    if (Tensor_AllocData(interp, copy) != TCL_OK) {
        return TCL_ERROR;
    }
    if (copy->data == nullptr) {
        return TCL_OK;
    }
    // A long gather stops on `interp cancel` and the limits; the copy is
    // the caller's temporary, so nothing it promised to keep has changed.
    return CopyStepped(interp, src, lo, step, counts,
                       static_cast<char *>(const_cast<void *>(src->data)),
                       static_cast<char *>(copy->data), true);
}

void ScatterSection(const Tensor *copy, Tensor *dst, const int lo[], const int hi[],
                    const int step[])
{
    if (copy->data == nullptr || dst->data == nullptr) {
        return;
    }
    int counts[TENSOR_MAX_ORDER];
    SteppedCounts(dst, lo, hi, step, counts);
    // Not polled: once the operation has succeeded its result goes back
    // whole. Distinct box elements are distinct tensor elements, so the
    // threads never write one element twice.
    CopyStepped(nullptr, dst, lo, step, counts, static_cast<char *>(dst->data),
                static_cast<char *>(copy->data), false);
}

/*
 * TensorSectionDims --
 *
 *	The effective shape of the box lo..hi: its order, extents, and for
 *	each effective index the tensor index it comes from. An empty box
 *	gives order 1, extent 0.
 */
extern "C" void TensorSectionDims(int order, const int lo[], const int hi[],
                                  int *secOrder, int secDims[], int secIndex[]) noexcept
{
    int c = 0;
    for (int k = 0; k < order; k++) {
        if (hi[k] < lo[k]) {
            *secOrder = 1;
            secDims[0] = 0;
            secIndex[0] = 0;
            return;
        }
        if (hi[k] > lo[k]) {
            secIndex[c] = k;
            secDims[c] = hi[k] - lo[k] + 1;
            c++;
        }
    }
    *secOrder = c;
}

int CheckSameSectionShape(Tcl_Interp *interp, const Tensor *dst, const int dstLo[],
                          const int dstHi[], const Tensor *src, const int srcLo[],
                          const int srcHi[], bool *nothing)
{
    int dOrder, dDims[TENSOR_MAX_ORDER], dIdx[TENSOR_MAX_ORDER];
    int sOrder, sDims[TENSOR_MAX_ORDER], sIdx[TENSOR_MAX_ORDER];
    TensorSectionDims(dst->order, dstLo, dstHi, &dOrder, dDims, dIdx);
    TensorSectionDims(src->order, srcLo, srcHi, &sOrder, sDims, sIdx);
    if (dOrder != sOrder) {
        return RaiseError(interp, ErrCode("SHAPE"), "destination section order (", dOrder,
                          ") does not match source section order (", sOrder, ")");
    }
    bool empty = false;
    for (int j = 0; j < dOrder; j++) {
        if (dDims[j] != sDims[j]) {
            if (interp != nullptr) {
                Tcl_ResetResult(interp);
            }
            return RaiseError(interp, ErrCode("SHAPE", j), "dimension of index ", j,
                              " of destination tensor section (=", dDims[j],
                              ") is not equal to corresponding dimension of "
                              "source tensor section (=", sDims[j], ")");
        }
        if (dDims[j] == 0) {
            empty = true;
        }
    }
    *nothing = empty || dst->data == nullptr || src->data == nullptr;
    return TCL_OK;
}

// Elements per piece of a long contiguous run copied across threads.
static const int64_t kCopyGrain = int64_t(1) << 16;

/*
 * TensorCopySection --
 *
 *	Copies src's cross-section srcLo..srcHi into dst's dstLo..dstHi,
 *	converting through double.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR before anything is written when the effective
 *	shapes differ.
 */
extern "C" int TensorCopySection(Tcl_Interp *interp, Tensor *dst,
                                 const int dstLo[], const int dstHi[],
                                 const Tensor *src, const int srcLo[],
                                 const int srcHi[]) noexcept
{
    bool nothing;
    if (CheckSameSectionShape(interp, dst, dstLo, dstHi, src, srcLo, srcHi, &nothing) != TCL_OK) {
        return TCL_ERROR;
    }
    if (nothing) {
        return TCL_OK;
    }
    // Element by element in row-major order with no intermediate buffer, so
    // overlapping sections of one tensor see elements already written. Two
    // distinct storages are copied run by run, which gives the same elements.
    bool overlap = SameStorage(dst, src);
    DispatchTypes(dst->type, src->type, [&](auto td, auto ts) {
        using D = typename decltype(td)::type;
        using S = typename decltype(ts)::type;
        D *d = static_cast<D *>(dst->data);
        const S *s = static_cast<const S *>(src->data);
        if (overlap) {
            BoxCursor dc(dst, dstLo, dstHi), sc(src, srcLo, srcHi);
            do {
                d[dc.offset()] = StoreAs<D>(LoadAs<S>(s[sc.offset()]));
            } while (sc.Next() && dc.Next());
            return;
        }
        RunLayout layout;
        const Tensor *tensors[2] = {dst, src};
        const int *los[2] = {dstLo, srcLo};
        const int *his[2] = {dstHi, srcHi};
        MakeRunLayout(&layout, 2, tensors, los, his);
        auto copyRun = [&](ptrdiff_t od, ptrdiff_t os, ptrdiff_t len, ptrdiff_t sd,
                           ptrdiff_t ss) {
            D *dp = d + od;
            const S *sp = s + os;
            if (sd == 1 && ss == 1) {
                if constexpr (std::is_same_v<D, S>) {
                    memcpy(dp, sp, static_cast<size_t>(len) * sizeof(D));
                } else {
                    for (ptrdiff_t i = 0; i < len; i++) {
                        dp[i] = StoreAs<D>(LoadAs<S>(sp[i]));
                    }
                }
            } else {
                for (ptrdiff_t i = 0; i < len; i++) {
                    dp[i * sd] = StoreAs<D>(LoadAs<S>(sp[i * ss]));
                }
            }
        };
        // Every element is converted on its own, so the work is shared out
        // over the worker threads.
        ForEachRunParallel(layout, copyRun, kCopyGrain);
    });
    return TCL_OK;
}

int CopySectionOut(Tcl_Interp *interp, Tensor *copy, const Tensor *src, const int lo[],
                   const int hi[], bool keepOrder)
{
    // The type must be set before allocation, since the storage size depends on it.
    copy->type = src->type;
    if (keepOrder) {
        copy->order = src->order;
        for (int i = 0; i < src->order; i++) {
            // Bounds lo {0, 2, 1} and hi {3, 2, 5} give dims {4, 1, 5} here, against {4, 5} in the
            // other branch.
            copy->dims[i] = hi[i] < lo[i] ? 0 : hi[i] - lo[i] + 1;
        }
    } else {
        int index[TENSOR_MAX_ORDER];
        TensorSectionDims(src->order, lo, hi, &copy->order, copy->dims, index);
    }
    if (Tensor_AllocData(interp, copy) != TCL_OK) {
        return TCL_ERROR;
    }
    int copyLo[TENSOR_MAX_ORDER], copyHi[TENSOR_MAX_ORDER];
    // The whole of copy has the same effective shape as lo..hi in either form, because extents of
    // 1 are dropped from both sides before they are compared.
    WholeSection(copy, copyLo, copyHi);
    return TensorCopySection(interp, copy, copyLo, copyHi, src, lo, hi);
}
