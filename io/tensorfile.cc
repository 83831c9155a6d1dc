// Placeholder until this area is built.
#include "../core/tensorInt.h"

extern "C" int TensorWrite(Tcl_Interp *interp, Tensor *, Tcl_Channel, int) { return SetError(interp, "not built yet"); }
extern "C" int TensorWriteSection(Tcl_Interp *interp, Tensor *, const int[], const int[], Tcl_Channel, int) { return SetError(interp, "not built yet"); }
extern "C" int TensorRead(Tcl_Interp *interp, Tensor *, Tcl_Channel) { return SetError(interp, "not built yet"); }
extern "C" int TensorReadSection(Tcl_Interp *interp, Tensor *, const int[], const int[], Tcl_Channel) { return SetError(interp, "not built yet"); }
