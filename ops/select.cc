// select.cc --
//
//	Selection by value: the indices of the elements of a cross-section that
//	satisfy a comparison, and the extremes of a cross-section.

#include "opsInt.h"

#include <cstdio>

namespace {

void AppendNumber(Tcl_DString *list, int n)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%1d", n);
    Tcl_DStringAppendElement(list, buf);
}

// Appends one matching element: the chosen index components as a sublist,
// a single component as a plain element, no component as nothing.
void AppendIndex(Tcl_DString *list, const int index[], const int components[],
                 int nComponents)
{
    if (nComponents == 1) {
        AppendNumber(list, index[components[0]]);
        return;
    }
    if (nComponents < 1) {
        return;
    }
    Tcl_DStringStartSublist(list);
    for (int c = 0; c < nComponents; c++) {
        AppendNumber(list, index[components[c]]);
    }
    Tcl_DStringEndSublist(list);
}

// Sets the result to two sublists of n numbers each, sublists even for one
// number or none.
void SetResultToTwoIndices(Tcl_Interp *interp, const int first[],
                           const int second[], int n)
{
    Tcl_DString list;
    Tcl_DStringInit(&list);
    for (const int *index : {first, second}) {
        Tcl_DStringStartSublist(&list);
        for (int k = 0; k < n; k++) {
            AppendNumber(&list, index[k]);
        }
        Tcl_DStringEndSublist(&list);
    }
    Tcl_DStringResult(interp, &list);
}

int CheckComponents(Tcl_Interp *interp, int order, const int components[],
                    int nComponents)
{
    for (int c = 0; c < nComponents; c++) {
        if (components[c] < 0 || components[c] >= order) {
            return RaiseError(interp, ErrCode("SHAPE"),
                              "tensor index component number out of range");
        }
    }
    return TCL_OK;
}

// Elements compared between two polls of `interp cancel` and the limits.
constexpr int64_t kListPollUnits = int64_t(1) << 16;

/*
 * ListIndices --
 *
 *	The walk of a listindices command: walk(visit) calls visit(match,
 *	index) for each element in row-major order and stops once visit
 *	returns false, which it does when the interpreter was interrupted.
 *
 * Results:
 *	TCL_OK with the indices of the matches listed as the result, or
 *	TCL_ERROR with the components' error or, from an interrupted walk,
 *	nothing but Tcl's.
 */
template <typename Walk>
int ListIndices(Tcl_Interp *interp, int order, const int components[], int nComponents,
                Walk &&walk)
{
    if (CheckComponents(interp, order, components, nComponents) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_DString list;
    Tcl_DStringInit(&list);
    InterruptPoll poll(interp, kListPollUnits);
    auto visit = [&](bool match, const int index[]) {
        if (match) {
            AppendIndex(&list, index, components, nComponents);
        }
        return poll.Tick() == TCL_OK;
    };
    if (!walk(visit)) {
        Tcl_DStringFree(&list);
        return TCL_ERROR;
    }
    Tcl_DStringResult(interp, &list);
    return TCL_OK;
}

void SetEmptyResult(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewObj());
}

} // namespace

/*
 * TensorListIndicesScalar --
 *
 *	Lists the absolute indices (the chosen components of each) of the
 *	elements of lo..hi that satisfy element op value, in row-major order.
 *
 * Results:
 *	TCL_OK with the list as the result, or TCL_ERROR when a component is
 *	not an index position of the tensor, or with Tcl's error when the
 *	interpreter was cancelled or reached a limit meanwhile.
 */
extern "C" int TensorListIndicesScalar(Tcl_Interp *interp, Tensor *tensor,
                                       const int lo[], const int hi[],
                                       const int components[], int nComponents,
                                       double value, int op) noexcept
{
    if (tensor->data == nullptr || SectionIsEmpty(tensor->order, lo, hi)) {
        SetEmptyResult(interp);
        return TCL_OK;
    }
    return ListIndices(interp, tensor->order, components, nComponents, [&](auto &visit) {
        bool going = true;
        DispatchCmp(op, [&](auto cmp) {
            DispatchType(tensor->type, [&](auto tag) {
                using T = typename decltype(tag)::type;
                const T *elem = static_cast<const T *>(tensor->data);
                BoxCursor cursor(tensor, lo, hi);
                do {
                    going = visit(cmp(LoadAs<T>(elem[cursor.offset()]), value),
                                  cursor.index());
                } while (going && cursor.Next());
            });
        });
        return going;
    });
}

/*
 * TensorListIndicesTensor --
 *
 *	The same for the pairs of two equally shaped cross-sections walked in
 *	step: the indices listed are those of a, whose element is the left
 *	operand.
 *
 * Results:
 *	TCL_OK with the list, or TCL_ERROR when the effective shapes differ or
 *	a component is out of range, or on cancellation as above.
 */
extern "C" int TensorListIndicesTensor(Tcl_Interp *interp, Tensor *a,
                                       const int aLo[], const int aHi[],
                                       const int components[], int nComponents,
                                       int op, Tensor *b, const int bLo[],
                                       const int bHi[]) noexcept
{
    int aOrder, aDims[TENSOR_MAX_ORDER], aIdx[TENSOR_MAX_ORDER];
    int bOrder, bDims[TENSOR_MAX_ORDER], bIdx[TENSOR_MAX_ORDER];
    TensorSectionDims(a->order, aLo, aHi, &aOrder, aDims, aIdx);
    TensorSectionDims(b->order, bLo, bHi, &bOrder, bDims, bIdx);
    if (aOrder != bOrder) {
        return RaiseError(interp, ErrCode("SHAPE"), "tensor section order (", aOrder,
                          ") does not match order of tensor being compared to (",
                          bOrder, ")");
    }
    for (int j = 0; j < aOrder; j++) {
        if (aDims[j] != bDims[j]) {
            return RaiseError(interp, ErrCode("SHAPE", j), "dimension of index ", j,
                              ") of tensor section (=", aDims[j],
                              ") is not equal to corresponding dimension of "
                              "tensor section being compared to (=", bDims[j], ")");
        }
    }
    if (a->data == nullptr || b->data == nullptr ||
        SectionIsEmpty(a->order, aLo, aHi)) {
        SetEmptyResult(interp);
        return TCL_OK;
    }
    return ListIndices(interp, a->order, components, nComponents, [&](auto &visit) {
        bool going = true;
        DispatchCmp(op, [&](auto cmp) {
            DispatchTypes(a->type, b->type, [&](auto ta, auto tb) {
                using A = typename decltype(ta)::type;
                using B = typename decltype(tb)::type;
                const A *aElem = static_cast<const A *>(a->data);
                const B *bElem = static_cast<const B *>(b->data);
                BoxCursor ac(a, aLo, aHi), bc(b, bLo, bHi);
                do {
                    going = visit(cmp(LoadAs<A>(aElem[ac.offset()]),
                                      LoadAs<B>(bElem[bc.offset()])),
                                  ac.index());
                } while (going && bc.Next() && ac.Next());
            });
        });
        return going;
    });
}

/*
 * TensorMinMax --
 *
 *	Finds the minimum and maximum of lo..hi; among equal extremes the first
 *	in row-major order wins, and a NaN never replaces one.
 *
 * Results:
 *	Always TCL_OK. The result is the list of the two values as doubles, or
 *	with withIndices two sublists of their absolute indices. An empty
 *	cross-section gives 1.0 0.0, or two sublists of -1 entries.
 */
extern "C" int TensorMinMax(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                            const int hi[], int withIndices) noexcept
{
    const int order = tensor->order;
    int minIndex[TENSOR_MAX_ORDER], maxIndex[TENSOR_MAX_ORDER];
    double minValue = 1.0, maxValue = 0.0;
    if (tensor->data == nullptr || SectionIsEmpty(order, lo, hi)) {
        for (int k = 0; k < order; k++) {
            minIndex[k] = maxIndex[k] = -1;
        }
    } else {
        DispatchType(tensor->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *elem = static_cast<const T *>(tensor->data);
            BoxCursor cursor(tensor, lo, hi);
            minValue = maxValue = LoadAs<T>(elem[cursor.offset()]);
            memcpy(minIndex, lo, order * sizeof(int));
            memcpy(maxIndex, lo, order * sizeof(int));
            while (cursor.Next()) {
                double v = LoadAs<T>(elem[cursor.offset()]);
                if (v > maxValue) {
                    maxValue = v;
                    memcpy(maxIndex, cursor.index(), order * sizeof(int));
                }
                if (v < minValue) {
                    minValue = v;
                    memcpy(minIndex, cursor.index(), order * sizeof(int));
                }
            }
        });
    }
    if (withIndices) {
        SetResultToTwoIndices(interp, minIndex, maxIndex, order);
        return TCL_OK;
    }
    Tcl_Obj *pair[2] = {ElemObj(minValue), ElemObj(maxValue)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}
