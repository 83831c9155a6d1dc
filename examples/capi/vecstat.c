/*
 * vecstat.c --
 *
 *	A small extension built on the Tensor package's C interface. It makes a
 *	tensor in C and registers it as a tensor command, reads tensors (or
 *	plain lists of numbers) as arrays of doubles, walks a tensor of any
 *	order and type element by element, and teaches the "apply" subcommand
 *	a new function. Like Tensor itself it is built against Tcl's stubs; it
 *	finds the Tensor functions by linking with libtensor4.0.so.
 *
 *	    package require Tensor
 *	    load ./libvecstat.so Vecstat
 *	    vecstat::ramp r 5           ;# r holds 0.0 1.0 2.0 3.0 4.0
 *	    vecstat::mean r             ;# 2.0
 *	    r apply square              ;# r holds 0.0 1.0 4.0 9.0 16.0
 */

#include <tcl.h>
#include <tensor.h>

/*
 *----------------------------------------------------------------------
 *
 * MeanCmd --
 *
 *	vecstat::mean vector: the mean of an order-1 tensor of any element
 *	type, or of a Tcl list of numbers.
 *
 * Results:
 *	A double, or an error for an empty vector or a bad argument.
 *
 *----------------------------------------------------------------------
 */

static int
MeanCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    double *values;
    int length, mustFree, i;
    double sum = 0.0;

    (void) clientData;
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "vector");
	return TCL_ERROR;
    }

    /*
     * A "double" tensor lends its own storage (mustFree is 0); any other
     * tensor, and a list, come as a new array that we must release.
     */

    if (Tensor_GetDoubleArray(interp, Tcl_GetString(objv[1]), &values,
	    &length, &mustFree) != TCL_OK) {
	return TCL_ERROR;
    }
    for (i = 0; i < length; i++) {
	sum += values[i];
    }
    if (mustFree) {
	Tcl_Free((char *) values);
    }
    if (length == 0) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("empty vector", -1));
	return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(sum / length));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * RampCmd --
 *
 *	vecstat::ramp name n: makes a "double" tensor of n elements holding
 *	0, 1, ..., n-1 and registers it as the tensor command name.
 *
 * Side effects:
 *	Creates the command name, which owns the record and its storage
 *	from then on; "rename name {}" releases both.
 *
 *----------------------------------------------------------------------
 */

static int
RampCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tensor *tensorPtr;
    Tcl_CmdInfo info;
    double *elem;
    int n, i;

    (void) clientData;
    if (objc != 3) {
	Tcl_WrongNumArgs(interp, 1, objv, "name n");
	return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[2], &n) != TCL_OK) {
	return TCL_ERROR;
    }
    if (n < 0) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("negative length", -1));
	return TCL_ERROR;
    }

    /* Tensor_Register replaces an existing command; refuse that here. */
    if (Tcl_GetCommandInfo(interp, Tcl_GetString(objv[1]), &info)) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("name in use", -1));
	return TCL_ERROR;
    }

    /*
     * The record and its storage must both come from Tcl's allocator,
     * since the tensor command releases them with Tcl_Free.
     */

    tensorPtr = (Tensor *) Tcl_Alloc(sizeof(Tensor));
    tensorPtr->type = TENSOR_DOUBLE;
    tensorPtr->order = 1;
    tensorPtr->dims[0] = n;
    tensorPtr->data = NULL;
    if (Tensor_AllocData(interp, tensorPtr) != TCL_OK) {
	Tcl_Free((char *) tensorPtr);
	return TCL_ERROR;
    }
    elem = (double *) tensorPtr->data;
    for (i = 0; i < n; i++) {
	elem[i] = i;
    }
    Tensor_Register(interp, tensorPtr, Tcl_GetString(objv[1]));
    return TCL_OK;
}

/*
 *----------------------------------------------------------------------
 *
 * TotalCmd --
 *
 *	vecstat::total name: the sum of all elements of a tensor of any
 *	order and element type, read through the element accessors.
 *
 *----------------------------------------------------------------------
 */

static int
TotalCmd(ClientData clientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tensor *tensorPtr;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER], index[TENSOR_MAX_ORDER];
    int k;
    double sum = 0.0;

    (void) clientData;
    if (objc != 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "tensor");
	return TCL_ERROR;
    }
    tensorPtr = Tensor_Lookup(interp, Tcl_GetString(objv[1]));
    if (tensorPtr == NULL) {
	Tcl_SetObjResult(interp, Tcl_NewStringObj("not a tensor", -1));
	return TCL_ERROR;
    }
    if (tensorPtr->data != NULL) {
	for (k = 0; k < tensorPtr->order; k++) {
	    lo[k] = index[k] = 0;
	    hi[k] = tensorPtr->dims[k] - 1;
	}
	do {
	    sum += Tensor_GetElemValue(Tensor_GetElemPtr(tensorPtr, index),
		    tensorPtr->type);
	} while (Tensor_NextIndex(tensorPtr->order, lo, hi, index));
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(sum));
    return TCL_OK;
}

static double
Square(double x)
{
    return x * x;
}

/*
 *----------------------------------------------------------------------
 *
 * Vecstat_Init --
 *
 *	Entry point for "load": binds the stub table, makes sure Tensor is
 *	loaded (so its functions work in this interpreter), and creates the
 *	commands.
 *
 * Side effects:
 *	"apply square" works on every tensor of the process from now on.
 *
 *----------------------------------------------------------------------
 */

int
Vecstat_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
	return TCL_ERROR;
    }
    if (Tcl_PkgRequire(interp, "Tensor", "4.0", 0) == NULL) {
	return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "vecstat::mean", MeanCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vecstat::ramp", RampCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "vecstat::total", TotalCmd, NULL, NULL);
    Tensor_AddApplyFunc("square", Square);
    return Tcl_PkgProvide(interp, "Vecstat", "1.0");
}
