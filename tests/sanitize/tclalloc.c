/*
 * tclalloc.c --
 *
 *	Routes the allocator of the static Tcl library to the C library's
 *	malloc, for the binaries built with sanitizers (the instrumented tclsh,
 *	the C interface tests, the fuzz targets). Tcl's own allocator carves
 *	small blocks and Tcl_Obj records out of large cached chunks: a small
 *	block the package forgets to free stays reachable inside its chunk, so
 *	LeakSanitizer never reports it, and an overrun inside a chunk is no
 *	error to AddressSanitizer. Through malloc every block is an allocation
 *	of its own, so both see the package's faults exactly and no suppression
 *	is needed. Linked with -Wl,--wrap= for the five symbols below.
 *
 *	TENSOR_ALLOC_LIMIT (bytes, fuzz builds only) makes larger requests
 *	fail, as on a machine with that much memory: Tcl_AttemptAlloc then
 *	returns NULL and Tcl_Alloc panics, which is how a fuzz target finds an
 *	allocation sized by hostile input that escapes the package's limits.
 */

#include <stdlib.h>
#include <tcl.h>

/* Tcl 9's allocator takes size_t sizes; Tcl 8's, unsigned int. */
#if TCL_MAJOR_VERSION >= 9
typedef size_t AllocSize;
#else
typedef unsigned int AllocSize;
#endif

char *__real_TclpAlloc(AllocSize size);
void __real_TclpFree(char *ptr);

char *__wrap_TclpAlloc(AllocSize size)
{
    static _Thread_local int primed;

    if (!primed) {
	/*
	 * The real allocator creates the thread's allocation cache on first
	 * use, and Tcl_CreateInterp keeps a pointer to it that the inline
	 * Tcl_Obj allocation reads: create it before anything else, in
	 * every thread that allocates.
	 */
	primed = 1;
	__real_TclpFree(__real_TclpAlloc(8));
    }
#ifdef TENSOR_ALLOC_LIMIT
    if (size > (AllocSize) TENSOR_ALLOC_LIMIT) {
	return NULL;
    }
#endif
    return malloc(size ? size : 1);
}

void __wrap_TclpFree(char *ptr)
{
    free(ptr);
}

char *__wrap_TclpRealloc(char *ptr, AllocSize size)
{
#ifdef TENSOR_ALLOC_LIMIT
    if (size > (AllocSize) TENSOR_ALLOC_LIMIT) {
	return NULL;
    }
#endif
    if (ptr == NULL) {
	return __wrap_TclpAlloc(size);
    }
    return realloc(ptr, size ? size : 1);
}

Tcl_Obj *__wrap_TclThreadAllocObj(void)
{
    Tcl_Obj *objPtr = malloc(sizeof(Tcl_Obj));

    if (objPtr == NULL) {
	Tcl_Panic("alloc: could not allocate a new object");
    }
    return objPtr;
}

void __wrap_TclThreadFreeObj(Tcl_Obj *objPtr)
{
    free(objPtr);
}
