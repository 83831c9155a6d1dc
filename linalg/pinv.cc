// pinv.cc --
//
//	tensor::linalg pinv and matrix_power: the pseudo-inverse through the
//	SVD with numpy's cutoff, and integer powers by numpy's repeated
//	squaring. Both multiply matrices here, each element a sum in index
//	order, so that they give the same bits on every thread count.

#include "linalgInt.h"
#include "../core/parallel.h"

#include <algorithm>

namespace {

// Multiply-adds between two polls of the interpreter.
constexpr int64_t kPollWork = int64_t(1) << 26;

/*
 * MatMul --
 *
 *	c = a b, c(i, j) the sum over l = 0, 1, ... of a(i, l) b(l, j), added
 *	in that order. Columns of c are shared among the worker threads;
 *	the interpreter is polled between batches of them.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR (no memory, or an interruption).
 */
int MatMul(Tcl_Interp *interp, const Matrix &a, const Matrix &b, Matrix *c)
{
    if (AllocMatrix(interp, c, a.rows, b.cols, true) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t perColumn = static_cast<int64_t>(a.rows) * (a.cols > 0 ? a.cols : 1);
    const int64_t batch = std::max<int64_t>(1, kPollWork / std::max<int64_t>(perColumn, 1));
    for (int64_t j0 = 0; j0 < b.cols; j0 += batch) {
        const int64_t j1 = std::min<int64_t>(b.cols, j0 + batch);
        const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 16) / perColumn);
        ParallelFor(j1 - j0, grain, [&](int64_t lo, int64_t hi) {
            for (int64_t j = j0 + lo; j < j0 + hi; j++) {
                for (int i = 0; i < a.rows; i++) {
                    double sum = 0.0;
                    for (int l = 0; l < a.cols; l++) {
                        sum += a.at(i, l) * b.at(l, static_cast<int>(j));
                    }
                    c->at(i, static_cast<int>(j)) = sum;
                }
            }
        });
        if (Interrupted(interp)) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int Identity(Tcl_Interp *interp, int n, Matrix *m)
{
    if (AllocMatrix(interp, m, n, n, true) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < n; i++) {
        m->at(i, i) = 1.0;
    }
    return TCL_OK;
}

// dst takes src's elements; src is left empty.
void Move(Matrix *dst, Matrix *src)
{
    dst->rows = src->rows;
    dst->cols = src->cols;
    dst->buf.Reset(src->buf.release());
}

// a replaced by its inverse, X solving a X = I by dgesv as inv does.
int Invert(Tcl_Interp *interp, Tcl_Obj *name, Matrix *a)
{
    Matrix x;
    TclBlock<int> ipiv;
    if (Identity(interp, a->rows, &x) != TCL_OK || AllocWork(interp, &ipiv, a->rows) != TCL_OK ||
        Interrupted(interp)) {
        return TCL_ERROR;
    }
    if (a->rows > 0) {
        const int info = LapackSolve(a, ipiv.get(), &x);
        if (info > 0) {
            return Singular(interp, name, info);
        } else if (info < 0) {
            return LapackRefused(interp, "dgesv", info);
        }
    }
    Move(a, &x);
    return Interrupted(interp) ? TCL_ERROR : TCL_OK;
}

} // namespace

// tensor::linalg pinv A Ap ?-rcond r?
//
// As numpy.linalg.pinv: A = U diag(s) Vt (dgesdd, the thin factors); each
// singular value above r times the largest (r by default 1e-15) is
// inverted and the others become 0, and Ap = Vt^T (s' U^T), the product
// with the scaled rows made first.
int LinalgPinv(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    Matrix a;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireMatrix(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    const int m = A->dims[0], n = A->dims[1], k = std::min(m, n);
    const int dims[2] = {n, m};
    Outputs out("tensor::linalg");
    double *result;
    if (out.Add(interp, args.names[1]) != TCL_OK ||
        out.Shape(interp, 0, 2, dims, &result) != TCL_OK ||
        ReadMatrix(interp, aName, A, &a) != TCL_OK) {
        return TCL_ERROR;
    }
    if (k > 0) {
        Matrix u, vt, vtT, w, p;
        TclBlock<double> s;
        if (AllocMatrix(interp, &u, m, k, false) != TCL_OK ||
            AllocMatrix(interp, &vt, k, n, false) != TCL_OK ||
            AllocWork(interp, &s, k) != TCL_OK || Interrupted(interp)) {
            return TCL_ERROR;
        }
        const int info = LapackSvd(interp, 'S', &a, s.get(), &u, &vt);
        if (info > 0) {
            return RaiseError(interp, ErrCode("VALUE", "NOCONVERGENCE", aName), "the SVD of \"",
                              aName, "\" did not converge");
        } else if (info < 0) {
            return LapackRefused(interp, "dgesdd", info);
        }
        if (Interrupted(interp)) {
            return TCL_ERROR;
        }
        const double cutoff = (args.hasRcond ? args.rcond : 1e-15) * s[0];
        if (AllocMatrix(interp, &vtT, n, k, false) != TCL_OK ||
            AllocMatrix(interp, &w, k, m, false) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int l = 0; l < k; l++) {
            const double inv = s[l] > cutoff ? 1.0 / s[l] : 0.0;
            for (int j = 0; j < m; j++) {
                w.at(l, j) = inv * u.at(j, l);
            }
            for (int i = 0; i < n; i++) {
                vtT.at(i, l) = vt.at(l, i);
            }
        }
        if (MatMul(interp, vtT, w, &p) != TCL_OK) {
            return TCL_ERROR;
        }
        WriteRowMajor(p, n, m, result);
    }
    return out.Commit(interp);
}

// tensor::linalg matrix_power A n P
//
// numpy's order: the powers A, A^2, A^4 ... by squaring, each one whose bit
// of |n| is set multiplied onto the result from the right, the first taken
// as it is, except that A^3 is (A A) A; A^0 is the identity and a negative
// n the power of A's inverse.
int LinalgMatrixPower(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    int power;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireSquare(interp, aName, A) != TCL_OK ||
        Tcl_GetIntFromObj(interp, args.names[1], &power) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = A->dims[0];
    const int dims[2] = {n, n};
    Outputs out("tensor::linalg");
    double *result;
    Matrix z;
    if (out.Add(interp, args.names[2]) != TCL_OK ||
        out.Shape(interp, 0, 2, dims, &result) != TCL_OK ||
        ReadMatrix(interp, aName, A, &z) != TCL_OK) {
        return TCL_ERROR;
    }
    Matrix acc;
    if (power == 0) {
        if (Identity(interp, n, &acc) != TCL_OK) {
            return TCL_ERROR;
        }
    } else {
        if (power < 0 && Invert(interp, aName, &z) != TCL_OK) {
            return TCL_ERROR;
        }
        // |INT_MIN| does not fit an int.
        uint32_t bits = power < 0 ? 0u - static_cast<uint32_t>(power) : static_cast<uint32_t>(power);
        bool first = true, haveAcc = false;
        if (bits == 3) {
            // numpy's one exception to the order below: (A A) A.
            Matrix sq;
            if (MatMul(interp, z, z, &sq) != TCL_OK || MatMul(interp, sq, z, &acc) != TCL_OK) {
                return TCL_ERROR;
            }
            bits = 0;
        }
        while (bits > 0) {
            if (!first) {
                Matrix sq;
                if (MatMul(interp, z, z, &sq) != TCL_OK) {
                    return TCL_ERROR;
                }
                Move(&z, &sq);
            }
            first = false;
            if (bits & 1u) {
                if (!haveAcc) {
                    if (AllocMatrix(interp, &acc, n, n, false) != TCL_OK) {
                        return TCL_ERROR;
                    }
                    memcpy(acc.data(), z.data(), sizeof(double) * static_cast<size_t>(n) * n);
                    haveAcc = true;
                } else {
                    Matrix prod;
                    if (MatMul(interp, acc, z, &prod) != TCL_OK) {
                        return TCL_ERROR;
                    }
                    Move(&acc, &prod);
                }
            }
            bits >>= 1;
        }
    }
    if (n > 0) {
        WriteRowMajor(acc, n, n, result);
    }
    return out.Commit(interp);
}
