// filtercmd.h --
//
//	The operand kinds of the image and signal filters (filtercmd.cc), each
//	of the operand table's signature. Nothing here is exported.

#ifndef TENSOR_CMD_FILTER_H
#define TENSOR_CMD_FILTER_H

#include "cmdInt.h"

// convolve, correlate, gaussian_filter, uniform_filter, sobel, prewitt,
// laplace, median_filter, minimum_filter, maximum_filter
int FilterOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T) CMD_HIDDEN;

#endif // TENSOR_CMD_FILTER_H
