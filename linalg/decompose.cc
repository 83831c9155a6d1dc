// decompose.cc --
//
//	tensor::linalg cholesky, qr, svd, eigh and eig: the standard
//	factorizations, each by the LAPACK routine numpy.linalg calls, with
//	numpy's output shapes and order.

#include "linalgInt.h"

namespace {

int NoConvergence(Tcl_Interp *interp, const char *what, Tcl_Obj *name)
{
    return RaiseError(interp, ErrCode("VALUE", "NOCONVERGENCE", name), what, " of \"", name,
                      "\" did not converge");
}

// The result of a LAPACK call that fails only by not converging.
int Converged(Tcl_Interp *interp, const char *routine, const char *what, Tcl_Obj *name,
              int info)
{
    if (info > 0) {
        return NoConvergence(interp, what, name);
    } else if (info < 0) {
        return LapackRefused(interp, routine, info);
    }
    return TCL_OK;
}

// Sets the leading square of a zeroed row-major rows x cols array to the
// identity: the orthogonal factors of an empty matrix.
void Identity(double *dst, int rows, int cols)
{
    for (int i = 0; i < rows && i < cols; i++) {
        dst[static_cast<int64_t>(i) * cols + i] = 1.0;
    }
}

} // namespace

// tensor::linalg cholesky A L
//
// The lower triangle L with A = L L^T, from A's lower triangle; zeros above
// the diagonal.
int LinalgCholesky(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    Outputs out("tensor::linalg");
    double *l;
    Matrix a;
    if (out.Add(interp, args.names[1]) != TCL_OK ||
        out.Shape(interp, 0, 2, A->dims, &l) != TCL_OK ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    const int n = a.rows;
    if (n > 0) {
        const int info = LapackCholesky(&a);
        if (info > 0) {
            return RaiseError(interp, ErrCode("VALUE", "NOTPOSITIVE", aName, info), "matrix \"",
                              aName, "\" is not positive definite: its leading minor of order ",
                              info, " is not positive");
        } else if (info < 0) {
            return LapackRefused(interp, "dpotrf", info);
        }
    }
    if (Interrupted(interp)) {
        return TCL_ERROR;
    }
    for (int j = 1; j < n; j++) {
        for (int i = 0; i < j; i++) {
            a.at(i, j) = 0.0;
        }
    }
    WriteRowMajor(a, n, n, l);
    return out.Commit(interp);
}

// tensor::linalg qr X Q R ?-complete?
//
// X = Q R with orthonormal columns in Q and R upper triangular: Q is m x k
// and R k x n for k = min(m, n), or with -complete Q m x m and R m x n.
// The signs are LAPACK's (Householder reflections, dgeqrf and dorgqr), as
// numpy's: R's diagonal may be negative.
int LinalgQr(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *xName = args.names[0];
    Tensor *X;
    if (LookupInput(interp, xName, &X) != TCL_OK || RequireMatrix(interp, xName, X) != TCL_OK) {
        return TCL_ERROR;
    }
    const int m = X->dims[0], n = X->dims[1], k = m < n ? m : n;
    const int qCols = args.complete ? m : k;
    const int qDims[2] = {m, qCols}, rDims[2] = {qCols, n};
    Outputs out("tensor::linalg");
    double *qOut, *rOut;
    Matrix a, q;
    TclBlock<double> tau;
    if (out.Add(interp, args.names[1]) != TCL_OK || out.Add(interp, args.names[2]) != TCL_OK ||
        out.Shape(interp, 0, 2, qDims, &qOut) != TCL_OK ||
        out.Shape(interp, 1, 2, rDims, &rOut) != TCL_OK ||
        ReadMatrix(interp, xName, X, &a) != TCL_OK ||
        AllocMatrix(interp, &q, m, qCols, false) != TCL_OK ||
        AllocWork(interp, &tau, k) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (k > 0) {
        const int info = LapackQr(interp, &a, tau.get());
        if (info != 0) {
            return LapackRefused(interp, "dgeqrf", info);
        }
    }
    // R from the upper triangle, then Q from the reflectors below it.
    for (int i = 0; i < k; i++) {
        for (int j = i; j < n; j++) {
            rOut[static_cast<int64_t>(i) * n + j] = a.at(i, j);
        }
    }
    if (m > 0 && qCols > 0) {
        const int copied = n < qCols ? n : qCols;
        for (int j = 0; j < copied; j++) {
            memcpy(&q.at(0, j), &a.at(0, j), sizeof(double) * static_cast<size_t>(m));
        }
        const int info = LapackQrQ(interp, &q, k, tau.get());
        if (info != 0) {
            return LapackRefused(interp, "dorgqr", info);
        }
    }
    if (Interrupted(interp)) {
        return TCL_ERROR;
    }
    WriteRowMajor(q, m, qCols, qOut);
    return out.Commit(interp);
}

// tensor::linalg svd X U s Vt ?-full?  |  tensor::linalg svd X s
//
// X = U diag(s) Vt with s descending (dgesdd): U is m x k and Vt k x n for
// k = min(m, n), or with -full m x m and n x n. The signs of each pair of
// singular vectors are LAPACK's.
int LinalgSvd(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *xName = args.names[0];
    const bool vectors = args.names.size() == 4;
    Tensor *X;
    if (LookupInput(interp, xName, &X) != TCL_OK || RequireMatrix(interp, xName, X) != TCL_OK) {
        return TCL_ERROR;
    }
    const int m = X->dims[0], n = X->dims[1], k = m < n ? m : n;
    const int uCols = args.full ? m : k, vtRows = args.full ? n : k;
    const int uDims[2] = {m, uCols}, vtDims[2] = {vtRows, n};
    Outputs out("tensor::linalg");
    double *uOut = nullptr, *sOut, *vtOut = nullptr;
    Matrix a, u, vt;
    if (vectors) {
        if (out.Add(interp, args.names[1]) != TCL_OK || out.Add(interp, args.names[2]) != TCL_OK ||
            out.Add(interp, args.names[3]) != TCL_OK ||
            out.Shape(interp, 0, 2, uDims, &uOut) != TCL_OK ||
            out.Shape(interp, 1, 1, &k, &sOut) != TCL_OK ||
            out.Shape(interp, 2, 2, vtDims, &vtOut) != TCL_OK ||
            AllocMatrix(interp, &u, m, uCols, false) != TCL_OK ||
            AllocMatrix(interp, &vt, vtRows, n, false) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (out.Add(interp, args.names[1]) != TCL_OK ||
               out.Shape(interp, 0, 1, &k, &sOut) != TCL_OK) {
        return TCL_ERROR;
    }
    if (ReadMatrix(interp, xName, X, &a) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (k == 0) {
        if (vectors) {
            Identity(uOut, m, uCols);
            Identity(vtOut, vtRows, n);
        }
        return out.Commit(interp);
    }
    const char jobz = !vectors ? 'N' : args.full ? 'A' : 'S';
    if (Converged(interp, "dgesdd", "the SVD", xName,
                  LapackSvd(interp, jobz, &a, sOut, &u, &vt)) != TCL_OK ||
        Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (vectors) {
        WriteRowMajor(u, m, uCols, uOut);
        WriteRowMajor(vt, vtRows, n, vtOut);
    }
    return out.Commit(interp);
}

// tensor::linalg eigh A w ?V?
//
// The symmetric eigenproblem from A's lower triangle (dsyevd, as numpy's
// default): w ascending, V's columns the orthonormal eigenvectors.
int LinalgEigh(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    const bool vectors = args.names.size() == 3;
    Tensor *A;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = A->dims[0];
    Outputs out("tensor::linalg");
    double *w, *v = nullptr;
    Matrix a;
    if (out.Add(interp, args.names[1]) != TCL_OK ||
        (vectors && out.Add(interp, args.names[2]) != TCL_OK) ||
        out.Shape(interp, 0, 1, &n, &w) != TCL_OK ||
        (vectors && out.Shape(interp, 1, 2, A->dims, &v) != TCL_OK) ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (n > 0) {
        if (Converged(interp, "dsyevd", "the eigenvalue iteration", aName,
                      LapackSymEigen(interp, vectors, &a, w)) != TCL_OK ||
            Interrupted(interp)) {
            return TCL_ERROR;
        }
        if (vectors) {
            WriteRowMajor(a, n, n, v);
        }
    }
    return out.Commit(interp);
}

// tensor::linalg eig A wr wi ?vr?
//
// The general eigenproblem (dgeev, balanced): eigenvalues wr + i wi in
// LAPACK's order, a complex pair adjacent with the positive imaginary part
// first. vr's column j is the eigenvector of a real eigenvalue; for a pair
// j, j+1 the columns hold the real and imaginary parts of the vector of
// eigenvalue j (its conjugate belongs to j+1). Each vector has Euclidean
// norm 1 and its largest component real.
int LinalgEig(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    const bool vectors = args.names.size() == 4;
    Tensor *A;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = A->dims[0];
    Outputs out("tensor::linalg");
    double *wr, *wi, *vrOut = nullptr;
    Matrix a, vr;
    if (out.Add(interp, args.names[1]) != TCL_OK || out.Add(interp, args.names[2]) != TCL_OK ||
        (vectors && out.Add(interp, args.names[3]) != TCL_OK) ||
        out.Shape(interp, 0, 1, &n, &wr) != TCL_OK || out.Shape(interp, 1, 1, &n, &wi) != TCL_OK ||
        (vectors && (out.Shape(interp, 2, 2, A->dims, &vrOut) != TCL_OK ||
                     AllocMatrix(interp, &vr, n, n, false) != TCL_OK)) ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (n > 0) {
        if (Converged(interp, "dgeev", "the eigenvalue iteration", aName,
                      LapackEigen(interp, &a, wr, wi, vectors ? &vr : nullptr)) != TCL_OK ||
            Interrupted(interp)) {
            return TCL_ERROR;
        }
        if (vectors) {
            WriteRowMajor(vr, n, n, vrOut);
        }
    }
    return out.Commit(interp);
}
