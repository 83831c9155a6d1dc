// buildinfo.cc --
//
//	tensor::info build: what a program or a bug report needs to know about
//	the package it runs: its version, the kernel level chosen on this
//	machine, the worker threads, the Tcl it was built for, and the
//	libraries it was linked with.

#include "cmdInt.h"
#include "../core/parallel.h"
#include "../kernels/kernels.h"

// The build passes the libraries as one space-separated string.
#ifndef TENSOR_LIBRARIES
#define TENSOR_LIBRARIES ""
#endif

int InfoBuild(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)objv;
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\ttensor::info build");
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [&](const char *key, Tcl_Obj *value) {
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    // The version the package provided in this interpreter.
    const char *version = Tcl_PkgPresentEx(interp, "Tensor", nullptr, 0, nullptr);
    if (version == nullptr) {
        Tcl_ResetResult(interp);
        version = "";
    }
    put("version", Tcl_NewStringObj(version, -1));
    put("kernels", Tcl_NewStringObj(KernelLevelName(), -1));
    put("threads", Tcl_NewIntObj(ParallelThreads()));
    // The headers' Tcl: a build loads only into an interpreter of its major
    // version, so this also tells which library of the package this is.
    put("tcl", Tcl_NewStringObj(TCL_PATCH_LEVEL, -1));
#ifdef TCL_THREADS
    put("tclthreads", Tcl_NewBooleanObj(1));
#else
    put("tclthreads", Tcl_NewBooleanObj(0));
#endif
    Tcl_Obj *libraries = Tcl_NewStringObj(TENSOR_LIBRARIES, -1);
    Tcl_IncrRefCount(libraries);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(nullptr, libraries, &n, &items) == TCL_OK) {
        Tcl_ListObjReplace(nullptr, list, 0, 0, n, items);
    }
    Tcl_DecrRefCount(libraries);
    put("libraries", list);
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}
