// numops.h --
//
//	Reductions along indices, random tensors and the names of the apply
//	functions: the operations behind the "reduce" and "random" operand
//	kinds and the tensor::info and tensor::config rows of the numerics.
//	Nothing here is exported.

#ifndef TENSOR_NUMOPS_H
#define TENSOR_NUMOPS_H

#include "../core/tensorInt.h"
#include "../kernels/reduce.h"

// The words of the reductions (enum ReduceFn).
extern const char *const reduceFnNames[REDUCE_NFNS + 1] TENSOR_HIDDEN;

/*
 * ReduceTensor --
 *
 *	result (a record without storage) becomes the double tensor of fn over
 *	the n listed indices of tensor, its indices the unlisted ones in
 *	order. Each result element visits its elements in row-major order of
 *	the listed indices, so sums are the same bits on every machine.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with one message (an index out of range or
 *	repeated, argmin or argmax over other than one index, an empty index
 *	for a reduction without a value there, storage, cancellation).
 */
int ReduceTensor(Tcl_Interp *interp, const Tensor *tensor, int fn, int n,
                 const int indices[], Tensor *result) TENSOR_HIDDEN;

// Random distributions, in the order of their words in randomDistNames.
enum RandomDist { RANDOM_UNIFORM, RANDOM_NORMAL, RANDOM_INTEGER, RANDOM_NDISTS };
extern const char *const randomDistNames[RANDOM_NDISTS + 1] TENSOR_HIDDEN;

/*
 * RandomFill --
 *
 *	Fills the double tensor t (with storage) from the interpreter's
 *	generator: uniform on [a, b), normal of mean a and deviation b, or
 *	integers a..b inclusive. The parameters are checked by the caller.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the interpreter was cancelled.
 */
int RandomFill(Tcl_Interp *interp, Tensor *t, int dist, double a, double b) TENSOR_HIDDEN;

// tensor::config -seed: reseeds the interpreter's generator with n, and
// the value last given (an empty string before any).
int RandomCheckSeed(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
int RandomSetSeed(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
Tcl_Obj *RandomGetSeed(Tcl_Interp *interp) TENSOR_HIDDEN;

// The function "apply" knows by name, whether it is the package's own
// (pure, for any thread) and its vector kernel (KernelTable::applyRun) or
// -1; false when the name is unknown.
bool FindApplyFunc(const char *name, Tensor_ApplyFuncProc **func, bool *pure,
                   int *vector) TENSOR_HIDDEN;

// A list of the names "apply" knows, sorted (ref count 0).
Tcl_Obj *ApplyFuncNames() TENSOR_HIDDEN;

/*
 * ApplyToSection --
 *
 *	The loop of "apply": every element of the non-empty section lo..hi of
 *	tensor (with storage) becomes func of its value, by the element type's
 *	rule. A pure func (the package's own) goes to the workers; any other
 *	runs on the calling thread, since it may call back into Tcl. vector,
 *	when not -1, is the kernel (KernelTable::applyRun) that maps
 *	contiguous runs of doubles as func does, bit for bit.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the interpreter was cancelled or reached a
 *	limit, the elements before that point mapped and the rest not.
 */
int ApplyToSection(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                   Tensor_ApplyFuncProc *func, bool pure, int vector) TENSOR_HIDDEN;

#endif // TENSOR_NUMOPS_H
