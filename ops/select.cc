// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorListIndicesScalar(Tcl_Interp *interp, Tensor *, const int[], const int[], const int[], int, double, int) { return SetError(interp, "not built yet"); }
extern "C" int TensorListIndicesTensor(Tcl_Interp *interp, Tensor *, const int[], const int[], const int[], int, int, Tensor *, const int[], const int[]) { return SetError(interp, "not built yet"); }
extern "C" int TensorMinMax(Tcl_Interp *interp, Tensor *, const int[], const int[], int) { return SetError(interp, "not built yet"); }
