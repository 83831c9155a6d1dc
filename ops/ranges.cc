// ranges.cc --
//
//	Starting tensors: evenly spaced ranges computed as NumPy's linspace
//	and arange compute them (so the values are NumPy's bits), identity
//	matrices with a diagonal offset, the diagonal matrix of a vector and
//	the diagonal of a matrix, and constant tensors. Every element depends
//	on its position alone, so large fills spread over the workers.

#include "toolbox.h"

#include "../core/storage.h"

namespace {

// A double tensor of the shape with storage, or TCL_ERROR.
int MakeDouble(Tcl_Interp *interp, int order, const int dims[], Tensor *result)
{
    result->type = TENSOR_DOUBLE;
    result->order = order;
    memcpy(result->dims, dims, sizeof(int) * static_cast<size_t>(order));
    result->data = nullptr;
    return AllocTensorStorage(interp, result, false);
}

// Fills r[i] = value(i) for i in [0, n) on the workers.
template <typename Fn> int FillEach(Tcl_Interp *interp, double *r, int64_t n, Fn value)
{
    return RunPieces(interp, n, 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) {
            r[i] = value(i);
        }
    });
}

} // namespace

// numpy.linspace: i * step + start with step = (stop - start) / div,
// i / div * delta where the step underflows to zero, and stop itself last.
int FillLinspace(Tcl_Interp *interp, double start, double stop, int num, bool endpoint,
                 Tensor *result)
{
    if (MakeDouble(interp, 1, &num, result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->data);
    const double div = endpoint ? num - 1.0 : static_cast<double>(num);
    const double delta = stop - start;
    const double step = delta / div;
    int status;
    if (div > 0 && step == 0) {
        status = FillEach(interp, r, num, [&](int64_t i) {
            return static_cast<double>(i) / div * delta + start;
        });
    } else if (div > 0) {
        status = FillEach(interp, r, num, [&](int64_t i) {
            return static_cast<double>(i) * step + start;
        });
    } else {
        status = FillEach(interp, r, num, [&](int64_t i) {
            return static_cast<double>(i) * delta + start;
        });
    }
    if (status == TCL_OK && endpoint && num > 1) {
        r[num - 1] = stop;
    }
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}

// numpy.arange: ceil((stop - start) / step) values: start, start + step,
// then start + i * delta, delta being (start + step) - start.
int FillArange(Tcl_Interp *interp, double start, double stop, double step, Tensor *result)
{
    const double len = std::ceil((stop - start) / step);
    if (!(len < 2147483648.0)) {
        return RaiseError(interp, ErrCode("MEMORY"),
                          "tensor too large: its elements would take more than 2147483647 bytes");
    }
    int num = len > 0 ? static_cast<int>(len) : 0;
    if (MakeDouble(interp, 1, &num, result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->data);
    const double delta = (start + step) - start;
    const int status = FillEach(interp, r, num, [&](int64_t i) {
        return i == 0 ? start : i == 1 ? start + step : start + static_cast<double>(i) * delta;
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}

int FillEye(Tcl_Interp *interp, int n, int m, int k, Tensor *result)
{
    const int dims[2] = {n, m};
    if (MakeDouble(interp, 2, dims, result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->data);
    const int64_t cols = m;
    const int status = FillEach(interp, r, int64_t(n) * m, [&](int64_t i) {
        return i % cols - i / cols == k ? 1.0 : 0.0;
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}

int TakeDiag(Tcl_Interp *interp, const Tensor *t, int k, Tensor *result)
{
    if (t->order != 1 && t->order != 2) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "diag takes a tensor of order 1 or 2, not ", t->order);
    }
    const int64_t absK = k < 0 ? -int64_t(k) : k;
    result->type = t->type;
    result->data = nullptr;
    if (t->order == 1) {
        const int64_t side = t->dims[0] + absK;
        if (side > INT32_MAX) {
            return RaiseError(interp, ErrCode("MEMORY"), "tensor too large: its elements "
                              "would take more than 2147483647 bytes");
        }
        result->order = 2;
        result->dims[0] = result->dims[1] = static_cast<int>(side);
    } else {
        const int64_t rows = t->dims[0], cols = t->dims[1];
        const int64_t len = k >= 0 ? std::min(rows, cols - k) : std::min(rows + k, cols);
        result->order = 1;
        result->dims[0] = static_cast<int>(std::max<int64_t>(0, len));
    }
    if (AllocTensorStorage(interp, result, t->order == 1) != TCL_OK) {
        return TCL_ERROR;
    }
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *src = static_cast<const T *>(t->data);
        T *dst = static_cast<T *>(result->data);
        const int64_t r0 = k < 0 ? absK : 0, c0 = k > 0 ? absK : 0;
        if (t->order == 1) {
            const int64_t side = result->dims[0];
            for (int64_t i = 0; i < t->dims[0]; i++) {
                dst[(r0 + i) * side + c0 + i] = src[i];
            }
        } else {
            const int64_t cols = t->dims[1];
            for (int64_t i = 0; i < result->dims[0]; i++) {
                dst[i] = src[(r0 + i) * cols + c0 + i];
            }
        }
    });
    return TCL_OK;
}

int FillFull(Tcl_Interp *interp, int order, const int dims[], double value, Tensor *result)
{
    if (MakeDouble(interp, order, dims, result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->data);
    const int status = FillEach(interp, r, Tensor_NElements(result), [&](int64_t) {
        return value;
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
