// export.cc --
//
//	Export of a cross-section into a Tcl array variable, one array element
//	per tensor element, named by the element's shifted index.

#include "opsInt.h"

#include <cstdio>

namespace {

// Whether the element x is exported under the CompOpTab position opIndex.
bool Selected(int opIndex, double x, double y)
{
    if (opIndex == 0) {
        return true;
    }
    if (opIndex < 0 || opIndex > 6) {
        return false;
    }
    return DispatchCmp(compOpCodes[opIndex], [&](auto cmp) { return cmp(x, y); });
}

// The element name: index plus offset per index, joined by commas. The sum
// is taken in 64 bits so that a large offset cannot overflow.
Tcl_Obj *ElementName(int order, const int index[], const int offset[])
{
    char buf[256];
    int len = 0;
    for (int k = 0; k < order; k++) {
        len += snprintf(buf + len, sizeof(buf) - len, k == 0 ? "%1lld" : ",%1lld",
                        static_cast<long long>(index[k]) + offset[k]);
    }
    return Tcl_NewStringObj(buf, len);
}

// What the walk relies on: a trace that replaced the storage or changed
// the shape makes the rest of the walk meaningless and its reads unsafe.
struct Shape {
    int type;
    int order;
    int dims[TENSOR_MAX_ORDER];
    void *data;

    explicit Shape(const Tensor *t) : type(t->type), order(t->order), dims{}, data(t->data)
    {
        memcpy(dims, t->dims, order * sizeof(int));
    }
    bool Same(const Tensor *t) const
    {
        return t->type == type && t->order == order && t->data == data &&
               memcmp(t->dims, dims, order * sizeof(int)) == 0;
    }
};

} // namespace

/*
 * TensorPutIntoArray --
 *
 *	Sets arrayName(i0,i1,...) to each element of lo..hi that the selection
 *	(opIndex, value) takes, the names built from the absolute index plus
 *	offset.
 *
 * Side effects:
 *	Sets array elements and so runs their traces. A store Tcl refuses is
 *	skipped silently. A trace that deletes the tensor leaves the walk on the
 *	storage it started with, which is released afterwards; one that changes
 *	the tensor's storage or shape ends the walk.
 */
extern "C" void TensorPutIntoArray(Tcl_Interp *interp, Tensor *tensor,
                                   const int lo[], const int hi[],
                                   Tcl_Obj *arrayName, int opIndex, double value,
                                   const int offset[]) noexcept
{
    if (tensor->data == nullptr || SectionIsEmpty(tensor->order, lo, hi)) {
        return;
    }
    TclPreserved<Tensor> keep(tensor);
    const Shape start(tensor);
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        BoxCursor cursor(tensor, lo, hi);
        do {
            const T *elem = static_cast<const T *>(tensor->data) + cursor.offset();
            if (!Selected(opIndex, LoadAs<T>(*elem), value)) {
                continue;
            }
            Tcl_Obj *name = ElementName(start.order, cursor.index(), offset);
            Tcl_Obj *obj = ElemObj<T>(*elem);
            Tcl_IncrRefCount(name);
            Tcl_IncrRefCount(obj);
            Tcl_ObjSetVar2(interp, arrayName, name, obj, 0);
            Tcl_DecrRefCount(obj);
            Tcl_DecrRefCount(name);
            if (!start.Same(tensor)) {
                break;
            }
        } while (cursor.Next());
    });
}
