// compare.cc --
//
//	Elementwise comparisons of a cross-section with a number or with an
//	equally shaped cross-section of another tensor: either one truth value
//	for the whole section or a byte tensor of ones and zeros. Elements are
//	compared as doubles, so a NaN satisfies only "not equal".

#include "opsInt.h"

#include "../core/parallel.h"

namespace {

// The effective shapes of two sections; true when they pair. On a mismatch
// *at is the first differing effective index, or -1 when the orders differ.
struct ShapePair {
    int aOrder, aDims[TENSOR_MAX_ORDER];
    int bOrder, bDims[TENSOR_MAX_ORDER];
    int at;
};

bool SameShape(const Tensor *a, const int aLo[], const int aHi[],
               const Tensor *b, const int bLo[], const int bHi[], ShapePair *s)
{
    int index[TENSOR_MAX_ORDER];
    TensorSectionDims(a->order, aLo, aHi, &s->aOrder, s->aDims, index);
    TensorSectionDims(b->order, bLo, bHi, &s->bOrder, s->bDims, index);
    s->at = -1;
    if (s->aOrder != s->bOrder) {
        return false;
    }
    for (int i = 0; i < s->aOrder; i++) {
        if (s->aDims[i] != s->bDims[i]) {
            s->at = i;
            return false;
        }
    }
    return true;
}

// True when every element of a non-empty section satisfies Cmp against
// value; stops at the first that does not.
template <typename T, typename Cmp>
bool AllScalar(const Tensor *t, const int lo[], const int hi[], double value)
{
    const T *elem = static_cast<const T *>(t->data);
    BoxCursor c(t, lo, hi);
    do {
        if (!Cmp{}(LoadAs<T>(elem[c.offset()]), value)) {
            return false;
        }
    } while (c.Next());
    return true;
}

template <typename A, typename B, typename Cmp>
bool AllPairs(const Tensor *a, const int aLo[], const int aHi[],
              const Tensor *b, const int bLo[], const int bHi[])
{
    const A *x = static_cast<const A *>(a->data);
    const B *y = static_cast<const B *>(b->data);
    BoxCursor ac(a, aLo, aHi), bc(b, bLo, bHi);
    do {
        if (!Cmp{}(LoadAs<A>(x[ac.offset()]), LoadAs<B>(y[bc.offset()]))) {
            return false;
        }
    } while (ac.Next() && bc.Next());
    return true;
}

// Gives result the effective shape of a..aLo..aHi as a zero-filled byte
// tensor.
int AllocBoolResult(Tcl_Interp *interp, const Tensor *a, const int aLo[],
                    const int aHi[], Tensor *result)
{
    int index[TENSOR_MAX_ORDER];
    result->type = TENSOR_BYTE;
    result->data = nullptr;
    TensorSectionDims(a->order, aLo, aHi, &result->order, result->dims, index);
    return Tensor_AllocData(interp, result);
}

// Result elements per piece of a byte result built on the workers.
constexpr int64_t kBoolGrain = int64_t(1) << 16;

} // namespace

/*
 * TensorCmpScalar --
 *
 *	Tests whether every element x of the cross-section satisfies x op value.
 *
 * Results:
 *	Always TCL_OK; the interpreter result is a boolean, 1 also for an empty
 *	section or a tensor without storage.
 */
extern "C" int TensorCmpScalar(Tcl_Interp *interp, Tensor *tensor,
                               const int lo[], const int hi[], int op,
                               double value) noexcept
{
    bool all = true;
    if (tensor->data != nullptr && !SectionIsEmpty(tensor->order, lo, hi)) {
        all = DispatchType(tensor->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            return DispatchCmp(op, [&](auto cmp) {
                return AllScalar<T, decltype(cmp)>(tensor, lo, hi, value);
            });
        });
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(all));
    return TCL_OK;
}

/*
 * TensorCmpTensor --
 *
 *	Tests whether every pair of elements at the same row-major position of
 *	two equally shaped cross-sections satisfies a-element op b-element.
 *
 * Results:
 *	TCL_OK with a boolean result, or TCL_ERROR when the effective shapes
 *	differ.
 */
extern "C" int TensorCmpTensor(Tcl_Interp *interp, Tensor *a, const int aLo[],
                               const int aHi[], int op, Tensor *b,
                               const int bLo[], const int bHi[]) noexcept
{
    ShapePair s;
    if (!SameShape(a, aLo, aHi, b, bLo, bHi, &s)) {
        if (s.at < 0) {
            return RaiseError(interp, ErrCode("SHAPE"), "tensor section order (", s.aOrder,
                              ") does not match order of tensor being compared "
                              "to (", s.bOrder, ")");
        }
        return RaiseError(interp, ErrCode("SHAPE", s.at), "dimension of index ", s.at,
                          " of tensor section (=", s.aDims[s.at],
                          " ) is not equal to corresponding dimension of tensor "
                          "section being compared to (=", s.bDims[s.at], ")");
    }
    bool all = true;
    if (a->data != nullptr && b->data != nullptr &&
        !SectionIsEmpty(a->order, aLo, aHi)) {
        all = DispatchTypes(a->type, b->type, [&](auto ta, auto tb) {
            using A = typename decltype(ta)::type;
            using B = typename decltype(tb)::type;
            return DispatchCmp(op, [&](auto cmp) {
                return AllPairs<A, B, decltype(cmp)>(a, aLo, aHi, b, bLo, bHi);
            });
        });
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(all));
    return TCL_OK;
}

/*
 * TensorBoolScalar --
 *
 *	Builds into result a byte tensor of the section's effective shape that
 *	holds 1 where element op value holds and 0 elsewhere.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the storage cannot be had.
 *
 * Side effects:
 *	result (passed without storage) owns new storage afterwards.
 */
extern "C" int TensorBoolScalar(Tcl_Interp *interp, Tensor *tensor,
                                const int lo[], const int hi[], char op,
                                double value, Tensor *result) noexcept
{
    if (AllocBoolResult(interp, tensor, lo, hi, result) != TCL_OK) {
        return TCL_ERROR;
    }
    if (result->data == nullptr || tensor->data == nullptr) {
        return TCL_OK;
    }
    uint8_t *out = static_cast<uint8_t *>(result->data);
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        DispatchCmp(op, [&](auto cmp) {
            using Cmp = decltype(cmp);
            const T *elem = static_cast<const T *>(tensor->data);
            // Each result element on its own: the same bytes for every
            // split.
            ParallelFor(Tensor_NElements(result), kBoolGrain, [&](int64_t b, int64_t e) {
                BoxCursor c(tensor, lo, hi, b);
                for (int64_t k = b; k < e; k++, c.Next()) {
                    out[k] = Cmp{}(LoadAs<T>(elem[c.offset()]), value) ? 1 : 0;
                }
            });
        });
    });
    return TCL_OK;
}

/*
 * TensorBoolTensor --
 *
 *	The same for the pairs a-element op b-element of two equally shaped
 *	cross-sections; the result has a's effective shape.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the shapes differ or storage cannot be had;
 *	result then holds no storage.
 */
extern "C" int TensorBoolTensor(Tcl_Interp *interp, Tensor *a, const int aLo[],
                                const int aHi[], Tensor *b, const int bLo[],
                                const int bHi[], char op, Tensor *result) noexcept
{
    ShapePair s;
    if (!SameShape(a, aLo, aHi, b, bLo, bHi, &s)) {
        return RaiseError(interp, ErrCode("SHAPE"),
                        "Tensors in \"boolean\" comparison must be the same size");
    }
    if (AllocBoolResult(interp, a, aLo, aHi, result) != TCL_OK) {
        return TCL_ERROR;
    }
    if (result->data == nullptr || a->data == nullptr || b->data == nullptr) {
        return TCL_OK;
    }
    uint8_t *out = static_cast<uint8_t *>(result->data);
    DispatchTypes(a->type, b->type, [&](auto ta, auto tb) {
        using A = typename decltype(ta)::type;
        using B = typename decltype(tb)::type;
        DispatchCmp(op, [&](auto cmp) {
            using Cmp = decltype(cmp);
            const A *x = static_cast<const A *>(a->data);
            const B *y = static_cast<const B *>(b->data);
            ParallelFor(Tensor_NElements(result), kBoolGrain, [&](int64_t p, int64_t e) {
                BoxCursor ac(a, aLo, aHi, p), bc(b, bLo, bHi, p);
                for (int64_t k = p; k < e; k++, ac.Next(), bc.Next()) {
                    out[k] = Cmp{}(LoadAs<A>(x[ac.offset()]), LoadAs<B>(y[bc.offset()])) ? 1 : 0;
                }
            });
        });
    });
    return TCL_OK;
}
