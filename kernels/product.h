// product.h --
//
//	The dense product contract: the one entry point of the product kernels
//	(kernels/product.cc) for every operation that sums pair products.

#ifndef TENSOR_KERNELS_PRODUCT_H
#define TENSOR_KERNELS_PRODUCT_H

#include "../core/tensorInt.h"

// What DenseProduct did: every element written; nothing, as a temporary
// could not be had; or stopped by `interp cancel` or a limit of interp,
// whose error is then in interp, with the result's elements undefined.
enum { DENSE_DONE, DENSE_NO_ROOM, DENSE_INTERRUPTED };

// Dense product c[m*N + n] = sum over t = 0..K-1, starting from +0.0, of
// prod(a[aRow[m] + aCol[t]], b[bRow[t] + bCol[n]]), stored into c
// by the element type's rule. The offset tables give any strided or
// permuted layout of the operands; c is dense row-major M x N. T is the
// common element type; the product of two elements and the store follow
// the pair-product rules (float products rounded to single precision, int
// and unsigned products wrapping in 32 bits, sums in double). Large
// products run on the worker threads and poll interp (may be NULL) for
// cancellation between chunks of rows. The terms are added in order of t,
// or, under `tensor::config -summation blocked`, for double products of
// few results, in the fixed blocks of kernels/product.cc.
template <typename T>
int DenseProduct(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                 const ptrdiff_t *aRow, const ptrdiff_t *aCol, const T *b,
                 const ptrdiff_t *bRow, const ptrdiff_t *bCol, T *c) TENSOR_HIDDEN;

// The same with aCol[t] = t * aStep and bRow[t] = t * bStep, which a long
// sum of few results runs without tables of K offsets.
template <typename T>
int DenseProductSteps(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                      const ptrdiff_t *aRow, ptrdiff_t aStep, const T *b, ptrdiff_t bStep,
                      const ptrdiff_t *bCol, T *c) TENSOR_HIDDEN;

#endif // TENSOR_KERNELS_PRODUCT_H
