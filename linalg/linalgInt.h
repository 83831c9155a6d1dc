// linalgInt.h --
//
//	Internal interface of tensor::linalg: column-major work matrices read
//	from tensors, and the thin wrappers around LAPACK (lapack.cc,
//	the only file that calls it). Nothing here is exported.

#ifndef TENSOR_LINALG_INT_H
#define TENSOR_LINALG_INT_H

#include "../core/cmdtable.h"
#include "../core/outputs.h"

#include <vector>

#define LINALG_HIDDEN TENSOR_HIDDEN

// A matrix of doubles in LAPACK's column-major layout, leading dimension
// max(rows, 1).
struct Matrix {
    int rows = 0;
    int cols = 0;
    TclBlock<double> buf;
    double *data() const { return buf.get(); }
    int ld() const { return rows > 0 ? rows : 1; }
    double &at(int i, int j) const { return buf[i + static_cast<int64_t>(j) * ld()]; }
};

// Gives m room for rows x cols doubles (zeroed when zero is set); a MEMORY
// error when there is none.
int AllocMatrix(Tcl_Interp *interp, Matrix *m, int rows, int cols, bool zero) LINALG_HIDDEN;

// The MEMORY error of tensor::linalg.
int NoMemory(Tcl_Interp *interp) LINALG_HIDDEN;

// Room for n items of LAPACK workspace, or the MEMORY error.
template <typename T>
int AllocWork(Tcl_Interp *interp, TclBlock<T> *b, int64_t n)
{
    return b->Alloc(n) ? TCL_OK : NoMemory(interp);
}

// --- inputs ----------------------------------------------------------------

// The tensor an input word names, or a LOOKUP error.
int LookupInput(Tcl_Interp *interp, Tcl_Obj *name, Tensor **t) LINALG_HIDDEN;

// SHAPE errors unless t is a matrix (order 2), a square one, or (for
// right-hand sides and norms) a vector or matrix.
int RequireMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t) LINALG_HIDDEN;
int RequireSquare(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t) LINALG_HIDDEN;
int RequireVectorOrMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t) LINALG_HIDDEN;

// Reads t whole as doubles into m, column-major: a matrix as itself, a
// vector as one column. A NaN or an infinity is a VALUE error naming the
// first such element.
int ReadMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t, Matrix *m) LINALG_HIDDEN;

// Copies the leading rows x cols block of the column-major m into dst,
// row-major.
void WriteRowMajor(const Matrix &m, int rows, int cols, double *dst) LINALG_HIDDEN;

// --- LAPACK ------------------------------------------------------------------
//
// Each wrapper takes column-major arrays with the leading dimensions of
// Matrix, obtains its own workspace (a workspace query first where LAPACK
// has one), and returns LAPACK's info: 0, or > 0 for the routine's own
// failure (a zero pivot, a minor not positive, no convergence). A
// workspace that cannot be obtained is the MEMORY error and kLapackNoMemory.

constexpr int kLapackNoMemory = -1000000;

// Opens OpenBLAS once per process, on first use; an IO error when it cannot
// be opened. Every tensor::linalg call passes here before any other.
int LoadLapack(Tcl_Interp *interp) LINALG_HIDDEN;
// The file name LoadLapack opens.
const char *LapackLibraryName() LINALG_HIDDEN;
// A symbol of the opened library, or NULL.
void *LapackSymbol(const char *name) LINALG_HIDDEN;

// Held around every call into the opened library: one thread at a time,
// and none once the process has begun to exit.
class LINALG_HIDDEN LapackTurn {
public:
    LapackTurn();
    ~LapackTurn();
    LapackTurn(const LapackTurn &) = delete;
    LapackTurn &operator=(const LapackTurn &) = delete;
};

// LU with partial pivoting of the square a in place (dgetrf); ipiv has n.
int LapackLu(Matrix *a, int *ipiv) LINALG_HIDDEN;
// A X = B, LU and solve in one (dgesv).
int LapackSolve(Matrix *a, int *ipiv, Matrix *b) LINALG_HIDDEN;
// A X = B for a triangular a, read from its lower or upper triangle
// (dtrtrs); info k > 0 when diagonal element k is zero.
int LapackTriangularSolve(bool lower, const Matrix *a, Matrix *b) LINALG_HIDDEN;
// Cholesky factor, lower triangle of a in place (dpotrf 'L').
int LapackCholesky(Matrix *a) LINALG_HIDDEN;
// Least squares by the SVD (dgelsd): b has max(m, n) rows; s gets min(m, n)
// singular values, *rank the effective rank.
int LapackLeastSquares(Tcl_Interp *interp, Matrix *a, Matrix *b, double *s, double rcond,
                       int *rank) LINALG_HIDDEN;
// QR (dgeqrf): reflectors below the diagonal of a, tau gets min(m, n).
int LapackQr(Tcl_Interp *interp, Matrix *a, double *tau) LINALG_HIDDEN;
// The first q->cols columns of Q from k reflectors in q (dorgqr).
int LapackQrQ(Tcl_Interp *interp, Matrix *q, int k, const double *tau) LINALG_HIDDEN;
// SVD by divide and conquer (dgesdd); jobz 'N', 'S' or 'A'; u and vt are
// unused with 'N'.
int LapackSvd(Tcl_Interp *interp, char jobz, Matrix *a, double *s, Matrix *u,
              Matrix *vt) LINALG_HIDDEN;
// Symmetric eigenproblem from the lower triangle (dsyevd 'L'); with
// vectors, a is overwritten by the eigenvectors.
int LapackSymEigen(Tcl_Interp *interp, bool vectors, Matrix *a, double *w) LINALG_HIDDEN;
// General eigenproblem (dgeev), right eigenvectors into vr when it is not
// NULL.
int LapackEigen(Tcl_Interp *interp, Matrix *a, double *wr, double *wi, Matrix *vr) LINALG_HIDDEN;
// The Frobenius norm, by LAPACK's scaled sum of squares (dlange 'F'), which
// neither overflows nor underflows on the way.
double LapackFrobenius(const Matrix &a) LINALG_HIDDEN;

// The message of a LAPACK call that failed for want of workspace (already
// set) or refused an argument (info < 0, a fault of this package).
int LapackRefused(Tcl_Interp *interp, const char *routine, int info) LINALG_HIDDEN;

// --- subcommands -----------------------------------------------------------

// The parsed words of one tensor::linalg call: the tensor names in order,
// then the options the subcommand knows.
struct LinalgArgs {
    std::vector<Tcl_Obj *> names;
    bool full = false;                // svd -full
    bool complete = false;            // qr -complete
    bool hasRcond = false;            // lstsq -rcond
    double rcond = 0;
    bool hasTol = false;              // rank -tol
    double tol = 0;
    Tcl_Obj *ord = nullptr;           // norm -ord
    bool lower = false;               // solve -lower
    bool upper = false;               // solve -upper
    Tcl_Obj *residuals = nullptr;     // lstsq -residuals name
    Tcl_Obj *singular = nullptr;      // lstsq -singular name
};

#define LINALG_SUBCMD(name) int name(Tcl_Interp *interp, const LinalgArgs &args) LINALG_HIDDEN
LINALG_SUBCMD(LinalgSolve);
LINALG_SUBCMD(LinalgInv);
LINALG_SUBCMD(LinalgDet);
LINALG_SUBCMD(LinalgLstsq);
LINALG_SUBCMD(LinalgCholesky);
LINALG_SUBCMD(LinalgQr);
LINALG_SUBCMD(LinalgSvd);
LINALG_SUBCMD(LinalgEigh);
LINALG_SUBCMD(LinalgEig);
LINALG_SUBCMD(LinalgNorm);
LINALG_SUBCMD(LinalgRank);
LINALG_SUBCMD(LinalgCond);
LINALG_SUBCMD(LinalgPinv);
LINALG_SUBCMD(LinalgMatrixPower);
#undef LINALG_SUBCMD

// The SINGULAR error of a matrix whose LU factorization has zero pivot
// (solve.cc).
int Singular(Tcl_Interp *interp, Tcl_Obj *name, int pivot) LINALG_HIDDEN;

// Singular values of the matrix named by name, descending, into s (room for
// min(rows, cols)); a is destroyed. Shared by norm, rank and cond.
int SingularValues(Tcl_Interp *interp, Tcl_Obj *name, Matrix *a, TclBlock<double> *s) LINALG_HIDDEN;

// CheckInterrupt, for before and after a LAPACK call, which cannot be
// stopped once it runs.
inline int Interrupted(Tcl_Interp *interp) { return CheckInterrupt(interp) != TCL_OK; }

#endif // TENSOR_LINALG_INT_H
