// matrix.cc --
//
//	The edges of tensor::linalg: input tensors read whole into
//	column-major doubles, and the shape checks and messages they share.

#include "linalgInt.h"

namespace {

// Square tiles for the transposing copies, small enough that a tile of the
// source and one of the destination stay in the first-level cache.
constexpr int kTile = 32;

// Rows of a tile poll for cancellation between them.
constexpr int64_t kPollElems = 1 << 22;

// Transposes a row-major rows x cols array into m, which must already be allocated with that
// shape. In a 2 x 3 matrix, element (0, 1) moves from src[1] to dst[2], and element (1, 0) from
// src[3] to dst[1].
template <typename T>
void CopyColumnMajor(const T *src, int rows, int cols, Matrix *m)
{
    const int ld = m->ld();
    double *dst = m->data();
    // The last tile in either direction is cut to what remains: 70 rows are handled as 0-31, 32-63
    // and 64-69.
    for (int i0 = 0; i0 < rows; i0 += kTile) {
        const int i1 = i0 + kTile < rows ? i0 + kTile : rows;
        for (int j0 = 0; j0 < cols; j0 += kTile) {
            const int j1 = j0 + kTile < cols ? j0 + kTile : cols;
            for (int i = i0; i < i1; i++) {
                const T *row = src + static_cast<int64_t>(i) * cols;
                for (int j = j0; j < j1; j++) {
                    // The offset is computed in 64 bits because column times leading dimension can
                    // exceed an int even when both factors fit.
                    dst[i + static_cast<int64_t>(j) * ld] = LoadAs<T>(row[j]);
                }
            }
        }
    }
}

// The row-major position of the first element that is not finite, or -1.
template <typename T>
int64_t FirstNonFinite(const T *src, int64_t n)
{
    // Integer types have no NaN or infinity, so for them the scan is compiled out and the answer
    // is -1.
    if constexpr (std::is_floating_point_v<T>) {
        for (int64_t k = 0; k < n; k++) {
            if (!std::isfinite(src[k])) {
                return k;
            }
        }
    } else {
        (void)src;
        (void)n;
    }
    return -1;
}

} // namespace

int NoMemory(Tcl_Interp *interp)
{
    return RaiseError(interp, ErrCode("MEMORY"), "not enough memory for tensor::linalg");
}

int LapackRefused(Tcl_Interp *interp, const char *routine, int info)
{
    // The failed allocation has already set the MEMORY error, and raising another here would
    // replace it.
    if (info == kLapackNoMemory) {
        return TCL_ERROR;
    }
    // LAPACK reports a bad argument i as info = -i, so negating gives its position: -4 means the
    // fourth argument.
    return RaiseError(interp, ErrCode("VALUE", routine), "LAPACK's ", routine,
                      " refused its argument ", -info);
}

int AllocMatrix(Tcl_Interp *interp, Matrix *m, int rows, int cols, bool zero)
{
    m->rows = rows;
    m->cols = cols;
    // Both factors are at least 1, so an empty matrix still owns one element and data() can be
    // passed on with a leading dimension of 1. A 0 x 5 matrix gets 5 elements, a 5 x 0 one gets 5.
    const int64_t n = static_cast<int64_t>(m->ld()) * (cols > 0 ? cols : 1);
    if (!m->buf.Alloc(n)) {
        return NoMemory(interp);
    }
    if (zero) {
        memset(m->data(), 0, sizeof(double) * static_cast<size_t>(n));
    }
    return TCL_OK;
}

int LookupInput(Tcl_Interp *interp, Tcl_Obj *name, Tensor **t)
{
    *t = Tensor_Lookup(interp, Tcl_GetString(name));
    if (*t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", name), "\"", name, "\" is not a tensor");
    }
    return TCL_OK;
}

int RequireMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    if (t->order != 2) {
        return RaiseError(interp, ErrCode("SHAPE", name), "\"", name,
                          "\" is not a matrix: its order is ", t->order);
    }
    return TCL_OK;
}

int RequireSquare(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    // The order is checked first because dims[1] is read below and has a meaning here for order 2
    // alone.
    if (RequireMatrix(interp, name, t) != TCL_OK) {
        return TCL_ERROR;
    }
    if (t->dims[0] != t->dims[1]) {
        return RaiseError(interp, ErrCode("SHAPE", name), "matrix \"", name,
                          "\" is not square: ", t->dims[0], " x ", t->dims[1]);
    }
    return TCL_OK;
}

int RequireVectorOrMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t)
{
    if (t->order != 1 && t->order != 2) {
        return RaiseError(interp, ErrCode("SHAPE", name), "\"", name,
                          "\" is neither a vector nor a matrix: its order is ", t->order);
    }
    return TCL_OK;
}

int ReadMatrix(Tcl_Interp *interp, Tcl_Obj *name, const Tensor *t, Matrix *m)
{
    const int rows = t->dims[0];
    const int cols = t->order == 2 ? t->dims[1] : 1;
    if (AllocMatrix(interp, m, rows, cols, false) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t n = static_cast<int64_t>(rows) * cols;
    // An empty tensor has nothing to scan or copy; m keeps its shape and its small buffer.
    if (n == 0) {
        return TCL_OK;
    }
    // The scan runs over the source in storage order and before the copy, so the position reported
    // is the first in row-major order and m is left unfilled on error.
    const int64_t bad = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return FirstNonFinite(static_cast<const T *>(t->data), n);
    });
    if (bad >= 0) {
        // The list is created without a reference. Holding one across RaiseError keeps it alive
        // while the message is built, and it is dropped afterwards.
        Tcl_Obj *index = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(index);
        if (t->order == 2) {
            // Turns the flat position back into row and column: with 3 columns, position 5 is row
            // 1, column 2. cols cannot be zero here, since n is not.
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad / cols));
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad % cols));
        } else {
            Tcl_ListObjAppendElement(nullptr, index, Tcl_NewWideIntObj(bad));
        }
        RaiseError(interp, ErrCode("VALUE", "NONFINITE", name), "\"", name,
                   "\" holds a NaN or an infinity at {", index, "}");
        Tcl_DecrRefCount(index);
        return TCL_ERROR;
    }
    InterruptPoll poll(interp, kPollElems);
    // Cancellation is checked for all n elements before the copy starts, because CopyColumnMajor
    // returns nothing and cannot stop midway.
    if (poll.Tick(n) != TCL_OK) {
        return TCL_ERROR;
    }
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        CopyColumnMajor(static_cast<const T *>(t->data), rows, cols, m);
    });
    return TCL_OK;
}

// The inverse of CopyColumnMajor for a leading block. rows and cols must not exceed those of m,
// and dst needs rows * cols doubles.
void WriteRowMajor(const Matrix &m, int rows, int cols, double *dst)
{
    // The stride comes from m and not from rows, which may be smaller. Taking the leading 2 x 2
    // block of a matrix with 3 rows, element (1, 1) is read at src[4] and written to dst[3].
    const int ld = m.ld();
    const double *src = m.data();
    for (int j0 = 0; j0 < cols; j0 += kTile) {
        const int j1 = j0 + kTile < cols ? j0 + kTile : cols;
        for (int i0 = 0; i0 < rows; i0 += kTile) {
            const int i1 = i0 + kTile < rows ? i0 + kTile : rows;
            for (int j = j0; j < j1; j++) {
                const double *col = src + static_cast<int64_t>(j) * ld;
                for (int i = i0; i < i1; i++) {
                    dst[static_cast<int64_t>(i) * cols + j] = col[i];
                }
            }
        }
    }
}
