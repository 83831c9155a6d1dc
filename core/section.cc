// section.cc --
//
//	Cross-sections: their Tcl syntax, their effective shape, and the copy
//	of one cross-section into another with element conversion.

#include "fastpath.h"
#include "parallel.h"

extern "C" int TensorGetSectionIndex(Tcl_Interp *interp, Tcl_Obj *section,
                                     const Tensor *tensor, int lo[], int hi[])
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
        if (strcmp(Tcl_GetString(items[k]), "*") == 0) {
            lo[k] = 0;
            hi[k] = tensor->dims[k] - 1;
            continue;
        }
        Tcl_Size nEnds;
        Tcl_Obj **ends;
        if (Tcl_ListObjGetElements(interp, items[k], &nEnds, &ends) != TCL_OK) {
            return TCL_ERROR;
        }
        if (nEnds < 1 || nEnds > 2) {
            return RaiseError(interp, ErrCode("SHAPE"), "each item in a tensor cross-section must "
                              "have one or two elements");
        }
        if (Tcl_GetIntFromObj(interp, ends[0], &lo[k]) != TCL_OK) {
            return TCL_ERROR;
        }
        if (lo[k] < 0 || lo[k] >= tensor->dims[k]) {
            return RaiseError(interp, ErrCode("SHAPE", k), "low index ", k,
                              " in tensor cross-section is out of range");
        }
        hi[k] = lo[k];
        if (nEnds == 2) {
            if (Tcl_GetIntFromObj(interp, ends[1], &hi[k]) != TCL_OK) {
                return TCL_ERROR;
            }
            if (hi[k] < 0 || hi[k] >= tensor->dims[k]) {
                return RaiseError(interp, ErrCode("SHAPE", k), "high index ", k,
                                  " in tensor cross-section is out of range");
            }
            if (hi[k] < lo[k]) {
                return RaiseError(interp, ErrCode("SHAPE", k), "for index ", k, " of tensor "
                                  "cross-section, high index is less than low index");
            }
        }
    }
    return TCL_OK;
}

extern "C" void TensorSectionDims(int order, const int lo[], const int hi[],
                                  int *secOrder, int secDims[], int secIndex[])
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

int CheckSameSectionShape(Tcl_Interp *interp, int dstOrder, const int dstLo[],
                          const int dstHi[], int srcOrder, const int srcLo[],
                          const int srcHi[], bool *empty)
{
    int dOrder, dDims[TENSOR_MAX_ORDER], dIdx[TENSOR_MAX_ORDER];
    int sOrder, sDims[TENSOR_MAX_ORDER], sIdx[TENSOR_MAX_ORDER];
    TensorSectionDims(dstOrder, dstLo, dstHi, &dOrder, dDims, dIdx);
    TensorSectionDims(srcOrder, srcLo, srcHi, &sOrder, sDims, sIdx);
    if (dOrder != sOrder) {
        return RaiseError(interp, ErrCode("SHAPE"), "destination section order (", dOrder,
                          ") does not match source section order (", sOrder, ")");
    }
    *empty = false;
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
            *empty = true;
        }
    }
    return TCL_OK;
}

// Elements per piece of a long contiguous run copied across threads.
static const int64_t kCopyGrain = int64_t(1) << 16;

extern "C" int TensorCopySection(Tcl_Interp *interp, Tensor *dst,
                                 const int dstLo[], const int dstHi[],
                                 const Tensor *src, const int srcLo[],
                                 const int srcHi[])
{
    bool empty;
    if (CheckSameSectionShape(interp, dst->order, dstLo, dstHi, src->order,
                              srcLo, srcHi, &empty) != TCL_OK) {
        return TCL_ERROR;
    }
    if (dst->data == nullptr || src->data == nullptr || empty) {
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
    copy->type = src->type;
    if (keepOrder) {
        copy->order = src->order;
        for (int i = 0; i < src->order; i++) {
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
    WholeSection(copy, copyLo, copyHi);
    return TensorCopySection(interp, copy, copyLo, copyHi, src, lo, hi);
}
