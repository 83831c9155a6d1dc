// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorExprCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
