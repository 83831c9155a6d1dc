// threads.cc --
//
//	The thread count of OpenBLAS, which runs the BLAS beneath LAPACK on
//	threads of its own: tensor::config -linalgthreads. Kept apart because
//	OpenBLAS's cblas.h and LAPACK's lapack.h each declare the complex
//	types their own way.

#include "linalgInt.h"

#include <cblas.h>

namespace {

decltype(&openblas_get_num_threads) GetThreads()
{
    return reinterpret_cast<decltype(&openblas_get_num_threads)>(
        LapackSymbol("openblas_get_num_threads"));
}

decltype(&openblas_set_num_threads) SetThreads()
{
    return reinterpret_cast<decltype(&openblas_set_num_threads)>(
        LapackSymbol("openblas_set_num_threads"));
}

decltype(&openblas_get_config) GetConfig()
{
    return reinterpret_cast<decltype(&openblas_get_config)>(LapackSymbol("openblas_get_config"));
}

} // namespace

// Reading the count opens the library, as a solve would; without it the
// count is 0.
Tcl_Obj *LinalgThreadsGet(Tcl_Interp *interp)
{
    if (LoadLapack(interp) != TCL_OK || GetThreads() == nullptr) {
        Tcl_ResetResult(interp);
        return Tcl_NewIntObj(0);
    }
    return Tcl_NewIntObj(GetThreads()());
}

// OpenBLAS keeps one count for the whole process; it takes effect from the
// next call on every interpreter.
// A count the library can take: checking opens it, since a library that
// cannot be opened refuses every count.
int LinalgThreadsCheck(Tcl_Interp *interp, Tcl_Obj *value)
{
    int n;
    if (Tcl_GetIntFromObj(interp, value, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 1 || n > 1024) {
        return RaiseError(interp, ErrCode("VALUE", value), "-linalgthreads must be 1 to 1024, not ",
                          value);
    }
    return LoadLapack(interp);
}

int LinalgThreadsSet(Tcl_Interp *interp, Tcl_Obj *value)
{
    int n;
    if (LinalgThreadsCheck(interp, value) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_GetIntFromObj(nullptr, value, &n);
    if (SetThreads() != nullptr) {
        // OpenBLAS resizes its pool here, so not while a call uses it.
        LapackTurn turn;
        SetThreads()(n);
    }
    return TCL_OK;
}

// tensor::info linalg: the library behind tensor::linalg, as a dictionary
// of its file, its own description of its build, and its thread count.
int LinalgInfo(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)objv;
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\ttensor::info linalg");
    }
    if (LoadLapack(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *dict = Tcl_NewDictObj();
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("library", -1),
                   Tcl_NewStringObj(LapackLibraryName(), -1));
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("config", -1),
                   Tcl_NewStringObj(GetConfig() != nullptr ? GetConfig()() : "", -1));
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("threads", -1), LinalgThreadsGet(interp));
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
}
