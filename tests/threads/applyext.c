/*
 * applyext.c --
 *
 *	A small extension for the thread tests: it enters functions of its own
 *	into the package's apply table from whatever thread loads it, while
 *	other threads apply functions.
 *
 *	applyext::add name twice|negate|none
 */

#include <string.h>
#include <tcl.h>
#include <tensor.h>

static double Twice(double x) { return 2.0 * x; }
static double Negate(double x) { return -x; }

static int AddCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                  Tcl_Obj *const objv[])
{
    (void)clientData;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "name twice|negate|none");
        return TCL_ERROR;
    }
    const char *which = Tcl_GetString(objv[2]);
    Tensor_ApplyFuncProc *func = NULL;
    if (strcmp(which, "twice") == 0) {
        func = Twice;
    } else if (strcmp(which, "negate") == 0) {
        func = Negate;
    } else if (strcmp(which, "none") != 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown function kind \"%s\"", which));
        return TCL_ERROR;
    }
    Tensor_AddApplyFunc(Tcl_GetString(objv[1]), func);
    return TCL_OK;
}

int Applyext_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "applyext::add", AddCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "Applyext", "1.0");
}
