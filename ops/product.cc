// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorOuterProduct(Tcl_Interp *interp, Tensor *[2], Tensor *) { return SetError(interp, "not built yet"); }
extern "C" int TensorMultiply(Tcl_Interp *interp, Tensor *[2], int[2], Tensor *) { return SetError(interp, "not built yet"); }
extern "C" int TensorContract(Tcl_Interp *interp, const Tensor *, int, const int[], Tensor *) { return SetError(interp, "not built yet"); }
