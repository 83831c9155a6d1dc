// join.h --
//
//	Joining and splitting tensors: the operations behind the concat,
//	stack, tile and repeat operands and tensor::split. Each result is a
//	fresh record without a name; nothing here is exported.

#ifndef TENSOR_OPS_JOIN_H
#define TENSOR_OPS_JOIN_H

#include "../core/tensorInt.h"

// The type that holds every value of both types exactly, as NumPy promotes
// them; int with unsigned and float with a 32-bit integer type give double.
int PromoteTypes(int a, int b) TENSOR_HIDDEN;

// The n pieces joined along index dim, each piece's extent there added
// (concat), or stacked along a new index at position dim (stack). T gets
// the promotion of the pieces' types. SHAPE errors for orders or extents
// that do not fit.
int TensorJoin(Tcl_Interp *interp, int n, const Tensor *const pieces[], int dim, bool stack,
               Tensor *T) TENSOR_HIDDEN;

// src repeated reps[k] times along each index, reps aligned with src's last
// indices (new leading indices of extent 1 where reps is longer).
int TensorTile(Tcl_Interp *interp, const Tensor *src, int n, const int reps[],
               Tensor *T) TENSOR_HIDDEN;

// Each slice i of src along dim repeated counts[i] times (n is its extent),
// or counts[0] times each when n is 1.
int TensorRepeat(Tcl_Interp *interp, const Tensor *src, int dim, int n, const int counts[],
                 Tensor *T) TENSOR_HIDDEN;

// The slices start .. end-1 of src along dim, in src's type and order
// (start == end gives extent 0 there).
int TensorSlices(Tcl_Interp *interp, const Tensor *src, int dim, int start, int end,
                 Tensor *T) TENSOR_HIDDEN;

#endif // TENSOR_OPS_JOIN_H
