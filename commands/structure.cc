// Placeholder until this area is built.
#include "cmdInt.h"

int SubcmdFlipIndices(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdPermuteIndices(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdReshape(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdSwap(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdPermute(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdDelete(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
int SubcmdInsert(Tcl_Interp *interp, Tensor *, int, Tcl_Obj *const[]) { return SetError(interp, "not built yet"); }
