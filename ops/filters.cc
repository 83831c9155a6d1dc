// filters.cc --
//
//	Convolution, correlation and the standard filters, computed as
//	scipy.ndimage computes them. Each stage copies its source, as doubles,
//	into a buffer padded along the indices it filters by the boundary rule,
//	so that every result reads the buffer at fixed offsets from its own
//	place; the kernels of kernels/filter.cc then work along runs of
//	adjacent results, split over the worker threads. Each result's sum has
//	one order, whatever the level or the thread count:
//
//	- convolve and correlate add the products of the nonzero weights,
//	  kernel elements in index order (the last index fastest; for convolve
//	  of the reversed kernel), to 0;
//	- a separable filter is one pass per filtered index, in the order of
//	  the indices, each scipy's correlate1d: a symmetric line kernel adds
//	  the centre's product, then (x[-r] + x[r]) w[-r] ... (x[-1] + x[1])
//	  w[-1] (differences for an antisymmetric one), any other the last
//	  tap's product and then the others in order;
//	- uniform_filter keeps scipy's running mean along each index.

#include "filters.h"
#include "toolbox.h"

#include "../core/storage.h"
#include "../kernels/filter.h"
#include "../kernels/kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

const char *const boundaryNames[6] = {"constant", "nearest", "reflect", "mirror", "wrap",
                                      nullptr};
const char *const outputModeNames[4] = {"same", "full", "valid", nullptr};

namespace {

const FilterKernels &Filters()
{
    static const FilterKernels *table = [] {
        const char *level = KernelLevelName();
        return strcmp(level, "avx512") == 0 ? &kernels_avx512::filterKernels
               : strcmp(level, "avx2") == 0 ? &kernels_avx2::filterKernels
                                            : &kernels_base::filterKernels;
    }();
    return *table;
}

// The results of a run chunk handed to a kernel at once.
constexpr int64_t kChunk = 2048;

// The source index that position x (of a padded index) reads, or -1 for
// the constant.
int64_t MapIndex(int64_t x, int64_t n, int boundary)
{
    if (x >= 0 && x < n) {
        return x;
    }
    switch (boundary) {
    case BOUNDARY_NEAREST:
        return x < 0 ? 0 : n - 1;
    case BOUNDARY_REFLECT: {
        const int64_t p = 2 * n;
        x %= p;
        x += x < 0 ? p : 0;
        return x < n ? x : p - 1 - x;
    }
    case BOUNDARY_MIRROR: {
        if (n == 1) {
            return 0;
        }
        const int64_t p = 2 * n - 2;
        x %= p;
        x += x < 0 ? p : 0;
        return x < n ? x : p - x;
    }
    case BOUNDARY_WRAP:
        x %= n;
        return x + (x < 0 ? n : 0);
    default:
        return -1;
    }
}

// A double tensor of the given shape, its storage checked and allocated.
int AllocDouble(Tcl_Interp *interp, int order, const int dims[], TempTensor &t)
{
    t->type = TENSOR_DOUBLE;
    t->order = order;
    memcpy(t->dims, dims, sizeof(int) * static_cast<size_t>(order));
    return AllocTensorStorage(interp, t.get(), false);
}

// What a stage reads: the operand itself or the previous stage's doubles.
struct Source {
    const void *data;
    int type;
    int order;
    int dims[TENSOR_MAX_ORDER];
};

Source SourceOf(const Tensor *t)
{
    Source s{t->data, t->type, t->order, {}};
    memcpy(s.dims, t->dims, sizeof s.dims);
    return s;
}

template <typename T>
void PadRows(const Source &s, const std::vector<std::vector<int64_t>> &maps,
             const int before[], const int padDims[], int boundary, double cval, double *pad,
             int64_t rBegin, int64_t rEnd)
{
    const T *src = static_cast<const T *>(s.data);
    const int last = s.order - 1;
    const int64_t n = s.dims[last], w = padDims[last], lo = before[last];
    std::vector<int64_t> stride(static_cast<size_t>(s.order), 1);
    for (int k = last - 1; k >= 0; k--) {
        stride[k] = stride[k + 1] * s.dims[k + 1];
    }
    for (int64_t r = rBegin; r < rEnd; r++) {
        double *row = pad + r * w;
        int64_t base = 0, rest = r;
        bool constant = false;
        for (int k = last - 1; k >= 0; k--) {
            const int64_t i = rest % padDims[k];
            rest /= padDims[k];
            const int64_t m = maps[k].empty() ? i : maps[k][i];
            constant |= m < 0;
            base += m * stride[k];
        }
        if (constant) {
            std::fill(row, row + w, cval);
            continue;
        }
        const T *x = src + base;
        const int64_t mid = std::min(w, lo + n);
        for (int64_t j = 0; j < lo; j++) {
            const int64_t m = MapIndex(j - lo, n, boundary);
            row[j] = m < 0 ? cval : LoadAs<T>(x[m]);
        }
        for (int64_t j = lo; j < mid; j++) {
            row[j] = LoadAs<T>(x[j - lo]);
        }
        for (int64_t j = mid; j < w; j++) {
            const int64_t m = MapIndex(j - lo, n, boundary);
            row[j] = m < 0 ? cval : LoadAs<T>(x[m]);
        }
    }
}

/*
 * PadSource --
 *
 *	The source as doubles, extended by before[k] and after[k] positions
 *	at the ends of each index k by the boundary rule (the source has no
 *	empty index).
 *
 * Results:
 *	TCL_OK with the buffer in pad, or TCL_ERROR (no memory, interrupted).
 */
int PadSource(Tcl_Interp *interp, const Source &s, const int before[], const int after[],
              const FilterOptions &opt, TempTensor &pad)
{
    int padDims[TENSOR_MAX_ORDER];
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(s.order));
    for (int k = 0; k < s.order; k++) {
        padDims[k] = s.dims[k] + before[k] + after[k];
        if (before[k] != 0 || after[k] != 0) {
            maps[k].resize(static_cast<size_t>(padDims[k]));
            for (int64_t i = 0; i < padDims[k]; i++) {
                maps[k][i] = MapIndex(i - before[k], s.dims[k], opt.boundary);
            }
        }
    }
    if (AllocDouble(interp, s.order, padDims, pad) != TCL_OK) {
        return TCL_ERROR;
    }
    double *out = static_cast<double *>(pad->data);
    const int64_t w = padDims[s.order - 1];
    const int64_t rows = ExtentProduct(s.order, padDims) / std::max<int64_t>(1, w);
    return DispatchType(s.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return RunPieces(interp, rows, w, [&](int64_t b, int64_t e) {
            PadRows<T>(s, maps, before, padDims, opt.boundary, opt.cval, out, b, e);
        });
    });
}

/*
 * RunRuns --
 *
 *	Calls body(out, src, len) for chunks of the runs of the result: the
 *	elements that differ only at index last and after it, adjacent in
 *	the result and in the padded buffer alike (whose indices after last
 *	are not padded). The result element at a place reads the buffer from
 *	the same place on. cost is the work of one element.
 */
int RunRuns(Tcl_Interp *interp, int order, const int outDims[], const int padDims[], int last,
            double *out, const double *pad, int64_t cost,
            FunctionRef<void(double *, const double *, ptrdiff_t)> body)
{
    const int64_t runs = ExtentProduct(last, outDims);
    const int64_t runLen = ExtentProduct(order - last, outDims + last);
    if (runs == 0 || runLen == 0) {
        return TCL_OK;
    }
    int64_t padStride[TENSOR_MAX_ORDER];
    padStride[order - 1] = 1;
    for (int k = order - 2; k >= 0; k--) {
        padStride[k] = padStride[k + 1] * padDims[k + 1];
    }
    const int64_t chunks = (runLen + kChunk - 1) / kChunk;
    return RunPieces(interp, runs * chunks, std::min(runLen, kChunk) * cost,
                     [&](int64_t b, int64_t e) {
        for (int64_t item = b; item < e; item++) {
            const int64_t r = item / chunks, f0 = (item % chunks) * kChunk;
            int64_t base = 0, rest = r;
            for (int k = last - 1; k >= 0; k--) {
                base += (rest % outDims[k]) * padStride[k];
                rest /= outDims[k];
            }
            body(out + r * runLen + f0, pad + base + f0, std::min(kChunk, runLen - f0));
        }
    });
}

// The buffer offset of one step along index k of a tensor of dims.
int64_t StrideOf(int order, const int dims[], int k)
{
    return ExtentProduct(order - k - 1, dims + k + 1);
}

template <typename T> T RoundSaturate(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (!(v == v)) {
            return 0;
        }
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        return v <= lo ? std::numeric_limits<T>::min()
               : v >= hi ? std::numeric_limits<T>::max()
                         : static_cast<T>(std::nearbyint(v));
    }
}

/*
 * Chain --
 *
 *	The stages of one filter: each pass reads the current source (the
 *	operand, then the previous pass's doubles) and leaves a double tensor
 *	of the same shape; Finish hands the last to the result in its type.
 */
class Chain {
public:
    Chain(Tcl_Interp *interp, const Tensor *a, const FilterOptions &opt)
        : interp_(interp), opt_(opt), src_(SourceOf(a))
    {
    }
    const Source &Current() const { return src_; }
    // The doubles a pass left.
    double *Doubles() { return static_cast<double *>(held_->data); }
    // A pass along one index: pads before and after, then body over runs
    // of cost per element.
    int Pass(int axis, int before, int after, int64_t cost,
             FunctionRef<void(double *, const double *, ptrdiff_t, int64_t)> body);
    // The current source replaced by a double tensor the caller filled.
    void Adopt(TempTensor &t)
    {
        t.MoveInto(held_.get());
        src_ = SourceOf(held_.get());
    }
    int Finish(Tensor *result);
private:
    Tcl_Interp *interp_;
    const FilterOptions &opt_;
    Source src_;
    TempTensor held_;
};

int Chain::Pass(int axis, int before, int after, int64_t cost,
                FunctionRef<void(double *, const double *, ptrdiff_t, int64_t)> body)
{
    int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER] = {};
    lo[axis] = before;
    hi[axis] = after;
    TempTensor pad, out;
    if (PadSource(interp_, src_, lo, hi, opt_, pad) != TCL_OK ||
        AllocDouble(interp_, src_.order, src_.dims, out) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t step = StrideOf(src_.order, src_.dims, axis);
    if (RunRuns(interp_, src_.order, src_.dims, pad->dims, axis,
                static_cast<double *>(out->data), static_cast<const double *>(pad->data), cost,
                [&](double *o, const double *s, ptrdiff_t len) { body(o, s, len, step); }) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    Adopt(out);
    return TCL_OK;
}

int Chain::Finish(Tensor *result)
{
    if (src_.type == TENSOR_DOUBLE && opt_.type == TENSOR_DOUBLE && held_->data != nullptr) {
        held_.MoveInto(result);
        return TCL_OK;
    }
    result->type = opt_.type;
    result->order = src_.order;
    memcpy(result->dims, src_.dims, sizeof(result->dims));
    if (AllocTensorStorage(interp_, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t n = ExtentProduct(src_.order, src_.dims);
    const int status = DispatchType(src_.type, [&](auto stag) {
        using S = typename decltype(stag)::type;
        return DispatchType(opt_.type, [&](auto dtag) {
            using D = typename decltype(dtag)::type;
            const S *s = static_cast<const S *>(src_.data);
            D *d = static_cast<D *>(result->data);
            return RunPieces(interp_, n, 1, [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; i++) {
                    d[i] = RoundSaturate<D>(LoadAs<S>(s[i]));
                }
            });
        });
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}

// A tensor with an empty index: the result has its shape, and no element.
bool EmptyResult(Tcl_Interp *interp, const Tensor *a, const FilterOptions &opt, Tensor *result,
                 int *status)
{
    if (Tensor_NElements(a) != 0) {
        return false;
    }
    result->type = opt.type;
    result->order = a->order;
    memcpy(result->dims, a->dims, sizeof(result->dims));
    *status = AllocTensorStorage(interp, result, false);
    return true;
}

// The scheme scipy's correlate1d picks for the weights.
int LineScheme(const std::vector<double> &w)
{
    const size_t m = w.size(), c = m / 2;
    if (m % 2 == 0) {
        return TAPS_LINE;
    }
    bool symmetric = true, anti = true;
    for (size_t i = 1; i <= c; i++) {
        symmetric &= !(std::fabs(w[c + i] - w[c - i]) > DBL_EPSILON);
        anti &= !(std::fabs(w[c + i] + w[c - i]) > DBL_EPSILON);
    }
    return symmetric ? TAPS_SYMMETRIC : anti ? TAPS_ANTISYMMETRIC : TAPS_LINE;
}

// One correlate1d pass of weights w (centred, origin 0) along axis.
int LinePass(Chain &chain, int axis, const std::vector<double> &w)
{
    const int m = static_cast<int>(w.size()), r = m / 2;
    const int scheme = LineScheme(w);
    return chain.Pass(axis, r, m - 1 - r, m,
                      [&](double *o, const double *s, ptrdiff_t len, int64_t step) {
        ptrdiff_t off[64];
        std::vector<ptrdiff_t> many;
        ptrdiff_t *offs = off;
        if (m > 64) {
            many.resize(static_cast<size_t>(m));
            offs = many.data();
        }
        for (int t = 0; t < m; t++) {
            offs[t] = t * step;
        }
        Filters().taps(scheme, o, s, len, offs, w.data(), m);
    });
}

// numpy's pairwise sum of a double array, for the bits of its phi.sum().
double PairwiseSum(const double *a, int64_t n)
{
    if (n < 8) {
        double s = 0.0;
        for (int64_t i = 0; i < n; i++) {
            s += a[i];
        }
        return s;
    }
    if (n <= 128) {
        double r[8];
        for (int k = 0; k < 8; k++) {
            r[k] = a[k];
        }
        int64_t i = 8;
        for (; i < n - n % 8; i += 8) {
            for (int k = 0; k < 8; k++) {
                r[k] += a[i + k];
            }
        }
        double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; i++) {
            s += a[i];
        }
        return s;
    }
    int64_t n2 = n / 2;
    n2 -= n2 % 8;
    return PairwiseSum(a, n2) + PairwiseSum(a + n2, n - n2);
}

// scipy's _gaussian_kernel1d, reversed as gaussian_filter1d passes it.
std::vector<double> GaussianWeights(double sigma, int order, int radius)
{
    const double sigma2 = sigma * sigma;
    const int m = 2 * radius + 1;
    std::vector<double> phi(static_cast<size_t>(m));
    for (int i = 0; i < m; i++) {
        const double x = i - radius;
        phi[i] = std::exp(-0.5 / sigma2 * (x * x));
    }
    const double total = PairwiseSum(phi.data(), m);
    for (double &p : phi) {
        p = p / total;
    }
    if (order > 0) {
        // The polynomial q with f^(order) = q phi: q' + q p', p' = -x / sigma2.
        std::vector<double> q(static_cast<size_t>(order + 1), 0.0), next(q.size());
        q[0] = 1;
        for (int step = 0; step < order; step++) {
            for (int r = 0; r <= order; r++) {
                double s = 0.0;
                for (int c = 0; c <= order; c++) {
                    const double d = c == r + 1 ? c : c == r - 1 ? 1.0 / -sigma2 : 0.0;
                    s += d * q[c];
                }
                next[r] = s;
            }
            q.swap(next);
        }
        for (int i = 0; i < m; i++) {
            const double x = i - radius;
            double s = 0.0, power = 1.0;
            for (int e = 0; e <= order; e++) {
                s += power * q[e];
                power *= x;
            }
            phi[i] = s * phi[i];
        }
    }
    std::reverse(phi.begin(), phi.end());
    return phi;
}

// Adds b's elements to a's, both double of n elements.
int AddInto(Tcl_Interp *interp, double *a, const double *b, int64_t n)
{
    return RunPieces(interp, n, 1, [&](int64_t s, int64_t e) {
        for (int64_t i = s; i < e; i++) {
            a[i] += b[i];
        }
    });
}

// The batcher odd-even merge sort network on nWires (a power of 2) wires,
// wires from nTaps on holding +infinity, pruned to the comparators that
// decide wire rank.
std::vector<int> RankNetwork(int nTaps, int nWires, int rank)
{
    std::vector<int> all;
    for (int p = 1; p < nWires; p <<= 1) {
        for (int k = p; k >= 1; k >>= 1) {
            for (int j = k % p; j + k < nWires; j += 2 * k) {
                for (int i = 0; i < std::min(k, nWires - j - k); i++) {
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                        all.push_back(i + j);
                        all.push_back(i + j + k);
                    }
                }
            }
        }
    }
    // A comparator whose high wire still holds +infinity changes nothing.
    std::vector<char> infinite(static_cast<size_t>(nWires), 0), keep(all.size() / 2, 1);
    for (int w = nTaps; w < nWires; w++) {
        infinite[w] = 1;
    }
    for (size_t c = 0; c < keep.size(); c++) {
        const int lo = all[2 * c], hi = all[2 * c + 1];
        if (infinite[hi]) {
            keep[c] = 0;
        } else if (infinite[lo]) {
            infinite[lo] = 0;
            infinite[hi] = 1;
        }
    }
    std::vector<char> needed(static_cast<size_t>(nWires), 0);
    needed[rank] = 1;
    for (size_t c = keep.size(); c-- > 0;) {
        const int lo = all[2 * c], hi = all[2 * c + 1];
        if (keep[c] && (needed[lo] || needed[hi])) {
            needed[lo] = needed[hi] = 1;
        } else {
            keep[c] = 0;
        }
    }
    std::vector<int> pairs;
    for (size_t c = 0; c < keep.size(); c++) {
        if (keep[c]) {
            pairs.push_back(all[2 * c]);
            pairs.push_back(all[2 * c + 1]);
        }
    }
    return pairs;
}

// The rank element of each window, one result at a time, for windows too
// large for a network.
void SortedRank(double *out, const double *src, ptrdiff_t len, const ptrdiff_t *off, int nTaps,
                int rank)
{
    std::vector<double> window(static_cast<size_t>(nTaps));
    for (ptrdiff_t f = 0; f < len; f++) {
        bool hasNan = false;
        for (int t = 0; t < nTaps; t++) {
            window[t] = src[f + off[t]];
            hasNan |= std::isnan(window[t]);
        }
        std::nth_element(window.begin(), window.begin() + rank, window.end());
        out[f] = hasNan ? std::nan("") : window[rank];
    }
}

// The window's start before each place: size / 2 + origin, in [0, size).
int WindowStart(Tcl_Interp *interp, int size, int origin)
{
    const int c = size / 2 + origin;
    if (c < 0 || c >= size) {
        return RaiseError(interp, ErrCode("VALUE"), "origin ", origin,
                          " is outside a window of ", size);
    }
    return TCL_OK;
}

} // namespace

int CorrelateFilter(Tcl_Interp *interp, const Tensor *a, const Tensor *kernel, bool convolve,
                    const FilterOptions &opt, Tensor *result)
{
    const int order = a->order;
    int before[TENSOR_MAX_ORDER] = {}, after[TENSOR_MAX_ORDER] = {};
    int outDims[TENSOR_MAX_ORDER];
    memcpy(outDims, a->dims, sizeof(outDims));
    for (int k = 0; k < opt.nAxes; k++) {
        const int axis = opt.axes[k], m = kernel->dims[k], n = a->dims[axis];
        if (opt.output == OUTPUT_FULL) {
            before[axis] = after[axis] = m - 1;
            outDims[axis] = n + m - 1;
        } else if (opt.output == OUTPUT_VALID) {
            outDims[axis] = std::max(0, n - m + 1);
        } else {
            // convolve: the reversed kernel, its origin mirrored, as scipy.
            const int origin = convolve ? -opt.origin[k] - (m % 2 == 0 ? 1 : 0) : opt.origin[k];
            if (WindowStart(interp, m, origin) != TCL_OK) {
                return TCL_ERROR;
            }
            before[axis] = m / 2 + origin;
            after[axis] = m - 1 - before[axis];
        }
    }
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    TempTensor pad, out;
    if (AllocDouble(interp, order, outDims, out) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tensor_NElements(out.get()) != 0) {
        if (PadSource(interp, SourceOf(a), before, after, opt, pad) != TCL_OK) {
            return TCL_ERROR;
        }
        // The nonzero weights in index order, and where each reads.
        const int64_t nk = Tensor_NElements(kernel);
        std::vector<double> w;
        std::vector<ptrdiff_t> off;
        DispatchType(kernel->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *kd = static_cast<const T *>(kernel->data);
            for (int64_t i = 0; i < nk; i++) {
                const double v = LoadAs<T>(kd[convolve ? nk - 1 - i : i]);
                if (v == 0) {
                    continue;
                }
                int64_t rest = i, o = 0;
                for (int k = opt.nAxes - 1; k >= 0; k--) {
                    o += (rest % kernel->dims[k]) * StrideOf(order, pad->dims, opt.axes[k]);
                    rest /= kernel->dims[k];
                }
                w.push_back(v);
                off.push_back(static_cast<ptrdiff_t>(o));
            }
        });
        const int last = *std::max_element(opt.axes, opt.axes + opt.nAxes);
        if (RunRuns(interp, order, outDims, pad->dims, last, static_cast<double *>(out->data),
                    static_cast<const double *>(pad->data), static_cast<int64_t>(w.size()) + 1,
                    [&](double *o, const double *s, ptrdiff_t len) {
                        Filters().taps(TAPS_ORDERED, o, s, len, off.data(), w.data(),
                                       static_cast<int>(w.size()));
                    }) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Chain chain(interp, a, opt);
    chain.Adopt(out);
    return chain.Finish(result);
}

int GaussianFilter(Tcl_Interp *interp, const Tensor *a, const double sigma[], const int order[],
                   double truncate, const FilterOptions &opt, Tensor *result)
{
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    Chain chain(interp, a, opt);
    for (int k = 0; k < opt.nAxes; k++) {
        // scipy leaves out the indices of a vanishing sigma.
        if (sigma[k] <= 1e-15) {
            continue;
        }
        const double reach = truncate * sigma[k] + 0.5;
        if (!(reach < 1e8)) {
            return RaiseError(interp, ErrCode("VALUE"), "gaussian_filter: sigma ",
                              Tcl_NewDoubleObj(sigma[k]), " reaches too far");
        }
        const int radius = static_cast<int>(reach);
        if (LinePass(chain, opt.axes[k], GaussianWeights(sigma[k], order[k], radius)) !=
            TCL_OK) {
            return TCL_ERROR;
        }
    }
    return chain.Finish(result);
}

int UniformFilter(Tcl_Interp *interp, const Tensor *a, const int size[],
                  const FilterOptions &opt, Tensor *result)
{
    for (int k = 0; k < opt.nAxes; k++) {
        if (WindowStart(interp, size[k], opt.origin[k]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    Chain chain(interp, a, opt);
    for (int k = 0; k < opt.nAxes; k++) {
        const int s = size[k], axis = opt.axes[k];
        if (s <= 1) {
            continue;
        }
        const int before = s / 2 + opt.origin[k];
        int lo[TENSOR_MAX_ORDER] = {}, hi[TENSOR_MAX_ORDER] = {};
        lo[axis] = before;
        hi[axis] = s - 1 - before;
        const Source src = chain.Current();
        TempTensor pad, out;
        if (PadSource(interp, src, lo, hi, opt, pad) != TCL_OK ||
            AllocDouble(interp, src.order, src.dims, out) != TCL_OK) {
            return TCL_ERROR;
        }
        // scipy's running mean: each line's first mean summed in order,
        // then the element entering less the one leaving, over the size.
        const AxisLayout l(out.get(), axis);
        const int64_t blocks = (l.inner + kChunk - 1) / kChunk;
        const double *p = static_cast<const double *>(pad->data);
        double *o = static_cast<double *>(out->data);
        const int64_t padExt = pad->dims[axis];
        if (RunPieces(interp, l.outer * blocks, l.ext * std::min(kChunk, l.inner) + s,
                      [&](int64_t b, int64_t e) {
            for (int64_t item = b; item < e; item++) {
                const int64_t outer = item / blocks, q0 = (item % blocks) * kChunk;
                const int64_t q1 = std::min(l.inner, q0 + kChunk);
                const double *pin = p + outer * padExt * l.inner;
                double *pout = o + outer * l.ext * l.inner;
                for (int64_t q = q0; q < q1; q++) {
                    double tmp = 0.0;
                    for (int j = 0; j < s; j++) {
                        tmp += pin[j * l.inner + q];
                    }
                    tmp /= s;
                    pout[q] = tmp;
                }
                for (int64_t i = 1; i < l.ext; i++) {
                    const double *leave = pin + (i - 1) * l.inner;
                    const double *enter = pin + (i - 1 + s) * l.inner;
                    for (int64_t q = q0; q < q1; q++) {
                        pout[i * l.inner + q] =
                            pout[(i - 1) * l.inner + q] + (enter[q] - leave[q]) / s;
                    }
                }
            }
        }) != TCL_OK) {
            return TCL_ERROR;
        }
        chain.Adopt(out);
    }
    return chain.Finish(result);
}

int GradientFilter(Tcl_Interp *interp, const Tensor *a, int axis, bool sobel,
                   const FilterOptions &opt, Tensor *result)
{
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    Chain chain(interp, a, opt);
    if (LinePass(chain, axis, {-1.0, 0.0, 1.0}) != TCL_OK) {
        return TCL_ERROR;
    }
    const std::vector<double> smooth = sobel ? std::vector<double>{1.0, 2.0, 1.0}
                                             : std::vector<double>{1.0, 1.0, 1.0};
    for (int k = 0; k < opt.nAxes; k++) {
        if (opt.axes[k] != axis && LinePass(chain, opt.axes[k], smooth) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return chain.Finish(result);
}

int LaplaceFilter(Tcl_Interp *interp, const Tensor *a, const FilterOptions &opt,
                  Tensor *result)
{
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    const std::vector<double> second = {1.0, -2.0, 1.0};
    Chain sum(interp, a, opt);
    if (LinePass(sum, opt.axes[0], second) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t n = Tensor_NElements(a);
    for (int k = 1; k < opt.nAxes; k++) {
        Chain term(interp, a, opt);
        if (LinePass(term, opt.axes[k], second) != TCL_OK ||
            AddInto(interp, sum.Doubles(), term.Doubles(), n) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return sum.Finish(result);
}

int RankFilter(Tcl_Interp *interp, const Tensor *a, const int size[], int kind,
               const FilterOptions &opt, Tensor *result)
{
    for (int k = 0; k < opt.nAxes; k++) {
        if (WindowStart(interp, size[k], opt.origin[k]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    Chain chain(interp, a, opt);
    if (kind != RANK_MEDIAN) {
        // Separable, as scipy runs them for a box window.
        for (int k = 0; k < opt.nAxes; k++) {
            const int s = size[k], before = s / 2 + opt.origin[k];
            if (s <= 1) {
                continue;
            }
            if (chain.Pass(opt.axes[k], before, s - 1 - before, s,
                           [&](double *o, const double *src, ptrdiff_t len, int64_t step) {
                               std::vector<ptrdiff_t> off(static_cast<size_t>(s));
                               for (int t = 0; t < s; t++) {
                                   off[t] = t * step;
                               }
                               Filters().extreme(kind == RANK_MAXIMUM, o, src, len, off.data(),
                                                 s);
                           }) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return chain.Finish(result);
    }
    const int order = a->order;
    int before[TENSOR_MAX_ORDER] = {}, after[TENSOR_MAX_ORDER] = {};
    int64_t nTaps64 = 1;
    for (int k = 0; k < opt.nAxes; k++) {
        before[opt.axes[k]] = size[k] / 2 + opt.origin[k];
        after[opt.axes[k]] = size[k] - 1 - before[opt.axes[k]];
        nTaps64 *= size[k];
    }
    if (nTaps64 > (int64_t(1) << 24)) {
        return RaiseError(interp, ErrCode("VALUE"), "median_filter: a window of ",
                          Tcl_NewWideIntObj(nTaps64),
                          " elements is too large");
    }
    const int nTaps = static_cast<int>(nTaps64), rank = nTaps / 2;
    TempTensor pad, out;
    if (PadSource(interp, SourceOf(a), before, after, opt, pad) != TCL_OK ||
        AllocDouble(interp, order, a->dims, out) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<ptrdiff_t> off;
    for (int64_t i = 0; i < nTaps; i++) {
        int64_t rest = i, o = 0;
        for (int k = opt.nAxes - 1; k >= 0; k--) {
            o += (rest % size[k]) * StrideOf(order, pad->dims, opt.axes[k]);
            rest /= size[k];
        }
        off.push_back(static_cast<ptrdiff_t>(o));
    }
    int nWires = 1;
    while (nWires < nTaps) {
        nWires <<= 1;
    }
    const bool network = nWires <= FILTER_MAX_WIRES;
    const std::vector<int> pairs = network ? RankNetwork(nTaps, nWires, rank) : std::vector<int>{};
    const int last = *std::max_element(opt.axes, opt.axes + opt.nAxes);
    if (RunRuns(interp, order, a->dims, pad->dims, last, static_cast<double *>(out->data),
                static_cast<const double *>(pad->data),
                network ? static_cast<int64_t>(pairs.size()) + nTaps : 4 * nTaps,
                [&](double *o, const double *s, ptrdiff_t len) {
                    if (network) {
                        Filters().rank(o, s, len, off.data(), nTaps, rank, pairs.data(),
                                       static_cast<int>(pairs.size() / 2), nWires);
                    } else {
                        SortedRank(o, s, len, off.data(), nTaps, rank);
                    }
                }) != TCL_OK) {
        return TCL_ERROR;
    }
    chain.Adopt(out);
    return chain.Finish(result);
}
