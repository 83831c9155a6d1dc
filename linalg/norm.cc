// norm.cc --
//
//	tensor::linalg norm, rank and cond: scalars of a matrix or vector,
//	with numpy.linalg's definitions and defaults, returned as the
//	command's result.

#include "linalgInt.h"

#include <cfloat>
#include <limits>

namespace {

// Computes scalar measures of a tensor and sets them as the interpreter's result. Inputs are read
// into a private column-major Matrix, which the singular value routine may then destroy, leaving
// the tensor alone. Norms that need no decomposition are summed directly or handed to
// LapackFrobenius; the nuclear and 2-norms, matrix rank and the condition number go through
// SingularValues and rely on its descending order. Vectors and matrices follow different rules,
// chosen by the tensor's order, because a vector is read as one column and the Matrix alone cannot
// tell them apart.
constexpr double kInf = std::numeric_limits<double>::infinity();

int BadOrder(Tcl_Interp *interp, Tcl_Obj *ord, const char *kind, const char *allowed)
{
    return RaiseError(interp, ErrCode("ARGS", ord), "invalid norm order \"", ord, "\" for ",
                      kind, ": must be ", allowed);
}

// ord is put into the message, so it must not be null. Callers get here with a negative order,
// which can come only from an explicit -ord.
int EmptyUndefined(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *ord)
{
    return RaiseError(interp, ErrCode("SHAPE", name), "the norm of order ", ord,
                      " of the empty \"", name, "\" is undefined");
}

// The largest (or, with smallest, the least) sum of magnitudes over the
// columns of a, or over its rows with byRows.
double ExtremeSum(const Matrix &a, bool byRows, bool smallest)
{
    // For the rows (1, -2) and (3, 4), the column sums are 4 and 6 and the row sums 3 and 7.
    // Orders 1 and -1 therefore give 6 and 4, and inf and -inf give 7 and 3.
    const int outer = byRows ? a.rows : a.cols, inner = byRows ? a.cols : a.rows;
    // Each start value loses to any finite sum. With no sums at all it would be returned as it is,
    // which is why MatrixNorm deals with empty matrices first.
    double best = smallest ? kInf : 0.0;
    for (int p = 0; p < outer; p++) {
        double sum = 0.0;
        for (int q = 0; q < inner; q++) {
            sum += std::fabs(byRows ? a.at(p, q) : a.at(q, p));
        }
        best = smallest ? std::fmin(best, sum) : std::fmax(best, sum);
    }
    return best;
}

int VectorNorm(Tcl_Interp *interp, Tcl_Obj *name, const Matrix &x, Tcl_Obj *ord, double *norm)
{
    double p = 2.0;
    if (ord != nullptr) {
        const char *word = Tcl_GetString(ord);
        // The two matrix-only words are refused by name. Parsing with a null interp keeps Tcl from
        // leaving its own message, so BadOrder's is the one seen; NaN is refused too, since it
        // would match none of the cases below.
        if (strcmp(word, "fro") == 0 || strcmp(word, "nuc") == 0 ||
            Tcl_GetDoubleFromObj(nullptr, ord, &p) != TCL_OK || std::isnan(p)) {
            return BadOrder(interp, ord, "a vector", "a number, inf or -inf");
        }
    }
    const int n = x.rows;
    const double *v = x.data();
    // A negative order looks for a least magnitude or divides by the entries, so it has no value
    // without elements. Orders of zero and above continue.
    if (n == 0 && p < 0) {
        return EmptyUndefined(interp, name, ord);
    }
    if (p == 2.0) {
        *norm = LapackFrobenius(x);
    } else if (p == kInf || p == -kInf) {
        // The largest magnitude starts from 0 and the least from infinity, so the first element
        // replaces the start value in the minimum.
        double best = p > 0 ? 0.0 : kInf;
        for (int i = 0; i < n; i++) {
            best = p > 0 ? std::fmax(best, std::fabs(v[i])) : std::fmin(best, std::fabs(v[i]));
        }
        *norm = best;
    } else if (p == 0.0) {
        int count = 0;
        for (int i = 0; i < n; i++) {
            // Order 0 counts the nonzero entries, the comparison adding 0 or 1: (0, 5, -2) gives
            // 2.
            count += v[i] != 0.0;
        }
        *norm = count;
    } else if (p == 1.0) {
        double sum = 0.0;
        for (int i = 0; i < n; i++) {
            sum += std::fabs(v[i]);
        }
        *norm = sum;
    } else {
        // The general p-norm: (1, 2) with p = 3 sums to 9 and gives about 2.08. With a negative p,
        // a zero entry makes the sum infinite and the result 0. Order -2 of a vector is handled
        // here, unlike a matrix's, which needs singular values.
        double sum = 0.0;
        for (int i = 0; i < n; i++) {
            sum += std::pow(std::fabs(v[i]), p);
        }
        *norm = std::pow(sum, 1.0 / p);
    }
    return TCL_OK;
}

int MatrixNorm(Tcl_Interp *interp, Tcl_Obj *name, Matrix *a, Tcl_Obj *ord, double *norm)
{
    static const char allowed[] = "fro, nuc, 1, -1, 2, -2, inf or -inf";
    // The sign of the order is kept apart in smallest, so that 1 and -1, 2 and -2, inf and -inf
    // share a kind. Without -ord the kind stays FRO.
    enum { FRO, NUC, ONE, TWO, INF } kind = FRO;
    bool smallest = false;
    if (ord != nullptr) {
        const char *word = Tcl_GetString(ord);
        double p;
        if (strcmp(word, "fro") == 0) {
            kind = FRO;
        } else if (strcmp(word, "nuc") == 0) {
            kind = NUC;
        } else if (Tcl_GetDoubleFromObj(nullptr, ord, &p) != TCL_OK) {
            return BadOrder(interp, ord, "a matrix", allowed);
        } else if (p == 1.0 || p == -1.0) {
            kind = ONE;
            smallest = p < 0;
        } else if (p == 2.0 || p == -2.0) {
            kind = TWO;
            smallest = p < 0;
        } else if (p == kInf || p == -kInf) {
            kind = INF;
            smallest = p < 0;
        } else {
            return BadOrder(interp, ord, "a matrix", allowed);
        }
    }
    const int k = a->rows < a->cols ? a->rows : a->cols;
    // The order has been validated by now, so a bad one is reported for an empty matrix as well.
    // smallest implies that ord was given, as EmptyUndefined needs.
    if (k == 0) {
        if (smallest) {
            return EmptyUndefined(interp, name, ord);
        }
        *norm = 0.0;
        return TCL_OK;
    }
    switch (kind) {
    case FRO:
        *norm = LapackFrobenius(*a);
        return TCL_OK;
    case ONE:
    case INF:
        *norm = ExtremeSum(*a, kind == INF, smallest);
        return TCL_OK;
    case NUC:
    case TWO:
        break;
    }
    TclBlock<double> s;
    // Destroys a, which is acceptable because nothing reads it afterwards.
    if (SingularValues(interp, name, a, &s) != TCL_OK) {
        return TCL_ERROR;
    }
    if (kind == TWO) {
        *norm = smallest ? s[k - 1] : s[0];
    } else {
        double sum = 0.0;
        for (int i = 0; i < k; i++) {
            sum += s[i];
        }
        *norm = sum;
    }
    return TCL_OK;
}

// Looks up the vector or matrix aName as *A and reads it into a, a vector
// as one column.
int ReadVectorOrMatrix(Tcl_Interp *interp, Tcl_Obj *aName, Tensor **A, Matrix *a)
{
    if (LookupInput(interp, aName, A) != TCL_OK ||
        RequireVectorOrMatrix(interp, aName, *A) != TCL_OK) {
        return TCL_ERROR;
    }
    return ReadMatrix(interp, aName, *A, a);
}

} // namespace

// s is allocated here and owned by the caller's block. An interrupt is looked for on both sides of
// the LAPACK call, and one that arrives during it discards the finished values.
int SingularValues(Tcl_Interp *interp, Tcl_Obj *name, Matrix *a, TclBlock<double> *s)
{
    const int k = a->rows < a->cols ? a->rows : a->cols;
    if (AllocWork(interp, s, k) != TCL_OK || Interrupted(interp)) {
        return TCL_ERROR;
    }
    // LAPACK is not called for an empty matrix; the caller sees success and must not read from s.
    if (k == 0) {
        return TCL_OK;
    }
    // Job N asks for the values without the vectors, so no U or Vt is passed.
    const int info = LapackSvd(interp, 'N', a, s->get(), nullptr, nullptr);
    if (info > 0) {
        return RaiseError(interp, ErrCode("VALUE", "NOCONVERGENCE", name), "the SVD of \"", name,
                          "\" did not converge");
    } else if (info < 0) {
        // Covers the failed workspace as well, since kLapackNoMemory is negative; LapackRefused
        // tells the two apart.
        return LapackRefused(interp, "dgesdd", info);
    }
    return Interrupted(interp) ? TCL_ERROR : TCL_OK;
}

// tensor::linalg norm A ?-ord o?
int LinalgNorm(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    Matrix a;
    if (ReadVectorOrMatrix(interp, aName, &A, &a) != TCL_OK) {
        return TCL_ERROR;
    }
    double norm = 0.0;
    // The order of A decides, not its shape: an n x 1 matrix follows the matrix rules, so -ord 3
    // works on a vector of n elements and is refused for that matrix.
    if ((A->order == 1 ? VectorNorm(interp, aName, a, args.ord, &norm)
                       : MatrixNorm(interp, aName, &a, args.ord, &norm)) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(norm));
    return TCL_OK;
}

// tensor::linalg rank A ?-tol t?
//
// The number of singular values above tol, by default the largest times
// max(m, n) times the machine epsilon; a vector has rank 1 unless it is
// all zeros.
int LinalgRank(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    Matrix a;
    if (ReadVectorOrMatrix(interp, aName, &A, &a) != TCL_OK) {
        return TCL_ERROR;
    }
    int rank = 0;
    if (A->order == 1) {
        // Stops at the first nonzero element. -tol has no effect on a vector.
        for (int i = 0; i < a.rows && rank == 0; i++) {
            rank = a.at(i, 0) != 0.0;
        }
    } else {
        TclBlock<double> s;
        const int k = a.rows < a.cols ? a.rows : a.cols;
        const int big = a.rows > a.cols ? a.rows : a.cols;
        if (SingularValues(interp, aName, &a, &s) != TCL_OK) {
            return TCL_ERROR;
        }
        // A 3 x 2 matrix whose largest singular value is 4 gets 4 * 3 * DBL_EPSILON, about
        // 2.7e-15. k is tested before s[0] is read because an empty matrix has no singular values.
        const double tol =
            args.hasTol ? args.tol : k > 0 ? s[0] * static_cast<double>(big) * DBL_EPSILON : 0.0;
        for (int i = 0; i < k; i++) {
            // The comparison is strict, so a zero matrix, whose default tolerance is 0, has rank
            // 0.
            rank += s[i] > tol;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(rank));
    return TCL_OK;
}

// tensor::linalg cond A
//
// The 2-norm condition number, largest over least singular value: Inf for
// a singular matrix, as numpy gives.
int LinalgCond(Tcl_Interp *interp, const LinalgArgs &args)
{
    Tcl_Obj *aName = args.names[0];
    Tensor *A;
    Matrix a;
    TclBlock<double> s;
    if (LookupInput(interp, aName, &A) != TCL_OK || RequireMatrix(interp, aName, A) != TCL_OK) {
        return TCL_ERROR;
    }
    const int k = A->dims[0] < A->dims[1] ? A->dims[0] : A->dims[1];
    // Rejected before the tensor is read, which also guarantees that s[0] and s[k - 1] exist
    // below.
    if (k == 0) {
        return RaiseError(interp, ErrCode("SHAPE", aName), "the condition number of the empty \"",
                          aName, "\" is undefined");
    }
    if (ReadMatrix(interp, aName, A, &a) != TCL_OK ||
        SingularValues(interp, aName, &a, &s) != TCL_OK) {
        return TCL_ERROR;
    }
    // The test keeps a zero matrix from dividing 0 by 0, which would give NaN instead of infinity.
    // Singular values 6 and 2 give 3.
    const double cond = s[k - 1] > 0.0 ? s[0] / s[k - 1] : kInf;
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(cond));
    return TCL_OK;
}
