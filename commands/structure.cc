// structure.cc --
//
//	The structural subcommands of a tensor command: flipindices,
//	permuteindices, reshape, swap, permute, delete and insert. They always
//	work on the whole tensor; each checks its words and makes one call of
//	the restructuring operations, except reshape, which only relabels the
//	shape.

#include "cmdInt.h"

#include <algorithm>
#include <memory>

namespace {

// Dimension names and the index numbers they stand for, in the same order.
const char *const GetDimNames[] = {
    "row", "rows", "col", "cols", "column", "columns", nullptr};
const int rowColTrans[] = {0, 0, 1, 1, 1, 1, -1};

/*
 * GetDimensionNo --
 *	Reads a dimension number: an integer 0..15 or one of GetDimNames.
 *	The caller checks the number against the tensor's order.
 */
int GetDimensionNo(Tcl_Interp *interp, Tcl_Obj *word, int *dimPtr)
{
    int n;
    if (Tcl_GetIntFromObj(nullptr, word, &n) == TCL_OK) {
        if (n < 0 || n >= TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("SHAPE"), "Dimension number out of range");
        }
        *dimPtr = n;
        return TCL_OK;
    }
    int which;
    if (Tcl_GetIndexFromObjStruct(interp, word, GetDimNames, sizeof(char *),
                                  "dimension name", TCL_EXACT, &which) != TCL_OK) {
        return TCL_ERROR;
    }
    *dimPtr = rowColTrans[which];
    return TCL_OK;
}

// Allocates room for n ints, at least one, or leaves "out of storage".
int *AllocInts(Tcl_Interp *interp, int n)
{
    int *p = AttemptAllocArray<int>(static_cast<size_t>(n));
    if (p == nullptr) {
        RaiseError(interp, ErrCode("MEMORY"), "out of storage");
    }
    return p;
}

/*
 * GetIntList --
 *
 *	Reads a list of ints from a Tcl list or from an order-1 tensor named by
 *	the word, whose elements are truncated toward zero.
 *
 * Results:
 *	TCL_OK with *countPtr and a new array in *listPtr, which the caller
 *	releases with Tcl_Free; TCL_ERROR with a message and nothing to release.
 */
int GetIntList(Tcl_Interp *interp, Tcl_Obj *word, int *countPtr, int **listPtr)
{
    int n;
    int *list;
    if (const Tensor *t = Tensor_Lookup(interp, Tcl_GetString(word))) {
        if (t->order != 1) {
            return RaiseError(interp, ErrCode("SHAPE"), "index list must be order-one tensor");
        }
        n = t->dims[0];
        if ((list = AllocInts(interp, n)) == nullptr) {
            return TCL_ERROR;
        }
        DispatchType(t->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *elem = static_cast<const T *>(t->data);
            for (int i = 0; i < n; i++) {
                list[i] = TruncInt32(LoadAs<T>(elem[i]));
            }
        });
    } else {
        Tcl_Obj **items;
        Tcl_Size nItems;
        if (Tcl_ListObjGetElements(interp, word, &nItems, &items) != TCL_OK) {
            return TCL_ERROR;
        }
        n = static_cast<int>(nItems);
        TclBlock<int> ints(AllocInts(interp, n));
        if (ints.get() == nullptr) {
            return TCL_ERROR;
        }
        for (int i = 0; i < n; i++) {
            if (Tcl_GetIntFromObj(interp, items[i], &ints[i]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        list = ints.release();
    }
    *countPtr = n;
    *listPtr = list;
    return TCL_OK;
}

/*
 * IntListItemsUnique --
 *	TCL_OK when every item lies in 0..largest and none repeats; otherwise
 *	TCL_ERROR with a message naming the first offending item in list
 *	order.
 *
 *	Repeats are found by sorting positions by value rather than with a
 *	flag per possible value, so an extent of 2^31 - 1 costs no more than a
 *	short one.
 */
int IntListItemsUnique(Tcl_Interp *interp, int n, const int items[], int largest)
{
    int outOfRange = n;
    for (int i = 0; i < n; i++) {
        if (items[i] < 0 || items[i] > largest) {
            outOfRange = i;
            break;
        }
    }
    TclBlock<int> byValue(AllocInts(interp, n));
    if (byValue.get() == nullptr) {
        return TCL_ERROR;
    }
    int *pos = byValue.get();
    for (int i = 0; i < n; i++) {
        pos[i] = i;
    }
    std::sort(pos, pos + n, [items](int a, int b) {
        return items[a] != items[b] ? items[a] < items[b] : a < b;
    });
    // Within a run of equal values every position but the first repeats it.
    int duplicate = n;
    for (int j = 1; j < n; j++) {
        if (items[pos[j]] == items[pos[j - 1]] && pos[j] < duplicate) {
            duplicate = pos[j];
        }
    }
    if (duplicate < outOfRange) {
        return RaiseError(interp, ErrCode("SHAPE"), "Index ", items[duplicate], " at position ",
                          duplicate, " is a duplicate");
    }
    if (outOfRange < n) {
        return RaiseError(interp, ErrCode("SHAPE"), "Index ", items[outOfRange], " at position ",
                          outOfRange, " is out of range");
    }
    return TCL_OK;
}

// The one word of flipindices, permuteindices and reshape: a list of at
// most TENSOR_MAX_ORDER integers.
int GetOneIntList(Tcl_Interp *interp, const char *verb, int objc, Tcl_Obj *const objv[],
                  int *countPtr, int values[])
{
    if (objc != 3) {
        return RaiseError(interp, ErrCode("ARGS"), "tensor ", verb,
                          " command must be followed by exactly one argument");
    }
    return TensorGetDims(interp, objv[2], countPtr, values);
}

// The words shared by swap, permute and delete: the dimension at objv[2],
// checked against the order, and the index list at objv[3]; usage is the
// message for any other count of words.
int GetDimAndList(Tcl_Interp *interp, const Tensor *tensor, int objc, Tcl_Obj *const objv[],
                  const char *usage, int *dimPtr, int *countPtr, TclBlock<int> *listPtr)
{
    if (objc != 4) {
        return RaiseError(interp, ErrCode("ARGS"), usage);
    }
    if (GetDimensionNo(interp, objv[2], dimPtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*dimPtr >= tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "out-of-range dimension number");
    }
    int *list;
    if (GetIntList(interp, objv[3], countPtr, &list) != TCL_OK) {
        return TCL_ERROR;
    }
    listPtr->Reset(list);
    return TCL_OK;
}

} // namespace

// t flipindices indices
int SubcmdFlipIndices(Tcl_Interp *interp, Tensor *tensor, int objc,
                      Tcl_Obj *const objv[])
{
    int n, indices[TENSOR_MAX_ORDER];
    if (GetOneIntList(interp, "flipindices", objc, objv, &n, indices) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorFlipIndices(interp, tensor, indices, n) == TCL_OK ? TCL_OK : TCL_ERROR;
}

// t permuteindices perm
int SubcmdPermuteIndices(Tcl_Interp *interp, Tensor *tensor, int objc,
                         Tcl_Obj *const objv[])
{
    int n, perm[TENSOR_MAX_ORDER];
    if (GetOneIntList(interp, "permuteindices", objc, objv, &n, perm) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorPermuteIndices(interp, tensor, perm, n) == TCL_OK ? TCL_OK : TCL_ERROR;
}

// t reshape dims
//
// The element counts are compared exactly: a wrapping product would let a
// shape claim elements the storage does not hold.
int SubcmdReshape(Tcl_Interp *interp, Tensor *tensor, int objc,
                  Tcl_Obj *const objv[])
{
    int n, dims[TENSOR_MAX_ORDER];
    if (GetOneIntList(interp, "reshape", objc, objv, &n, dims) != TCL_OK) {
        return TCL_ERROR;
    }
    int64_t newCount = ExtentProduct(n, dims);
    if (newCount * Tensor_ElemSize(tensor->type) > INT32_MAX) {
        return RaiseError(interp, ErrCode("MEMORY"), "tensor too large: its elements would take "
                          "more than 2147483647 bytes");
    }
    if (newCount != ExtentProduct(tensor->order, tensor->dims)) {
        return RaiseError(interp, ErrCode("SHAPE"), "reshape tensor command changes tensor size");
    }
    tensor->order = n;
    memcpy(tensor->dims, dims, sizeof(int) * n);
    return TCL_OK;
}

// t swap dim pair
int SubcmdSwap(Tcl_Interp *interp, Tensor *tensor, int objc, Tcl_Obj *const objv[])
{
    int dim, n;
    TclBlock<int> list;
    if (GetDimAndList(interp, tensor, objc, objv, "Usage: <tensor> swap <index> <swapList>", &dim,
                      &n, &list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != 2) {
        return RaiseError(interp, ErrCode("SHAPE"), "swap list must contain exactly two elements");
    }
    if (IntListItemsUnique(interp, n, list.get(), tensor->dims[dim] - 1) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorSwap(interp, tensor, dim, list.get());
}

// t permute dim perm
int SubcmdPermute(Tcl_Interp *interp, Tensor *tensor, int objc,
                  Tcl_Obj *const objv[])
{
    int dim, n;
    TclBlock<int> list;
    if (GetDimAndList(interp, tensor, objc, objv, "Usage: <tensor> permute <index> <permuteList>", &dim,
                      &n, &list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != tensor->dims[dim]) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "length of permute list doesn't match tensor size");
    }
    if (IntListItemsUnique(interp, n, list.get(), tensor->dims[dim] - 1) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorPermute(interp, tensor, dim, list.get());
}

// t delete dim items
int SubcmdDelete(Tcl_Interp *interp, Tensor *tensor, int objc,
                 Tcl_Obj *const objv[])
{
    int dim, n;
    TclBlock<int> list;
    if (GetDimAndList(interp, tensor, objc, objv, "Usage: <tensor> delete <index> <deleteList>", &dim,
                      &n, &list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (IntListItemsUnique(interp, n, list.get(), tensor->dims[dim] - 1) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorDelete(interp, tensor, dim, n, list.get());
}

// t insert num dim before|after pos
int SubcmdInsert(Tcl_Interp *interp, Tensor *tensor, int objc,
                 Tcl_Obj *const objv[])
{
    if (objc != 6) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage: <tensor> insert <num> <index> "
                          "{before|after} <pos>");
    }
    int num;
    if (Tcl_GetIntFromObj(interp, objv[2], &num) != TCL_OK) {
        return TCL_ERROR;
    }
    if (num < 0) {
        return RaiseError(interp, ErrCode("VALUE"), "Cannot insert a negative number of items!");
    }
    if (num == 0) {
        return TCL_OK;
    }
    int dim;
    if (GetDimensionNo(interp, objv[3], &dim) != TCL_OK) {
        return TCL_ERROR;
    }
    if (dim >= tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "out-of-range dimension number");
    }
    const char *where = Tcl_GetString(objv[4]);
    bool after = strcmp(where, "after") == 0;
    if (!after && strcmp(where, "before") != 0) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage: <tensorName> insert <num> <dimNumber> "
                          "{before|after} <pos>");
    }
    int pos;
    if (strcmp(Tcl_GetString(objv[5]), "end") == 0) {
        pos = tensor->dims[dim] - 1;
    } else if (Tcl_GetIntFromObj(interp, objv[5], &pos) != TCL_OK) {
        return TCL_ERROR;
    }
    int64_t position = static_cast<int64_t>(pos) + (after ? 1 : 0);
    if (position < 0 || position > tensor->dims[dim]) {
        return RaiseError(interp, ErrCode("SHAPE"), "insertion position out of range");
    }
    return TensorInsert(interp, tensor, num, dim, static_cast<int>(position));
}
