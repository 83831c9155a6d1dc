// list.cc --
//
//	Conversion between tensors and nested Tcl lists, and the parsing of
//	size vectors.

#include "tensorInt.h"

#include <cstdio>
#include <cstdlib>

/*
 * TensorGetDims --
 *
 *	Reads a shape: a list of at most TENSOR_MAX_ORDER extents, none
 *	negative.
 *
 * Results:
 *	TCL_OK with *order and dims set, or TCL_ERROR with a message.
 */
extern "C" int TensorGetDims(Tcl_Interp *interp, Tcl_Obj *sizeList,
                             int *order, int dims[TENSOR_MAX_ORDER]) noexcept
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, sizeList, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    *order = n;
    if (n > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "too many tensor indices");
    }
    for (int i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &dims[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        if (dims[i] < 0) {
            return RaiseError(interp, ErrCode("SHAPE"), "negative tensor indices not allowed");
        }
    }
    return TCL_OK;
}

int GetValueFromObj(Tcl_Interp *interp, Tcl_Obj *obj, double *value)
{
    if (Tcl_GetDoubleFromObj(nullptr, obj, value) == TCL_OK) {
        return TCL_OK;
    }
    // Tcl's parser leaves a NaN it has read as the object's double.
    static const Tcl_ObjType *const doubleType = Tcl_GetObjType("double");
    if (doubleType != nullptr && obj->typePtr == doubleType &&
        std::isnan(obj->internalRep.doubleValue)) {
        *value = obj->internalRep.doubleValue;
        return TCL_OK;
    }
    return Tcl_GetDoubleFromObj(interp, obj, value);
}

int GetValueFromString(Tcl_Interp *interp, const char *text, double *value)
{
    if (Tcl_GetDouble(nullptr, text, value) == TCL_OK) {
        return TCL_OK;
    }
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    const int status = GetValueFromObj(interp, obj, value);
    Tcl_DecrRefCount(obj);
    return status;
}

namespace {

// Parses one number of a row by the element type's rule.
template <typename T>
int ParseElem(Tcl_Interp *interp, Tcl_Obj *obj, T *elem)
{
    if constexpr (std::is_floating_point_v<T>) {
        // A value that already is a double is read from its internal form:
        // the same number GetValueFromObj gives.
        static const Tcl_ObjType *const doubleType = Tcl_GetObjType("double");
        double v;
        if (obj->typePtr == doubleType && doubleType != nullptr) {
            *elem = static_cast<T>(obj->internalRep.doubleValue);
            return TCL_OK;
        }
        if (GetValueFromObj(interp, obj, &v) != TCL_OK) {
            return TCL_ERROR;
        }
        *elem = static_cast<T>(v);
    } else {
        int v;
        if (Tcl_GetIntFromObj(interp, obj, &v) != TCL_OK) {
            double d;
            if (interp != nullptr && GetValueFromObj(nullptr, obj, &d) == TCL_OK &&
                std::isnan(d)) {
                // Tcl calls a NaN too large; it is no integer, as Inf is none.
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected integer but got \"%s\"",
                                                       Tcl_GetString(obj)));
                Tcl_SetErrorCode(interp, "TCL", "VALUE", "INTEGER", nullptr);
            }
            return TCL_ERROR;
        }
        *elem = static_cast<T>(static_cast<uint32_t>(v));
    }
    return TCL_OK;
}

// Fills the elements below level d from value; *pos is the next linear
// position to write.
template <typename T>
int RecursReadTensor(Tcl_Interp *interp, Tcl_Obj *value, const Tensor *t,
                     int d, T *data, ptrdiff_t *pos)
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != t->dims[d]) {
        return RaiseError(interp, ErrCode("SHAPE"), "incorrect number of items in row of tensor");
    }
    if (d < t->order - 1) {
        for (int i = 0; i < n; i++) {
            if (RecursReadTensor(interp, items[i], t, d + 1, data, pos) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return TCL_OK;
    }
    for (int i = 0; i < n; i++) {
        if (ParseElem(interp, items[i], &data[(*pos)++]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Rows this long are made as a list of that length before any element, so
// that one longer than any Tcl list meets Tcl's own length panic there.
const int kHugeRow = 1 << 24;

// One array of items per level, each as long as the level's rows, made
// as Tcl makes its objects (a failure is Tcl's own panic).
class RowScratch {
public:
    explicit RowScratch(const Tensor *t)
    {
        for (int d = 0; d < t->order; d++) {
            int n = t->dims[d] < kHugeRow ? t->dims[d] : 0;
            items_[d].Reset(reinterpret_cast<Tcl_Obj **>(
                Tcl_Alloc(static_cast<unsigned>(n > 0 ? n : 1) * sizeof(Tcl_Obj *))));
        }
    }
    Tcl_Obj **operator[](int d) { return items_[d].get(); }
private:
    TclBlock<Tcl_Obj *> items_[TENSOR_MAX_ORDER];
};

// The list of the elements below level d; *pos is the next linear position
// to read. Each row is made by one Tcl_NewListObj call from its items,
// gathered in the level's scratch array.
template <typename T>
Tcl_Obj *RecursTensorToList(const Tensor *t, int d, const T *data, ptrdiff_t *pos,
                            RowScratch &scratch)
{
    const int n = t->dims[d];
    const bool leaf = d == t->order - 1;
    if (n >= kHugeRow) {
        Tcl_Obj *list = Tcl_NewListObj(n, nullptr);
        for (int i = 0; i < n; i++) {
            Tcl_ListObjAppendElement(nullptr, list,
                                     leaf ? ElemObj<T>(data[(*pos)++])
                                          : RecursTensorToList(t, d + 1, data, pos, scratch));
        }
        return list;
    }
    Tcl_Obj **items = scratch[d];
    if (leaf) {
        const T *row = data + *pos;
        for (int i = 0; i < n; i++) {
            items[i] = ElemObj<T>(row[i]);
        }
        *pos += n;
    } else {
        for (int i = 0; i < n; i++) {
            items[i] = RecursTensorToList(t, d + 1, data, pos, scratch);
        }
    }
    return Tcl_NewListObj(n, items);
}

} // namespace

/*
 * TensorGet --
 *
 *	Reads a nested-list value into tensor, whose type the caller set and
 *	which holds no storage: the shape down the first item of each level,
 *	then the storage and the elements.
 *
 * Results:
 *	TCL_OK with the shape and new storage set, or TCL_ERROR with a
 *	message and no storage in the record.
 */
extern "C" int TensorGet(Tcl_Interp *interp, Tcl_Obj *value, Tensor *tensor) noexcept
{
    if (static_cast<unsigned>(tensor->type) > 5u) {
        fprintf(stderr, "TensorGet called with tensor that has invalid type\n");
        abort();
    }
    // Infer the shape down the first item of each level.
    Tcl_Obj *cur = value;
    int k = 0;
    for (;;) {
        Tcl_Size n;
        if (Tcl_ListObjLength(interp, cur, &n) != TCL_OK) {
            return TCL_ERROR;
        }
        if (n == 0) {
            tensor->dims[k] = 0;
            break;
        }
        Tcl_Obj *first;
        Tcl_ListObjIndex(nullptr, cur, 0, &first);
        double probe;
        if (n == 1 && GetValueFromObj(nullptr, first, &probe) == TCL_OK) {
            break;
        }
        tensor->dims[k] = n;
        cur = first;
        if (++k >= TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("SHAPE"), "Maximum tensor order exceeded");
        }
    }
    tensor->order = k;
    if (Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    int result = DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *data = static_cast<T *>(tensor->data);
        if (k == 0) {
            Tcl_Size n;
            Tcl_Obj *item;
            Tcl_ListObjLength(nullptr, value, &n);
            if (n == 0) {
                return TCL_OK;
            }
            Tcl_ListObjIndex(nullptr, value, 0, &item);
            return ParseElem(interp, item, data);
        }
        ptrdiff_t pos = 0;
        return RecursReadTensor(interp, value, tensor, 0, data, &pos);
    });
    if (result != TCL_OK) {
        Tensor_FreeData(tensor);
    }
    return result;
}

namespace {

// The value of a tensor without elements, z being its first index of
// extent 0: every list at one level is the same, so one object per level is
// made and shared by the level above. Built row by row, extents before the
// zero could multiply into billions of empty lists from a file header of a
// few bytes.
Tcl_Obj *EmptyTensorToList(const Tensor *t, int z)
{
    Tcl_Obj *level = Tcl_NewListObj(0, nullptr);
    for (int d = z - 1; d >= 0; d--) {
        Tcl_Obj *up = Tcl_NewListObj(0, nullptr);
        for (int i = 0; i < t->dims[d]; i++) {
            Tcl_ListObjAppendElement(nullptr, up, level);
        }
        level = up;
    }
    return level;
}

} // namespace

/*
 * TensorPut --
 *
 *	Sets the interpreter result to the nested-list value of the whole
 *	tensor.
 *
 * Results:
 *	TCL_OK.
 */
extern "C" int TensorPut(Tcl_Interp *interp, const Tensor *tensor) noexcept
{
    Tcl_ResetResult(interp);
    for (int z = 0; z < tensor->order; z++) {
        if (tensor->dims[z] == 0) {
            Tcl_SetObjResult(interp, EmptyTensorToList(tensor, z));
            return TCL_OK;
        }
    }
    Tcl_Obj *result = DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *data = static_cast<const T *>(tensor->data);
        if (tensor->order == 0) {
            return ElemObj<T>(data[0]);
        }
        ptrdiff_t pos = 0;
        RowScratch scratch(tensor);
        return RecursTensorToList(tensor, 0, data, &pos, scratch);
    });
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/*
 * TensorPutSection --
 *
 *	TensorPut for the cross-section lo..hi, in its effective shape: one
 *	element is a bare number, a row a flat list.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the storage error of the copy.
 */
extern "C" int TensorPutSection(Tcl_Interp *interp, const Tensor *tensor,
                                const int lo[], const int hi[]) noexcept
{
    // The whole tensor needs no copy: its storage already is the section's.
    bool whole = true;
    for (int k = 0; k < tensor->order; k++) {
        if (lo[k] != 0 || hi[k] != tensor->dims[k] - 1 || tensor->dims[k] <= 1) {
            whole = false;
        }
    }
    if (whole) {
        return TensorPut(interp, tensor);
    }
    TempTensor tmp;
    if (CopySectionOut(interp, tmp.get(), tensor, lo, hi, false) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorPut(interp, tmp.get());
}
