// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" void TensorPutIntoArray(Tcl_Interp *, Tensor *, const int[], const int[], Tcl_Obj *, int, double, const int[]) {}
