// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorApplyFunc(Tcl_Interp *interp, Tensor *, const int[], const int[], const char *) { return SetError(interp, "not built yet"); }
extern "C" void Tensor_AddApplyFunc(const char *, Tensor_ApplyFuncProc *) {}
