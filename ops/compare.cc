// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorCmpScalar(Tcl_Interp *interp, Tensor *, const int[], const int[], int, double) { return SetError(interp, "not built yet"); }
extern "C" int TensorCmpTensor(Tcl_Interp *interp, Tensor *, const int[], const int[], int, Tensor *, const int[], const int[]) { return SetError(interp, "not built yet"); }
extern "C" int TensorBoolScalar(Tcl_Interp *interp, Tensor *, const int[], const int[], char, double, Tensor *) { return SetError(interp, "not built yet"); }
extern "C" int TensorBoolTensor(Tcl_Interp *interp, Tensor *, const int[], const int[], Tensor *, const int[], const int[], char, Tensor *) { return SetError(interp, "not built yet"); }
