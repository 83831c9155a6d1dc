// cumulative.cc --
//
//	Running sums and products along one index, and n-th differences. Every
//	value is made in double precision, one element at a time in index
//	order, so a running sum's last element is the bits of the "reduce sum"
//	along the same index on every machine and for every split of the work.

#include "toolbox.h"

#include "../core/storage.h"

#include <vector>

namespace {

// Slice s is one line of ext elements along the index, its neighbours inner apart in source and
// result alike. A slice writes only its own places in out, so disjoint ranges of slices can be
// filled independently.
template <typename T>
void CumulateSlices(const Tensor *t, const AxisLayout &l, int kind, int n, double *out,
                    int64_t sBegin, int64_t sEnd)
{
    const T *src = static_cast<const T *>(t->data);
    const int64_t ext = l.ext, inner = l.inner;
    const int64_t m = kind == CUM_DIFF ? std::max<int64_t>(0, ext - n) : ext;
    std::vector<double> buf(kind == CUM_DIFF ? static_cast<size_t>(ext) : 0);
    for (int64_t s = sBegin; s < sEnd; s++) {
        const T *x = src + l.Base(s);
        // The result has m places along the index where the source has ext, so the offset is
        // rebuilt from s: with inner 3 and m 4, slice 5 starts at 1 * 4 * 3 + 2 = 14.
        double *r = out + (s / inner) * m * inner + s % inner;
        if (kind == CUM_SUM) {
            double acc = 0.0;
            for (int64_t j = 0; j < ext; j++) {
                acc += LoadAs<T>(x[j * inner]);
                r[j * inner] = acc;
            }
        } else if (kind == CUM_PROD) {
            double acc = 1.0;
            for (int64_t j = 0; j < ext; j++) {
                acc *= LoadAs<T>(x[j * inner]);
                r[j * inner] = acc;
            }
        } else {
            double *b = buf.data();
            for (int64_t j = 0; j < ext; j++) {
                b[j] = LoadAs<T>(x[j * inner]);
            }
            // Differences are taken in place, and j must ascend so that b[j + 1] still holds the
            // previous pass's value: 1 4 9 16 becomes 3 5 7, then 2 2 for n = 2. The bound on ext
            // ends the passes early for a large n.
            for (int step = 1; step <= n && step < ext; step++) {
                for (int64_t j = 0; j < ext - step; j++) {
                    b[j] = b[j + 1] - b[j];
                }
            }
            // Only the first m entries are differences of order n; those behind them are left over
            // from earlier passes.
            for (int64_t j = 0; j < m; j++) {
                r[j * inner] = b[j];
            }
        }
    }
}

} // namespace

// n counts only for CUM_DIFF. A refused index returns before result is touched.
int CumulativeAlong(Tcl_Interp *interp, const Tensor *t, int index, int kind, int n,
                    Tensor *result)
{
    if (CheckAlongIndex(interp, t, index) != TCL_OK) {
        return TCL_ERROR;
    }
    const AxisLayout l(t, index);
    result->type = TENSOR_DOUBLE;
    result->order = t->order;
    memcpy(result->dims, t->dims, sizeof(result->dims));
    if (kind == CUM_DIFF) {
        // An n of ext or more leaves extent 0, and the call then succeeds with an empty result.
        result->dims[index] = static_cast<int>(std::max<int64_t>(0, l.ext - n));
    }
    result->data = nullptr;
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tensor_NElements(result) == 0) {
        return TCL_OK;
    }
    double *out = static_cast<double *>(result->data);
    // Estimated work per slice, with n capped at ext as the passes are: ext 100 and n 2 give 300.
    const int64_t perSlice = kind == CUM_DIFF ? l.ext * std::min<int64_t>(n, l.ext) + l.ext
                                              : l.ext;
    const int status = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return RunPieces(interp, l.Slices(), perSlice, [&](int64_t b, int64_t e) {
            CumulateSlices<T>(t, l, kind, n, out, b, e);
        });
    });
    // A run that failed may have left slices unwritten, so the partial result is released.
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
