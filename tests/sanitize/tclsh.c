/*
 * tclsh.c --
 *
 *	A tclsh linked with the static Tcl library and the sanitizers, so that
 *	the script tests run with the package and the interpreter instrumented
 *	alike (see tclalloc.c for why the system tclsh cannot show leaks).
 */

#include <tcl.h>

int main(int argc, char **argv)
{
    Tcl_Main(argc, argv, Tcl_Init);
    return 0;
}
