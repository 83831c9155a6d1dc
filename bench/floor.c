/* floor.c --
 *
 *	The floor of nested-list conversion: the bare Tcl calls that any
 *	conversion of a 1000 x 1000 list of doubles must make, with nothing
 *	else around them; and the floor of long sums added in index order:
 *	plain C loops over the same sums as a dot product and as X'y. Loaded
 *	by run.tcl beside the package.
 */

#include <tcl.h>
#include <stdlib.h>

/* floor::getdoubles list -- parses every element of a two-level list with
 * Tcl_GetDoubleFromObj into one block of storage. */
static int
GetDoublesCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int nRows, nCols, i, j, pos = 0;
    Tcl_Obj **rows, **cols;
    double *data;
    (void)cd;
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "list");
        return TCL_ERROR;
    }
    if (Tcl_ListObjGetElements(interp, objv[1], &nRows, &rows) != TCL_OK
            || nRows == 0
            || Tcl_ListObjLength(interp, rows[0], &nCols) != TCL_OK) {
        return TCL_ERROR;
    }
    data = (double *) Tcl_Alloc((unsigned) (nRows * nCols) * sizeof(double));
    for (i = 0; i < nRows; i++) {
        if (Tcl_ListObjGetElements(interp, rows[i], &nCols, &cols) != TCL_OK) {
            Tcl_Free((char *) data);
            return TCL_ERROR;
        }
        for (j = 0; j < nCols; j++) {
            if (Tcl_GetDoubleFromObj(interp, cols[j], &data[pos++]) != TCL_OK) {
                Tcl_Free((char *) data);
                return TCL_ERROR;
            }
        }
    }
    Tcl_Free((char *) data);
    return TCL_OK;
}

/* floor::buildlist rows cols -- makes the result a rows x cols list of
 * double objects: one object per element, one list per row. */
static int
BuildListCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int nRows, nCols, i, j;
    Tcl_Obj **elems, *outer;
    (void)cd;
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "rows cols");
        return TCL_ERROR;
    }
    if (Tcl_GetIntFromObj(interp, objv[1], &nRows) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[2], &nCols) != TCL_OK) {
        return TCL_ERROR;
    }
    elems = (Tcl_Obj **) Tcl_Alloc((unsigned) nCols * sizeof(Tcl_Obj *));
    outer = Tcl_NewListObj(0, NULL);
    for (i = 0; i < nRows; i++) {
        for (j = 0; j < nCols; j++) {
            elems[j] = Tcl_NewDoubleObj(i + j * 0.5);
        }
        Tcl_ListObjAppendElement(NULL, outer, Tcl_NewListObj(nCols, elems));
    }
    Tcl_Free((char *) elems);
    Tcl_SetObjResult(interp, outer);
    return TCL_OK;
}

/* The operands of the long sums: X, rows x cols, and y, rows long. */
static double *sumX, *sumY;
static int sumRows, sumCols;

/* floor::sums rows cols -- makes X and y, filled with values in [0, 1). */
static int
SumsCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int rows, cols;
    size_t i, n;
    (void)cd;
    if (objc != 3 || Tcl_GetIntFromObj(interp, objv[1], &rows) != TCL_OK
            || Tcl_GetIntFromObj(interp, objv[2], &cols) != TCL_OK
            || rows < 1 || cols < 1) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: floor::sums rows cols", -1));
        return TCL_ERROR;
    }
    free(sumX);
    free(sumY);
    n = (size_t) rows * (size_t) cols;
    sumX = malloc(n * sizeof(double));
    sumY = malloc((size_t) rows * sizeof(double));
    if (sumX == NULL || sumY == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
        return TCL_ERROR;
    }
    for (i = 0; i < n; i++) {
        sumX[i] = (double) (i * 2654435761u % 1000003u) / 1000003.0;
    }
    for (i = 0; i < (size_t) rows; i++) {
        sumY[i] = (double) (i * 40503u % 65537u) / 65537.0;
    }
    sumRows = rows;
    sumCols = cols;
    return TCL_OK;
}

/* floor::dot -- the first column's storage, rows long, against y: one sum
 * in index order. */
static int
DotCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    double s = 0.0;
    int i;
    (void)cd;
    (void)objc;
    (void)objv;
    for (i = 0; i < sumRows; i++) {
        s += sumX[i] * sumY[i];
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(s));
    return TCL_OK;
}

/* floor::xty -- X'y: cols sums, each in index order, X read row by row. */
static int
XtyCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    double s[64] = {0};
    int i, j, cols = sumCols < 64 ? sumCols : 64;
    (void)cd;
    (void)objc;
    (void)objv;
    for (i = 0; i < sumRows; i++) {
        const double *row = sumX + (size_t) i * (size_t) sumCols;
        for (j = 0; j < cols; j++) {
            s[j] += row[j] * sumY[i];
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(s[0] + s[cols - 1]));
    return TCL_OK;
}

int
Floor_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6-", 0) == NULL) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "floor::getdoubles", GetDoublesCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "floor::buildlist", BuildListCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "floor::sums", SumsCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "floor::dot", DotCmd, NULL, NULL);
    Tcl_CreateObjCommand(interp, "floor::xty", XtyCmd, NULL, NULL);
    return Tcl_PkgProvide(interp, "floor", "1.0");
}
