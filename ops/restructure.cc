// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorPermuteIndices(Tcl_Interp *interp, Tensor *, int[], int) { return SetError(interp, "not built yet"); }
extern "C" int TensorFlipIndices(Tcl_Interp *interp, Tensor *, int[], int) { return SetError(interp, "not built yet"); }
extern "C" int TensorInsert(Tcl_Interp *interp, Tensor *, int, int, int) { return SetError(interp, "not built yet"); }
extern "C" int TensorDelete(Tcl_Interp *interp, Tensor *, int, int, int[]) { return SetError(interp, "not built yet"); }
extern "C" int TensorPermute(Tcl_Interp *interp, Tensor *, int, int[]) { return SetError(interp, "not built yet"); }
extern "C" int TensorSwap(Tcl_Interp *interp, Tensor *, int, int[2]) { return SetError(interp, "not built yet"); }
