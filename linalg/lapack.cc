// lapack.cc --
//
//	The only file that calls LAPACK: one wrapper per routine, each taking
//	Matrix arguments and finding its own workspace. The prototypes are
//	LAPACK's own (lapack.h, Fortran calling convention: every argument by
//	address, hidden string lengths at the end).

#include "linalgInt.h"

#include <dlfcn.h>
#include <lapack.h>

#include <pthread.h>
#include <stdlib.h>

#include <mutex>

// Resolves a fixed list of LAPACK routines from a shared library at run time and wraps them in
// functions that mostly hand back the routine's info code. LoadLapack must succeed before a
// wrapper runs, because the wrappers call through the table api, whose pointers stay null until
// OpenLibrary has found the whole list. Where the workspace size varies, a wrapper calls its
// routine twice: with lwork = -1, which only reports the size, then with buffers of that size.
// Matrices passed by non-const pointer are overwritten with results or scratch, so a caller that
// still needs one keeps a copy.
static_assert(sizeof(lapack_int) == sizeof(int), "LAPACK's integers are 32-bit here");

namespace {

// OpenBLAS is opened on the first tensor::linalg call, not when the
// package loads: it starts its threads as it is opened, and a process that
// never solves anything should neither carry them nor fail to load where
// they cannot start (a small address-space limit).
const char kLibrary[] = "libopenblas.so.0";

// The routines this file calls, typed by lapack.h's prototypes.
#define LAPACK_ROUTINES(X) \
    X(dgetrf) X(dgesv) X(dpotrf) X(dgelsd) X(dgeqrf) X(dorgqr) X(dgesdd) \
    X(dsyevd) X(dgeev) X(dlange) X(dtrtrs)

// decltype takes only the type of each prototype, so no link-time reference to the library arises.
// A name added to LAPACK_ROUTINES gets both its pointer here and its lookup in OpenLibrary.
struct LapackApi {
#define DECLARE_POINTER(name) decltype(&name##_) name;
    LAPACK_ROUTINES(DECLARE_POINTER)
#undef DECLARE_POINTER
};

// Written once, under loadOnce, and only read afterwards. A non-null library means the table is
// complete; otherwise loadError says why.
LapackApi api;
void *library = nullptr;
std::string loadError;
std::once_flag loadOnce;

// One call into OpenBLAS at a time, process-wide. This build's threaded
// BLAS loses work when two threads call it at once: a caller's job, handed
// to a worker that never takes it, leaves that caller spinning for good
// (two threads each inside svd hung so, under load, with or without exit).
// Taking turns costs little, as each call already runs on all of OpenBLAS's
// threads.
//
// exit while a thread is inside OpenBLAS: its library destructor joins its
// worker threads, which that call still waits on, so the process hung, or
// crashed on the queue it had freed. An exit handler, which runs before any
// library's destructor, bars new calls and waits for the one running to
// finish; a call arriving after it waits for the process to end. The lock
// and condition are static C objects, never destroyed, as threads may wait
// on them while the process ends.
pthread_mutex_t turnLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t turnChange = PTHREAD_COND_INITIALIZER;
bool busy = false;
bool exiting = false;

void FinishCallAtExit()
{
    pthread_mutex_lock(&turnLock);
    exiting = true;
    while (busy) {
        pthread_cond_wait(&turnChange, &turnLock);
    }
    pthread_mutex_unlock(&turnLock);
}

void OpenLibrary()
{
    void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        loadError = why != nullptr ? why : kLibrary;
        return;
    }
    LapackApi found{};
#define RESOLVE(name)                                                           \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(handle, #name "_")); \
    if (found.name == nullptr) {                                                \
        loadError = std::string(kLibrary) + " has no " #name;                   \
        return;                                                                 \
    }
    LAPACK_ROUTINES(RESOLVE)
#undef RESOLVE
    api = found;
    library = handle;
    atexit(FinishCallAtExit);
}

// Every LAPACK_x macro of lapack.h now calls through the table.
#undef LAPACK_GLOBAL
#define LAPACK_GLOBAL(lcname, UCNAME) api.lcname

// The workspace size a query left in *query, as a count LAPACK can take.
int WorkCount(Tcl_Interp *interp, double query, int64_t *n)
{
    const double c = std::ceil(query);
    // Written as a negation so that NaN fails it too: 0 or NaN gives a count of 1, while 3e9,
    // beyond what the 32-bit lwork can hold, is reported as out of memory.
    if (!(c >= 1.0) || c > static_cast<double>(INT_MAX)) {
        *n = 1;
        if (c > static_cast<double>(INT_MAX)) {
            return NoMemory(interp);
        }
        return TCL_OK;
    }
    *n = static_cast<int64_t>(c);
    return TCL_OK;
}

// Calls a LAPACK routine the way its workspace query wants: first with
// lwork = -1 (and liwork = -1), so that it leaves the sizes it needs in
// work[0] and iwork[0], then with workspaces of those sizes. call(work,
// lwork, iwork, liwork) makes one call and returns LAPACK's info; ints says
// whether the routine takes an integer workspace sized by the query too.
template <typename Call> int CallWithWork(Tcl_Interp *interp, bool ints, Call call)
{
    LapackTurn turn;
    double query = 0;
    int lwork = -1, iquery = 0, liwork = -1;
    int info = call(&query, &lwork, &iquery, &liwork);
    int64_t nwork;
    if (info != 0) {
        return info;
    }
    if (WorkCount(interp, query, &nwork) != TCL_OK) {
        return kLapackNoMemory;
    }
    TclBlock<double> work;
    TclBlock<int> iwork;
    if (AllocWork(interp, &work, nwork) != TCL_OK ||
        (ints && AllocWork(interp, &iwork, iquery > 1 ? iquery : 1) != TCL_OK)) {
        return kLapackNoMemory;
    }
    lwork = static_cast<int>(nwork);
    liwork = iquery > 1 ? iquery : 1;
    return call(work.get(), &lwork, iwork.get(), &liwork);
}

} // namespace

int LoadLapack(Tcl_Interp *interp)
{
    // A failed load also counts as the one run, so later calls report the same loadError without
    // trying again. Concurrent callers wait here for the first to finish.
    std::call_once(loadOnce, OpenLibrary);
    if (library == nullptr) {
        return RaiseError(interp, ErrCode("IO", kLibrary), "couldn't load LAPACK: ", loadError);
    }
    return TCL_OK;
}

LapackTurn::LapackTurn()
{
    pthread_mutex_lock(&turnLock);
    while (busy || exiting) {
        pthread_cond_wait(&turnChange, &turnLock);
    }
    busy = true;
    pthread_mutex_unlock(&turnLock);
}

LapackTurn::~LapackTurn()
{
    pthread_mutex_lock(&turnLock);
    busy = false;
    pthread_cond_broadcast(&turnChange);
    pthread_mutex_unlock(&turnLock);
}

const char *LapackLibraryName()
{
    return kLibrary;
}

// The name goes to dlsym as given, so a Fortran routine needs its trailing underscore. Null until
// LoadLapack has succeeded; this does not open the library itself.
void *LapackSymbol(const char *name)
{
    return library != nullptr ? dlsym(library, name) : nullptr;
}

int LapackLu(Matrix *a, int *ipiv)
{
    LapackTurn turn;
    int m = a->rows, n = a->cols, lda = a->ld(), info = 0;
    LAPACK_dgetrf(&m, &n, a->data(), &lda, ipiv, &info);
    return info;
}

int LapackSolve(Matrix *a, int *ipiv, Matrix *b)
{
    LapackTurn turn;
    int n = a->rows, nrhs = b->cols, lda = a->ld(), ldb = b->ld(), info = 0;
    LAPACK_dgesv(&n, &nrhs, a->data(), &lda, ipiv, b->data(), &ldb, &info);
    return info;
}

int LapackTriangularSolve(bool lower, const Matrix *a, Matrix *b)
{
    LapackTurn turn;
    int n = a->rows, nrhs = b->cols, lda = a->ld(), ldb = b->ld(), info = 0;
    LAPACK_dtrtrs(lower ? "L" : "U", "N", "N", &n, &nrhs, a->data(), &lda, b->data(), &ldb,
                  &info);
    return info;
}

int LapackCholesky(Matrix *a)
{
    LapackTurn turn;
    int n = a->rows, lda = a->ld(), info = 0;
    LAPACK_dpotrf("L", &n, a->data(), &lda, &info);
    return info;
}

int LapackLeastSquares(Tcl_Interp *interp, Matrix *a, Matrix *b, double *s, double rcond,
                       int *rank)
{
    int m = a->rows, n = a->cols, nrhs = b->cols, lda = a->ld(), ldb = b->ld();
    return CallWithWork(interp, true, [&](double *work, int *lwork, int *iwork, int *) {
        int info = 0;
        LAPACK_dgelsd(&m, &n, &nrhs, a->data(), &lda, b->data(), &ldb, s, &rcond, rank, work,
                      lwork, iwork, &info);
        return info;
    });
}

int LapackQr(Tcl_Interp *interp, Matrix *a, double *tau)
{
    int m = a->rows, n = a->cols, lda = a->ld();
    return CallWithWork(interp, false, [&](double *work, int *lwork, int *, int *) {
        int info = 0;
        LAPACK_dgeqrf(&m, &n, a->data(), &lda, tau, work, lwork, &info);
        return info;
    });
}

int LapackQrQ(Tcl_Interp *interp, Matrix *q, int k, const double *tau)
{
    int m = q->rows, n = q->cols, lda = q->ld();
    return CallWithWork(interp, false, [&](double *work, int *lwork, int *, int *) {
        int info = 0;
        LAPACK_dorgqr(&m, &n, &k, q->data(), &lda, tau, work, lwork, &info);
        return info;
    });
}

int LapackSvd(Tcl_Interp *interp, char jobz, Matrix *a, double *s, Matrix *u, Matrix *vt)
{
    int m = a->rows, n = a->cols, lda = a->ld();
    const int k = m < n ? m : n;
    // With 'N' the vectors are never referenced; LAPACK still wants
    // leading dimensions of at least 1.
    double dummy = 0;
    int ldu = 1, ldvt = 1;
    double *uData = &dummy, *vtData = &dummy;
    if (jobz != 'N') {
        ldu = u->ld();
        ldvt = vt->ld();
        uData = u->data();
        vtData = vt->data();
    }
    // dgesdd's integer workspace has a fixed size and no query.
    TclBlock<int> iwork;
    if (AllocWork(interp, &iwork, 8 * static_cast<int64_t>(k > 0 ? k : 1)) != TCL_OK) {
        return kLapackNoMemory;
    }
    const char job[2] = {jobz, '\0'};
    return CallWithWork(interp, false, [&](double *work, int *lwork, int *, int *) {
        int info = 0;
        LAPACK_dgesdd(job, &m, &n, a->data(), &lda, s, uData, &ldu, vtData, &ldvt, work, lwork,
                      iwork.get(), &info);
        return info;
    });
}

int LapackSymEigen(Tcl_Interp *interp, bool vectors, Matrix *a, double *w)
{
    int n = a->rows, lda = a->ld();
    const char *job = vectors ? "V" : "N";
    return CallWithWork(interp, true, [&](double *work, int *lwork, int *iwork, int *liwork) {
        int info = 0;
        LAPACK_dsyevd(job, "L", &n, a->data(), &lda, w, work, lwork, iwork, liwork, &info);
        return info;
    });
}

int LapackEigen(Tcl_Interp *interp, Matrix *a, double *wr, double *wi, Matrix *vr)
{
    int n = a->rows, lda = a->ld(), ldvl = 1;
    int ldvr = vr != nullptr ? vr->ld() : 1;
    double dummy = 0;
    double *vrData = vr != nullptr ? vr->data() : &dummy;
    const char *jobvr = vr != nullptr ? "V" : "N";
    return CallWithWork(interp, false, [&](double *work, int *lwork, int *, int *) {
        int info = 0;
        LAPACK_dgeev("N", jobvr, &n, a->data(), &lda, wr, wi, &dummy, &ldvl, vrData, &ldvr,
                     work, lwork, &info);
        return info;
    });
}

double LapackFrobenius(const Matrix &a)
{
    LapackTurn turn;
    int m = a.rows, n = a.cols, lda = a.ld();
    // The work array is read for the infinity norm only.
    return LAPACK_dlange("F", &m, &n, a.data(), &lda, nullptr);
}
