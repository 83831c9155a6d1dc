// Placeholder until this area is built.
#include "cmdInt.h"

int SubcmdWrite(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdWriteChannel(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
