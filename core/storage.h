// storage.h --
//
//	Element storage of tensors: allocation for temporaries and results,
//	and whether two records share storage.

#ifndef TENSOR_STORAGE_H
#define TENSOR_STORAGE_H

#include "tensorInt.h"

// Tensor_AllocData, with the storage left unset when zeroed is false: for
// temporaries whose every element is written before any is read.
int AllocTensorStorage(Tcl_Interp *interp, Tensor *tensor, bool zeroed) TENSOR_HIDDEN;

// Takes the storage of tensor (a record without a command, its shape that
// of the storage) as this thread's spare block, which the next allocation
// of its size reuses; blocks small enough for the C library to keep are
// left where they are. ReleaseSpareStorage frees the spare block, as
// deleting a tensor and the thread's end do.
void KeepSpareStorage(Tensor *tensor) TENSOR_HIDDEN;
void ReleaseSpareStorage() TENSOR_HIDDEN;

// True when the storage of the two tensors overlaps, so that a copy or an
// update between them has to keep the element-by-element order.
inline bool SameStorage(const Tensor *a, const Tensor *b)
{
    if (a->data == nullptr || b->data == nullptr) {
        return false;
    }
    const char *pa = static_cast<const char *>(a->data);
    const char *pb = static_cast<const char *>(b->data);
    ptrdiff_t na = static_cast<ptrdiff_t>(Tensor_NElements(a)) * Tensor_ElemSize(a->type);
    ptrdiff_t nb = static_cast<ptrdiff_t>(Tensor_NElements(b)) * Tensor_ElemSize(b->type);
    return pa < pb + nb && pb < pa + na;
}

#endif // TENSOR_STORAGE_H
