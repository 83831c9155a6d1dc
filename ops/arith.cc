// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorOpScalar(Tcl_Interp *, Tensor *, const int[], const int[], int, double) { return TCL_OK; }
extern "C" int TensorOpTensor(Tcl_Interp *interp, Tensor *, const int[], const int[], int, const Tensor *, const int[], const int[]) { return SetError(interp, "not built yet"); }
extern "C" void TensorSequ(Tensor *, const int[], const int[]) {}
extern "C" void TensorSaturate(Tensor *, const int[], const int[], double, double) {}
extern "C" void TensorSubst(Tensor *, const int[], const int[], int, const double[]) {}
