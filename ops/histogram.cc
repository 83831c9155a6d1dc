// histogram.cc --
//
//	Histograms and bincount. Elements are read as doubles, as the
//	reductions read them, but for equal bins over float tensors, which
//	are binned in float as NumPy bins float32 data. Equal bins place each
//	value as NumPy's histogram does: an index from the value's offset
//	times the bins per unit, then corrected by one against the edges,
//	which are numpy.linspace's bits (rounded to float for float tensors),
//	so values within an ulp of an edge land in NumPy's bin. Counts are
//	made on the workers, one set of counts per piece, added at the end:
//	integer sums, exact for any split. Weighted sums keep one order for
//	every thread count: a histogram's in blocks of 65536 elements, each
//	summed in element order and the blocks added in order (NumPy's own
//	blocks, so equal bins give its bits); a bincount's in element order on
//	the calling thread, as numpy.bincount sums them.

#include "toolbox.h"

#include "../core/storage.h"

#include <cmath>
#include <vector>

namespace {

// NumPy's block of elements for weighted sums.
constexpr int64_t kBlock = 65536;

// Splits n elements over the workers, each piece with its own counts of
// nBins bins: as many pieces as threads, fewer when the counts would
// outweigh the elements they count.
int64_t CountPieces(int64_t n, int64_t nBins)
{
    const int64_t byWork = n / std::max<int64_t>(kBlock, nBins);
    return std::max<int64_t>(1, std::min<int64_t>(ParallelThreads(), byWork));
}

// Runs body(b, e, p) over the n elements in slabs between polls for
// cancellation, each slab cut into pieces p of [0, pieces) on the workers,
// piece p always covering elements b .. e - 1 of the same share of its
// slab.
int SlabPieces(Tcl_Interp *interp, int64_t n, int64_t pieces,
               FunctionRef<void(int64_t, int64_t, int64_t)> body)
{
    const int64_t slab = std::max<int64_t>(int64_t(1) << 22, pieces * kBlock);
    for (int64_t s = 0; s < n; s += slab) {
        const int64_t len = std::min(slab, n - s);
        ParallelFor(pieces, 1, [&](int64_t pb, int64_t pe) {
            for (int64_t p = pb; p < pe; p++) {
                body(s + len * p / pieces, s + len * (p + 1) / pieces, p);
            }
        });
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The bin of x among nBins equal bins, f being its offset from the first
// edge times the bins per unit, corrected by one against the edges as
// NumPy corrects it.
inline int64_t EqualBin(double x, double f, const double *edges, int64_t nBins)
{
    int64_t i = f < static_cast<double>(nBins) ? static_cast<int64_t>(f) : nBins - 1;
    if (x < edges[i]) {
        i--;
    } else if (i != nBins - 1 && x >= edges[i + 1]) {
        i++;
    }
    return i;
}

// The bin of x among given edges, the last bin closed; -1 outside them
// (NaN too).
inline int64_t EdgeBin(double x, const double *edges, int64_t nBins)
{
    if (!(x >= edges[0] && x <= edges[nBins])) {
        return -1;
    }
    if (x == edges[nBins]) {
        return nBins - 1;
    }
    return (std::upper_bound(edges, edges + nBins + 1, x) - edges) - 1;
}

// Calls add(i, bin) for each element i in [b, e) of src that falls in a
// bin.
template <typename T, typename Add>
void PlaceRange(const T *src, int64_t b, int64_t e, const HistogramBins &bins, Add add)
{
    const double *edges = bins.edges.data();
    const int64_t nBins = static_cast<int64_t>(bins.edges.size()) - 1;
    if (bins.count > 0 && std::is_same_v<T, float>) {
        // NumPy keeps float32 data in float32: the range, the offset and
        // its scaling are rounded to float.
        const float first = static_cast<float>(bins.first);
        const float last = static_cast<float>(bins.last);
        const float norm = static_cast<float>(bins.norm);
        for (int64_t i = b; i < e; i++) {
            const float x = static_cast<float>(src[i]);
            if (x >= first && x <= last) {
                const float f = (x - first) * norm;
                add(i, EqualBin(x, f, edges, nBins));
            }
        }
    } else if (bins.count > 0) {
        const double first = bins.first, last = bins.last, norm = bins.norm;
        for (int64_t i = b; i < e; i++) {
            const double x = LoadAs<T>(src[i]);
            if (x >= first && x <= last) {
                add(i, EqualBin(x, (x - first) * norm, edges, nBins));
            }
        }
    } else {
        for (int64_t i = b; i < e; i++) {
            const int64_t k = EdgeBin(LoadAs<T>(src[i]), edges, nBins);
            if (k >= 0) {
                add(i, k);
            }
        }
    }
}

// Counts into int32 bins: pieces of the elements on the workers, each into
// its own counts, then added. place(b, e, count) counts elements [b, e).
int CountOnWorkers(Tcl_Interp *interp, int64_t n, int64_t nBins, int32_t *out,
                   FunctionRef<void(int64_t, int64_t, int32_t *)> place)
{
    const int64_t pieces = CountPieces(n, nBins);
    std::vector<int32_t> counts(static_cast<size_t>(pieces * nBins), 0);
    if (SlabPieces(interp, n, pieces, [&](int64_t b, int64_t e, int64_t p) {
            place(b, e, counts.data() + p * nBins);
        }) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int64_t k = 0; k < nBins; k++) {
        int32_t sum = 0;
        for (int64_t p = 0; p < pieces; p++) {
            sum += counts[static_cast<size_t>(p * nBins + k)];
        }
        out[k] = sum;
    }
    return TCL_OK;
}

// Weighted sums in blocks of kBlock elements: a group of blocks on the
// workers, each into its own sums from zero, then added into out in block
// order. place(b, e, sums) adds the weights of elements [b, e).
int SumBlocks(Tcl_Interp *interp, int64_t n, int64_t nBins, double *out,
              FunctionRef<void(int64_t, int64_t, double *)> place)
{
    std::fill_n(out, nBins, 0.0);
    const int64_t group = std::clamp<int64_t>((int64_t(1) << 21) / nBins, 1, 64);
    std::vector<double> sums(static_cast<size_t>(group * nBins));
    const int64_t nBlocks = (n + kBlock - 1) / kBlock;
    InterruptPoll poll(interp, 1);
    for (int64_t g = 0; g < nBlocks; g += group) {
        const int64_t gEnd = std::min(nBlocks, g + group);
        ParallelFor(gEnd - g, 1, [&](int64_t bb, int64_t be) {
            for (int64_t k = bb; k < be; k++) {
                double *s = sums.data() + k * nBins;
                std::fill_n(s, nBins, 0.0);
                const int64_t first = (g + k) * kBlock;
                place(first, std::min(n, first + kBlock), s);
            }
        });
        for (int64_t k = 0; k < gEnd - g; k++) {
            const double *s = sums.data() + k * nBins;
            for (int64_t j = 0; j < nBins; j++) {
                out[j] += s[j];
            }
        }
        if (poll.Tick() != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// result: an order-1 tensor of type and extent n, storage zeroed.
int MakeVector(Tcl_Interp *interp, int type, int64_t n, Tensor *result)
{
    if (n > INT32_MAX) {
        return RaiseError(interp, ErrCode("MEMORY"),
                          "tensor too large: its elements would take more than 2147483647 bytes");
    }
    result->type = type;
    result->order = 1;
    result->dims[0] = static_cast<int>(n);
    result->data = nullptr;
    return AllocTensorStorage(interp, result, true);
}

// A value as messages show it: a float type's as Tcl prints a double.
std::string FormatValue(double x, bool isFloat)
{
    char buf[TCL_DOUBLE_SPACE + 1];
    if (isFloat) {
        Tcl_PrintDouble(nullptr, x, buf);
    } else {
        snprintf(buf, sizeof buf, "%.0f", x);
    }
    return buf;
}

bool IsFloatType(int type) { return type == TENSOR_DOUBLE || type == TENSOR_FLOAT; }

// The smallest and largest element, NaN when any is NaN (as numpy's min
// and max), made on the workers.
int DataRange(Tcl_Interp *interp, const Tensor *t, double *lo, double *hi)
{
    const int64_t n = Tensor_NElements(t);
    const int64_t pieces = CountPieces(n, 1);
    std::vector<double> los(static_cast<size_t>(pieces), HUGE_VAL);
    std::vector<double> his(static_cast<size_t>(pieces), -HUGE_VAL);
    std::vector<char> nans(static_cast<size_t>(pieces), 0);
    const int status = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *src = static_cast<const T *>(t->data);
        return SlabPieces(interp, n, pieces, [&](int64_t b, int64_t e, int64_t p) {
            double l = los[p], h = his[p];
            bool nan = false;
            for (int64_t i = b; i < e; i++) {
                const double x = LoadAs<T>(src[i]);
                nan |= x != x;
                l = x < l ? x : l;
                h = x > h ? x : h;
            }
            los[p] = l;
            his[p] = h;
            nans[p] |= nan;
        });
    });
    *lo = HUGE_VAL;
    *hi = -HUGE_VAL;
    for (int64_t p = 0; p < pieces; p++) {
        if (nans[p]) {
            *lo = *hi = NAN;
            break;
        }
        *lo = std::min(*lo, los[p]);
        *hi = std::max(*hi, his[p]);
    }
    return status;
}

} // namespace

int CheckHistogramEdges(Tcl_Interp *interp, const std::vector<double> &edges)
{
    if (edges.size() < 2) {
        return RaiseError(interp, ErrCode("VALUE"), "histogram needs at least two bin edges");
    }
    for (size_t i = 0; i < edges.size(); i++) {
        if (std::isnan(edges[i])) {
            return RaiseError(interp, ErrCode("VALUE"), "histogram: bin edge ",
                              static_cast<int>(i), " is NaN");
        }
        if (i > 0 && edges[i] < edges[i - 1]) {
            return RaiseError(interp, ErrCode("VALUE"), "histogram: bin edge ",
                              static_cast<int>(i), " (", FormatValue(edges[i], true),
                              ") is below the one before it (",
                              FormatValue(edges[i - 1], true), ")");
        }
    }
    return TCL_OK;
}

int EdgesTensor(Tcl_Interp *interp, const HistogramBins &bins, Tensor *result)
{
    if (MakeVector(interp, TENSOR_DOUBLE, static_cast<int64_t>(bins.edges.size()), result) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    std::copy(bins.edges.begin(), bins.edges.end(), static_cast<double *>(result->data));
    return TCL_OK;
}

int HistogramEdges(Tcl_Interp *interp, const Tensor *data, HistogramBins *bins)
{
    if (bins->count == 0) {
        return TCL_OK;
    }
    double first = bins->lo, last = bins->hi;
    if (bins->ranged) {
        if (!(std::isfinite(first) && std::isfinite(last))) {
            return RaiseError(interp, ErrCode("VALUE"), "histogram: the range [",
                              FormatValue(first, true), ", ", FormatValue(last, true),
                              "] is not finite");
        }
        if (first > last) {
            return RaiseError(interp, ErrCode("VALUE"), "histogram: the range [",
                              FormatValue(first, true), ", ", FormatValue(last, true),
                              "] has its lo above its hi");
        }
    } else {
        if (Tensor_NElements(data) == 0) {
            first = 0;
            last = 1;
        } else {
            if (DataRange(interp, data, &first, &last) != TCL_OK) {
                return TCL_ERROR;
            }
            if (!(std::isfinite(first) && std::isfinite(last))) {
                return RaiseError(interp, ErrCode("VALUE"), "histogram: the data's range [",
                                  FormatValue(first, true), ", ", FormatValue(last, true),
                                  "] is not finite");
            }
        }
    }
    // NumPy gives float32 data float32 edges, rounded from the double
    // ones; the data's own range is a float32 one, so their difference is
    // rounded to float too.
    const bool single = data->type == TENSOR_FLOAT;
    const bool singleRange = single && !bins->ranged && first != last &&
                             Tensor_NElements(data) > 0;
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    const int num = bins->count + 1;
    TempTensor edges;
    if (FillLinspace(interp, first, last, num, true, edges.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    const double *e = static_cast<const double *>(edges.get()->data);
    bins->edges.assign(e, e + num);
    if (single) {
        for (double &x : bins->edges) {
            x = static_cast<float>(x);
        }
    }
    const double width = singleRange ? static_cast<float>(last) - static_cast<float>(first)
                                     : last - first;
    bins->norm = bins->count / width;
    bins->first = first;
    bins->last = last;
    return TCL_OK;
}

int TensorHistogram(Tcl_Interp *interp, const Tensor *data, const HistogramBins &bins,
                    const Tensor *weights, Tensor *result)
{
    const int64_t nBins = static_cast<int64_t>(bins.edges.size()) - 1;
    const int64_t n = Tensor_NElements(data);
    if (MakeVector(interp, weights ? TENSOR_DOUBLE : TENSOR_INT, nBins, result) != TCL_OK) {
        return TCL_ERROR;
    }
    int status = TCL_OK;
    if (n > 0 && weights == nullptr) {
        status = DispatchType(data->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(data->data);
            return CountOnWorkers(interp, n, nBins, static_cast<int32_t *>(result->data),
                                  [&](int64_t b, int64_t e, int32_t *c) {
                                      PlaceRange(src, b, e, bins,
                                                 [c](int64_t, int64_t k) { c[k]++; });
                                  });
        });
    } else if (n > 0) {
        status = DispatchType(data->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(data->data);
            return DispatchType(weights->type, [&](auto wtag) {
                using W = typename decltype(wtag)::type;
                const W *w = static_cast<const W *>(weights->data);
                return SumBlocks(interp, n, nBins, static_cast<double *>(result->data),
                                 [&](int64_t b, int64_t e, double *s) {
                                     PlaceRange(src, b, e, bins, [s, w](int64_t i, int64_t k) {
                                         s[k] += LoadAs<W>(w[i]);
                                     });
                                 });
            });
        });
    }
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}

int TensorBincount(Tcl_Interp *interp, const Tensor *values, int minLength,
                   const Tensor *weights, Tensor *result)
{
    const int64_t n = Tensor_NElements(values);
    // The first value that is not a whole number >= 0, and the largest.
    const int64_t pieces = CountPieces(n, 1);
    std::vector<int64_t> bad(static_cast<size_t>(pieces), n);
    std::vector<double> tops(static_cast<size_t>(pieces), -1);
    const int scanned = DispatchType(values->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *src = static_cast<const T *>(values->data);
        return SlabPieces(interp, n, pieces, [&](int64_t b, int64_t e, int64_t p) {
            double t = tops[p];
            int64_t i = b;
            for (; i < e && bad[p] == n; i++) {
                const double x = LoadAs<T>(src[i]);
                if (!(x >= 0 && x == std::floor(x))) {
                    bad[p] = i;
                }
                t = x > t ? x : t;
            }
            tops[p] = t;
        });
    });
    if (scanned != TCL_OK) {
        return TCL_ERROR;
    }
    int64_t firstBad = n;
    double top = -1;
    for (int64_t p = 0; p < pieces; p++) {
        firstBad = std::min(firstBad, bad[p]);
        top = std::max(top, tops[p]);
    }
    if (firstBad < n) {
        const double x = DispatchType(values->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            return LoadAs<T>(static_cast<const T *>(values->data)[firstBad]);
        });
        return RaiseError(interp, ErrCode("VALUE", FormatValue(x, IsFloatType(values->type))),
                          "bincount: value ", FormatValue(x, IsFloatType(values->type)),
                          " at position ", static_cast<int>(firstBad),
                          x < 0 ? " is negative" : " is not a whole number");
    }
    const double length = std::max(top + 1, static_cast<double>(minLength));
    if (MakeVector(interp, weights ? TENSOR_DOUBLE : TENSOR_INT,
                   length > INT32_MAX ? int64_t(INT32_MAX) + 1 : static_cast<int64_t>(length),
                   result) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t nBins = result->dims[0];
    int status = TCL_OK;
    if (n > 0 && weights == nullptr) {
        status = DispatchType(values->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(values->data);
            return CountOnWorkers(interp, n, nBins, static_cast<int32_t *>(result->data),
                                  [&](int64_t b, int64_t e, int32_t *c) {
                                      for (int64_t i = b; i < e; i++) {
                                          c[static_cast<int64_t>(LoadAs<T>(src[i]))]++;
                                      }
                                  });
        });
    } else if (n > 0) {
        status = DispatchType(values->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(values->data);
            return DispatchType(weights->type, [&](auto wtag) {
                using W = typename decltype(wtag)::type;
                const W *w = static_cast<const W *>(weights->data);
                double *out = static_cast<double *>(result->data);
                InterruptPoll poll(interp, 1);
                for (int64_t s = 0; s < n; s += int64_t(1) << 22) {
                    for (int64_t i = s, e = std::min(n, s + (int64_t(1) << 22)); i < e; i++) {
                        out[static_cast<int64_t>(LoadAs<T>(src[i]))] += LoadAs<W>(w[i]);
                    }
                    if (poll.Tick() != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
                return TCL_OK;
            });
        });
    }
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
