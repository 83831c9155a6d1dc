// Placeholder until this area is built.
#include "cmdInt.h"

int SubcmdOperator(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const objv[]) { TensorObjUsage(interp, Tcl_GetString(objv[0])); return TCL_ERROR; }
int RunOperand(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, int, int, Tcl_Obj *const[], int *comps, int) { if (comps) Tcl_Free((char *)comps); return SetError(interp, "not built yet"); }
