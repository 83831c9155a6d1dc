// Placeholder until this area is built.
#include "cmdInt.h"

int SubcmdMinMax(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdSaturate(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdSubstitute(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdSequence(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdPut(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdApply(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdListIndices(Tcl_Interp *interp, Tensor *, const int[], const int[], int, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
