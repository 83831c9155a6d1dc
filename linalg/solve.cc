// solve.cc --
//
//	tensor::linalg solve, inv, det and lstsq: linear systems through the
//	LU factorization, and least squares through the SVD, as numpy.linalg
//	computes them.

#include "linalgInt.h"

#include <cfloat>

int Singular(Tcl_Interp *interp, Tcl_Obj *name, int pivot)
{
    return RaiseError(interp, ErrCode("VALUE", "SINGULAR", name, pivot), "matrix \"", name,
                      "\" is singular: pivot ", pivot, " of its LU factorization is zero");
}

namespace {

// A right-hand side must have as many rows as the matrix.
int CheckRows(Tcl_Interp *interp, Tcl_Obj *aName, const Tensor *a, Tcl_Obj *bName,
              const Tensor *b)
{
    if (b->dims[0] != a->dims[0]) {
        return RaiseError(interp, ErrCode("SHAPE", bName), "\"", bName, "\" has ", b->dims[0],
                          " rows, matrix \"", aName, "\" has ", a->dims[0]);
    }
    return TCL_OK;
}

// Solves a X = b by dgesv, a and b overwritten, and writes X row-major to
// x.
int SolveInto(Tcl_Interp *interp, Tcl_Obj *aName, Matrix *a, int *ipiv, Matrix *b, double *x)
{
    if (a->rows > 0) {
        const int info = LapackSolve(a, ipiv, b);
        if (info > 0) {
            return Singular(interp, aName, info);
        } else if (info < 0) {
            return LapackRefused(interp, "dgesv", info);
        }
    }
    if (Interrupted(interp)) {
        return TCL_ERROR;
    }
    WriteRowMajor(*b, a->rows, b->cols, x);
    return TCL_OK;
}

// The right-hand side of a solve: the matrix B (bName), or the identity
// of order n when B is NULL.
int ReadRightSide(Tcl_Interp *interp, Tcl_Obj *bName, const Tensor *B, int n, Matrix *b)
{
    if (B != nullptr) {
        return ReadMatrix(interp, bName, B, b);
    }
    if (AllocMatrix(interp, b, n, n, true) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        b->at(i, i) = 1.0;
    }
    return TCL_OK;
}

// solve and inv, which differ only in their right-hand side: makes xName
// of B's shape (A's for the identity) from the solution of A X = B.
int SolveCommand(Tcl_Interp *interp, Tcl_Obj *aName, const Tensor *A, Tcl_Obj *bName,
                 const Tensor *B, Tcl_Obj *xName)
{
    const Tensor *shape = B != nullptr ? B : A;
    Outputs out("tensor::linalg");
    double *x;
    Matrix a, b;
    TclBlock<int> ipiv;
    const int n = A->dims[0];
    if (out.Add(interp, xName) != TCL_OK ||
        out.Shape(interp, 0, shape->order, shape->dims, &x) != TCL_OK ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK ||
        ReadRightSide(interp, bName, B, n, &b) != TCL_OK ||
        AllocWork(interp, &ipiv, n) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (SolveInto(interp, aName, &a, ipiv.get(), &b, x) != TCL_OK) {
        return TCL_ERROR;
    }
    return out.Commit(interp);
}

// solve -lower or -upper: A X = B by substitution in the one triangle of A
// (dtrtrs), without factoring; the other triangle is not read.
int TriangularCommand(Tcl_Interp *interp, const LinalgArgs &args, const Tensor *A,
                      const Tensor *B)
{
    Tcl_Obj *aName = args.names[0], *bName = args.names[1];
    if (args.lower && args.upper) {
        return RaiseError(interp, ErrCode("ARGS"), "options -lower and -upper exclude each other");
    }
    Outputs out("tensor::linalg");
    double *x;
    Matrix a, b;
    if (out.Add(interp, args.names[2]) != TCL_OK ||
        out.Shape(interp, 0, B->order, B->dims, &x) != TCL_OK ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK || ReadMatrix(interp, bName, B, &b) != TCL_OK ||
        Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (a.rows > 0 && b.cols > 0) {
        const int info = LapackTriangularSolve(args.lower, &a, &b);
        if (info > 0) {
            return RaiseError(interp, ErrCode("VALUE", "SINGULAR", aName, info), "matrix \"",
                              aName, "\" is singular: its diagonal element ", info, " is zero");
        } else if (info < 0) {
            return LapackRefused(interp, "dtrtrs", info);
        }
    }
    if (Interrupted(interp)) {
        return TCL_ERROR;
    }
    WriteRowMajor(b, a.rows, b.cols, x);
    return out.Commit(interp);
}

} // namespace

// tensor::linalg solve A b x ?-lower|-upper?
int LinalgSolve(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0], *bName = args.names[1];
    Tensor *A, *B;
    if (LookupInput(interp, aName, &A) != TCL_OK || LookupInput(interp, bName, &B) != TCL_OK ||
        RequireSquare(interp, aName, A) != TCL_OK ||
        RequireVectorOrMatrix(interp, bName, B) != TCL_OK ||
        CheckRows(interp, aName, A, bName, B) != TCL_OK) {
        return TCL_ERROR;
    }
    if (args.lower || args.upper) {
        return TriangularCommand(interp, args, A, B);
    }
    return SolveCommand(interp, aName, A, bName, B, args.names[2]);
}

// tensor::linalg inv A Ai
//
// As numpy does: A X = I by dgesv.
int LinalgInv(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    return SolveCommand(interp, aName, A, nullptr, nullptr, args.names[1]);
}

// tensor::linalg det A
//
// The product of U's diagonal, in order, with the sign of the row
// interchanges; a zero pivot makes it 0, and an empty matrix gives 1.
int LinalgDet(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    Matrix a;
    TclBlock<int> ipiv;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK ||
        AllocWork(interp, &ipiv, A->dims[0]) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    double det = 1.0;
    if (a.rows > 0) {
        const int info = LapackLu(&a, ipiv.get());
        if (info < 0) {
            return LapackRefused(interp, "dgetrf", info);
        }
        if (info > 0) {
            det = 0.0;
        } else {
            bool negate = false;
            for (int i = 0; i < a.rows; i++) {
                det *= a.at(i, i);
                negate ^= ipiv[i] != i + 1;
            }
            det = negate ? -det : det;
        }
    }
    if (Interrupted(interp)) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(det));
    return TCL_OK;
}

// tensor::linalg lstsq X y beta ?-rcond r? ?-residuals res? ?-singular s?
//
// The minimum-norm least-squares solution by dgelsd; singular values below
// rcond times the largest count as zero. The result is the effective rank.
int LinalgLstsq(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *xName = args.names[0], *yName = args.names[1];
    Tensor *X, *Y;
    if (LookupInput(interp, xName, &X) != TCL_OK || LookupInput(interp, yName, &Y) != TCL_OK ||
        RequireMatrix(interp, xName, X) != TCL_OK ||
        RequireVectorOrMatrix(interp, yName, Y) != TCL_OK ||
        CheckRows(interp, xName, X, yName, Y) != TCL_OK) {
        return TCL_ERROR;
    }
    const int m = X->dims[0], n = X->dims[1];
    const int k = Y->order == 2 ? Y->dims[1] : 1;
    int dims[2] = {n, k};
    Outputs out("tensor::linalg");
    double *beta, *resid = nullptr, *sv = nullptr;
    Matrix a, y;
    if (out.Add(interp, args.names[2]) != TCL_OK ||
        (args.residuals != nullptr && out.Add(interp, args.residuals) != TCL_OK) ||
        (args.singular != nullptr && out.Add(interp, args.singular) != TCL_OK) ||
        out.Shape(interp, 0, Y->order, dims, &beta) != TCL_OK ||
        ReadMatrix(interp, xName, X, &a) != TCL_OK || ReadMatrix(interp, yName, Y, &y) != TCL_OK) {
        return TCL_ERROR;
    }
    const int kSv = m < n ? m : n;
    const int svSlot = args.residuals != nullptr ? 2 : 1;
    if (args.singular != nullptr && out.Shape(interp, svSlot, 1, &kSv, &sv) != TCL_OK) {
        return TCL_ERROR;
    }
    int rank = 0;
    // The residual components: the rows n.. of the solved right-hand side,
    // or all of y when X has no columns.
    Matrix *rest = &y;
    Matrix wide;
    if (m > 0 && n > 0) {
        // dgelsd returns the solution in the first n rows of a right-hand
        // side of max(m, n) rows, and wants one column at least: with no
        // columns, a zero one still gives the rank.
        Matrix *b = &y;
        if (n > m || k == 0) {
            if (AllocMatrix(interp, &wide, m > n ? m : n, k > 0 ? k : 1, true) != TCL_OK) {
                return TCL_ERROR;
            }
            for (int j = 0; j < k; j++) {
                memcpy(&wide.at(0, j), &y.at(0, j), sizeof(double) * static_cast<size_t>(m));
            }
            b = &wide;
        }
        TclBlock<double> s;
        const double rcond =
            args.hasRcond ? args.rcond : DBL_EPSILON * static_cast<double>(m > n ? m : n);
        if (AllocWork(interp, &s, m < n ? m : n) != TCL_OK || Interrupted(interp)) {
            return TCL_ERROR;
        }
        const int info = LapackLeastSquares(interp, &a, b, s.get(), rcond, &rank);
        if (info > 0) {
            return RaiseError(interp, ErrCode("VALUE", "NOCONVERGENCE", xName),
                              "the SVD of \"", xName, "\" did not converge");
        } else if (info < 0) {
            return LapackRefused(interp, "dgelsd", info);
        }
        if (Interrupted(interp)) {
            return TCL_ERROR;
        }
        WriteRowMajor(*b, n, k, beta);
        if (sv != nullptr) {
            memcpy(sv, s.get(), sizeof(double) * static_cast<size_t>(kSv));
        }
        rest = b;
    }
    if (args.residuals != nullptr) {
        // As numpy: the sums of squares only for a full-rank X with more
        // rows than columns, else no residuals at all.
        const bool full = rank == n && m > n;
        const int nRes = full ? k : 0;
        if (out.Shape(interp, 1, 1, &nRes, &resid) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int j = 0; j < nRes; j++) {
            double sum = 0.0;
            for (int i = n; i < m; i++) {
                sum += rest->at(i, j) * rest->at(i, j);
            }
            resid[j] = sum;
        }
    }
    if (out.Commit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(rank));
    return TCL_OK;
}
