// cmdtable.h --
//
//	What the folders below commands/ (linalg/, tk/) give the command
//	layer: each fills its command entry and defines its hooks, and
//	Tensor_Init, tensor::config and tensor::info take them from here, so
//	that those folders never include the command layer's header.

#ifndef TENSOR_CMDTABLE_H
#define TENSOR_CMDTABLE_H

#include "tensorInt.h"

// One package command that a folder below commands/ implements.
struct PackageCommand {
    const char *name;
    Tcl_ObjCmdProc *proc;
};

// tensor::linalg (linalg/linalgcmd.cc) and tensor::photo (tk/photo.cc).
extern const PackageCommand linalgCommand TENSOR_HIDDEN;
extern const PackageCommand photoCommand TENSOR_HIDDEN;

// The BLAS/LAPACK thread count, process-wide (tensor::config
// -linalgthreads), and tensor::info linalg (linalg/threads.cc).
Tcl_Obj *LinalgThreadsGet(Tcl_Interp *interp) TENSOR_HIDDEN;
int LinalgThreadsCheck(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
int LinalgThreadsSet(Tcl_Interp *interp, Tcl_Obj *value) TENSOR_HIDDEN;
int LinalgInfo(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) TENSOR_HIDDEN;

#endif // TENSOR_CMDTABLE_H
