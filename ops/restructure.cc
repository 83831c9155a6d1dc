// restructure.cc --
//
//	Rearranging a tensor in place: permuting and reversing its indices, and
//	inserting, deleting, reordering or exchanging slices along one index.
//	New contents are built in a temporary and moved into the tensor's own
//	record only when whole, so the record keeps its address and a failed
//	operation leaves the tensor as it was.

#include "../core/tensorInt.h"

#include <cstdlib>

namespace {

// qsort comparator for ascending ints; compares instead of subtracting so
// that no pair of values can overflow.
int CompInt(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

// Copies every element of src, walked in row-major order, to dst at the
// offset start + sum of index[k] * dstStride[k]. The destination offset is
// stepped with the source index, never recomputed. Elements move as typed
// values of their own width: no conversion touches them. Polls the
// interpreter as it goes: TCL_ERROR, with dst partly written, when it was
// interrupted.
int RemapElements(Tcl_Interp *interp, const Tensor *src, Tensor *dst, ptrdiff_t start,
                  const ptrdiff_t dstStride[])
{
    InterruptPoll poll(interp, int64_t(1) << 16);
    int code = TCL_OK;
    const int order = src->order;
    const size_t count = static_cast<size_t>(Tensor_NElements(src));
    DispatchType(src->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *s = static_cast<const T *>(src->data);
        T *d = static_cast<T *>(dst->data);
        int idx[TENSOR_MAX_ORDER] = {};
        ptrdiff_t off = start;
        for (size_t i = 0; i < count; i++) {
            if ((code = poll.Tick()) != TCL_OK) {
                return;
            }
            d[off] = s[i];
            for (int k = order - 1; k >= 0; k--) {
                if (idx[k] + 1 < src->dims[k]) {
                    idx[k]++;
                    off += dstStride[k];
                    break;
                }
                off -= static_cast<ptrdiff_t>(idx[k]) * dstStride[k];
                idx[k] = 0;
            }
        }
    });
    return code;
}

// Row-major strides, in elements, of a shape.
void Strides(int order, const int dims[], ptrdiff_t stride[])
{
    ptrdiff_t s = 1;
    for (int k = order - 1; k >= 0; k--) {
        stride[k] = s;
        s *= dims[k];
    }
}

// The box of slices first..last along index, every other index whole.
void SliceBox(const Tensor *t, int index, int first, int last, int lo[],
              int hi[])
{
    WholeSection(t, lo, hi);
    lo[index] = first;
    hi[index] = last;
}

// Copies the slices srcFirst..srcFirst+n-1 of src along index to the slices
// from dstFirst on of dst; the two tensors differ only in that extent.
int CopySlices(Tcl_Interp *interp, Tensor *dst, int dstFirst,
               const Tensor *src, int srcFirst, int n, int index)
{
    int dLo[TENSOR_MAX_ORDER], dHi[TENSOR_MAX_ORDER];
    int sLo[TENSOR_MAX_ORDER], sHi[TENSOR_MAX_ORDER];
    SliceBox(dst, index, dstFirst, dstFirst + n - 1, dLo, dHi);
    SliceBox(src, index, srcFirst, srcFirst + n - 1, sLo, sHi);
    return TensorCopySection(interp, dst, dLo, dHi, src, sLo, sHi);
}

// A temporary of t's type and shape, with extent newDim along index,
// allocated and zero-filled.
int AllocLike(Tcl_Interp *interp, const Tensor *t, int index, int newDim,
              TempTensor &tmp)
{
    Tensor *r = tmp.get();
    r->type = t->type;
    r->order = t->order;
    for (int k = 0; k < t->order; k++) {
        r->dims[k] = t->dims[k];
    }
    if (index >= 0) {
        r->dims[index] = newDim;
    }
    return Tensor_AllocData(interp, r);
}

// Checks that a list holds distinct index numbers below the tensor order,
// with the caller's message for an entry out of range.
int CheckIndexNumbers(Tcl_Interp *interp, const int list[], int n, int order,
                      const char *rangeMsg)
{
    bool seen[TENSOR_MAX_ORDER] = {};
    for (int i = 0; i < n; i++) {
        int k = list[i];
        if (k < 0 || k >= order) {
            return RaiseError(interp, ErrCode("SHAPE"), rangeMsg);
        }
        if (seen[k]) {
            return RaiseError(interp, ErrCode("SHAPE", k), "Index ", k,
                              " is repeated in list of indices to be flipped");
        }
        seen[k] = true;
    }
    return TCL_OK;
}

} // namespace

/*
 * TensorPermuteIndices --
 *	Generalised transposition: new index k is old index perm[k].
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 * Side effects:
 *	The tensor's dimensions are permuted and its storage replaced.
 */
extern "C" int TensorPermuteIndices(Tcl_Interp *interp, Tensor *tensor,
                                    int perm[], int n) noexcept
{
    if (n != tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "length of list of permuted indices must "
                          "equal tensor order");
    }
    if (CheckIndexNumbers(interp, perm, n, tensor->order,
                          "indices in permutation list must be >= 0 and "
                          "less than the tensor order") != TCL_OK) {
        return TCL_ERROR;
    }
    int newDims[TENSOR_MAX_ORDER];
    for (int k = 0; k < n; k++) {
        newDims[k] = tensor->dims[perm[k]];
    }
    if (tensor->data == nullptr) {
        memcpy(tensor->dims, newDims, sizeof(int) * n);
        return TCL_OK;
    }
    TempTensor tmp(tensor->type);
    tmp->order = n;
    memcpy(tmp->dims, newDims, sizeof(int) * n);
    if (Tensor_AllocData(interp, tmp.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    // Old index perm[k] moves with the new stride of index k.
    ptrdiff_t newStride[TENSOR_MAX_ORDER], dstStride[TENSOR_MAX_ORDER];
    Strides(n, newDims, newStride);
    for (int k = 0; k < n; k++) {
        dstStride[perm[k]] = newStride[k];
    }
    if (RemapElements(interp, tensor, tmp.get(), 0, dstStride) != TCL_OK) {
        return TCL_ERROR;
    }
    tmp.MoveInto(tensor);
    return TCL_OK;
}

/*
 * TensorFlipIndices --
 *	Reverses the tensor along each of the n listed indices.
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 * Side effects:
 *	The tensor's storage is replaced.
 */
extern "C" int TensorFlipIndices(Tcl_Interp *interp, Tensor *tensor,
                                 int indices[], int n) noexcept
{
    if (n > tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "number of flipped indices exceeds tensor order");
    }
    if (CheckIndexNumbers(interp, indices, n, tensor->order,
                          "indices to be flipped must be >= 0 and less than "
                          "the tensor order") != TCL_OK) {
        return TCL_ERROR;
    }
    if (tensor->data == nullptr) {
        return TCL_OK;
    }
    TempTensor tmp;
    if (AllocLike(interp, tensor, -1, 0, tmp) != TCL_OK) {
        return TCL_ERROR;
    }
    // A flipped index starts at its last value and counts down.
    ptrdiff_t stride[TENSOR_MAX_ORDER];
    Strides(tensor->order, tensor->dims, stride);
    ptrdiff_t start = 0;
    for (int i = 0; i < n; i++) {
        int k = indices[i];
        start += static_cast<ptrdiff_t>(tensor->dims[k] - 1) * stride[k];
        stride[k] = -stride[k];
    }
    if (RemapElements(interp, tensor, tmp.get(), start, stride) != TCL_OK) {
        return TCL_ERROR;
    }
    tmp.MoveInto(tensor);
    return TCL_OK;
}

/*
 * TensorInsert --
 *	Inserts count slices of zeros along index, the first of them at
 *	position (0 to dims[index]).
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 * Side effects:
 *	dims[index] grows by count and the storage is replaced; a tensor
 *	without storage may gain some.
 */
extern "C" int TensorInsert(Tcl_Interp *interp, Tensor *tensor, int count,
                            int index, int position) noexcept
{
    const int oldDim = tensor->dims[index];
    if (static_cast<int64_t>(oldDim) + count > INT32_MAX) {
        return RaiseError(interp, ErrCode("SHAPE", index), "extent of index ", index,
                          " would exceed 2147483647");
    }
    const int newDim = oldDim + count;
    TempTensor tmp;
    if (AllocLike(interp, tensor, index, newDim, tmp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (position > 0 &&
        CopySlices(interp, tmp.get(), 0, tensor, 0, position, index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count > 0) {
        int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
        SliceBox(tmp.get(), index, position, position + count - 1, lo, hi);
        if (TensorOpScalar(interp, tmp.get(), lo, hi, 'c', 0.0) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (position + count < newDim &&
        CopySlices(interp, tmp.get(), position + count, tensor, position,
                   oldDim - position, index) != TCL_OK) {
        return TCL_ERROR;
    }
    tmp.MoveInto(tensor);
    return TCL_OK;
}

/*
 * TensorDelete --
 *	Removes the n distinct slices items[] along index.
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 * Side effects:
 *	items[] is sorted ascending; dims[index] shrinks by n and the storage
 *	is replaced, or released when no slice remains.
 */
extern "C" int TensorDelete(Tcl_Interp *interp, Tensor *tensor, int index,
                            int n, int items[]) noexcept
{
    if (tensor->data == nullptr) {
        return TCL_OK;
    }
    const int oldDim = tensor->dims[index];
    if (n >= oldDim) {
        Tensor_FreeData(tensor);
        tensor->dims[index] = 0;
        return TCL_OK;
    }
    TempTensor tmp;
    if (AllocLike(interp, tensor, index, oldDim - n, tmp) != TCL_OK) {
        return TCL_ERROR;
    }
    qsort(items, static_cast<size_t>(n), sizeof(int), CompInt);
    // Copy each run of kept slices between two deleted ones.
    int previous = -1, next = 0;
    for (int i = 0; i <= n; i++) {
        int g = i < n ? items[i] : oldDim;
        int run = g - previous - 1;
        if (run > 0) {
            if (CopySlices(interp, tmp.get(), next, tensor, previous + 1, run,
                           index) != TCL_OK) {
                return TCL_ERROR;
            }
            next += run;
        }
        previous = g;
    }
    tmp.MoveInto(tensor);
    return TCL_OK;
}

/*
 * TensorPermute --
 *	Reorders the slices along index: new slice i is old slice perm[i].
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 * Side effects:
 *	The tensor's storage is replaced.
 */
extern "C" int TensorPermute(Tcl_Interp *interp, Tensor *tensor, int index,
                             int perm[]) noexcept
{
    if (tensor->data == nullptr) {
        return TCL_OK;
    }
    TempTensor tmp;
    if (AllocLike(interp, tensor, -1, 0, tmp) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < tensor->dims[index]; i++) {
        if (CopySlices(interp, tmp.get(), i, tensor, perm[i], 1, index) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    tmp.MoveInto(tensor);
    return TCL_OK;
}

/*
 * TensorSwap --
 *	Exchanges the slices pair[0] and pair[1] along index.
 * Results:
 *	TCL_OK, or TCL_ERROR with a message.
 * Side effects:
 *	The two slices change places in the tensor's own storage.
 */
extern "C" int TensorSwap(Tcl_Interp *interp, Tensor *tensor, int index,
                          int pair[2]) noexcept
{
    if (tensor->data == nullptr || pair[0] == pair[1]) {
        return TCL_OK;
    }
    // Only one slice needs saving, so the temporary holds just one.
    TempTensor saved;
    if (AllocLike(interp, tensor, index, 1, saved) != TCL_OK) {
        return TCL_ERROR;
    }
    if (CopySlices(interp, saved.get(), 0, tensor, pair[0], 1, index) != TCL_OK ||
        CopySlices(interp, tensor, pair[0], tensor, pair[1], 1, index) != TCL_OK ||
        CopySlices(interp, tensor, pair[1], saved.get(), 0, 1, index) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
