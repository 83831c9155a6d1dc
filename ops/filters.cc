// filters.cc --
//
//	Convolution, correlation and the standard filters, computed as
//	scipy.ndimage computes them. A stage reads its source as if continued
//	past its ends by the boundary rule: each worker copies, as doubles,
//	the part a band of results reads into a box of its own, so that every
//	result reads the box at fixed offsets from its own place, and the
//	kernels of kernels/filter.cc work along runs of adjacent results. Each
//	result's sum has one order, whatever the level or the thread count:
//
//	- convolve and correlate add the products of the nonzero weights,
//	  kernel elements in index order (the last index fastest; for convolve
//	  of the reversed kernel), to 0;
//	- a separable filter is one pass per filtered index, in the order of
//	  the indices, each scipy's correlate1d: a symmetric line kernel adds
//	  the centre's product, then (x[-r] + x[r]) w[-r] ... (x[-1] + x[1])
//	  w[-1] (differences for an antisymmetric one), any other the last
//	  tap's product and then the others in order;
//	- uniform_filter keeps scipy's running sum along each index, each
//	  divided by the size.
//
//	A byte median skips the doubles: the source is padded once as bytes
//	and ranked by the same network on bytes.

#include "filters.h"
#include "toolbox.h"

#include "../core/storage.h"
#include "../kernels/filter.h"
#include "../kernels/kernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

const char *const boundaryNames[6] = {"constant", "nearest", "reflect", "mirror", "wrap",
                                      nullptr};
const char *const outputModeNames[4] = {"same", "full", "valid", nullptr};

namespace {

// The longest window along one index, past which the padded extents
// could leave the int range.
constexpr int kMaxWindow = 1 << 24;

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

/*
 * Stage --
 *
 *	One filtering stage: the source continued by before[k] and after[k]
 *	positions at the ends of each index k (the boundary rule), and the
 *	taps, each a displacement kappa along every index from the result's
 *	place in that padded source. The result has extent n + before +
 *	after - (window - 1) at each index, window the extent the taps span.
 *	Run() fills it in bands: each worker copies, as doubles, the part of
 *	the padded source a band of results reads into a box of its own, so
 *	the padded source is never made whole, and calls body for each run of
 *	results adjacent in the result and the box alike (those that differ
 *	only at the last windowed index and after it).
 */
// What a stage does with each run: (results, box, length, tap offsets).
using RunBody = FunctionRef<void(double *, const double *, ptrdiff_t, const ptrdiff_t *)>;
// Where a run's results go instead of out: (offset in the result, results, length).
using RunStore = FunctionRef<void(int64_t, const double *, ptrdiff_t)>;

struct Stage {
    Source src;
    int before[TENSOR_MAX_ORDER] = {};
    int after[TENSOR_MAX_ORDER] = {};
    int window[TENSOR_MAX_ORDER] = {};
    int outDims[TENSOR_MAX_ORDER] = {};
    int nTaps = 0;
    std::vector<int> kappa;         // nTaps x order
    int boundary = BOUNDARY_REFLECT;
    double cval = 0.0;
    bool wholeRuns = false;         // runs never split (the running mean)

    Stage(const Source &s, const FilterOptions &opt)
        : src(s), boundary(opt.boundary), cval(opt.cval)
    {
        for (int k = 0; k < s.order; k++) {
            window[k] = 1;
        }
    }
    void AddTap(const int *k)
    {
        kappa.insert(kappa.end(), k, k + src.order);
        for (int i = 0; i < src.order; i++) {
            window[i] = std::max(window[i], k[i] + 1);
        }
        nTaps++;
    }
    // The taps of a window of extent m along axis, in order.
    void LineTaps(int axis, int m)
    {
        int k[TENSOR_MAX_ORDER] = {};
        for (int t = 0; t < m; t++) {
            k[axis] = t;
            AddTap(k);
        }
    }
    // outDims from the pads and the taps.
    void Shape()
    {
        for (int k = 0; k < src.order; k++) {
            outDims[k] = std::max(0, src.dims[k] + before[k] + after[k] - (window[k] - 1));
        }
    }
    int Run(Tcl_Interp *interp, double *out, int64_t cost, RunBody body,
            const RunStore *store = nullptr);
};

/*
 * RunItems --
 *
 *	body(item) for items [0, n), each about cost element visits, over
 *	the worker threads; cancellation and limits are polled first and
 *	before each item the interpreter's thread takes, and once they stop
 *	the work the items not yet begun are skipped.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with Tcl's own message once interrupted.
 */
int RunItems(Tcl_Interp *interp, int64_t n, int64_t cost, FunctionRef<void(int64_t)> body)
{
    // Once before the work, since the workers may take every item.
    if (CheckInterrupt(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    KernelCtl ctl(interp);
    const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 16) / std::max<int64_t>(1, cost));
    ParallelFor(n, grain, [&](int64_t b, int64_t e) {
        for (int64_t item = b; item < e && ctl.Poll(); item++) {
            body(item);
        }
    });
    return ctl.state.load() == KernelCtl::INTERRUPTED ? TCL_ERROR : TCL_OK;
}

// Each worker's box, kept between calls so that its pages stay mapped.
thread_local std::vector<double> boxRoom;

template <typename T>
void FillBox(const Stage &st, const std::vector<std::vector<int64_t>> &maps, int last,
             const int64_t origin[], const int boxDims[], int64_t inner, double *box)
{
    const Source &s = st.src;
    const T *src = static_cast<const T *>(s.data);
    int64_t srcStride[TENSOR_MAX_ORDER];
    srcStride[s.order - 1] = 1;
    for (int k = s.order - 2; k >= 0; k--) {
        srcStride[k] = srcStride[k + 1] * s.dims[k + 1];
    }
    const int64_t rows = ExtentProduct(last, boxDims), w = boxDims[last];
    const int64_t n = s.dims[last], lo = st.before[last];
    for (int64_t r = 0; r < rows; r++) {
        double *row = box + r * w * inner;
        int64_t base = 0, rest = r;
        bool constant = false;
        for (int k = last - 1; k >= 0; k--) {
            const int64_t i = origin[k] + rest % boxDims[k];
            rest /= boxDims[k];
            const int64_t m = maps[k].empty() ? i : maps[k][i];
            constant |= m < 0;
            base += m * srcStride[k];
        }
        if (constant) {
            std::fill(row, row + w * inner, st.cval);
            continue;
        }
        const T *x = src + base;
        // Positions j of the box read source index origin + j - lo; those
        // inside the source are one contiguous block.
        const int64_t j0 = std::clamp<int64_t>(lo - origin[last], 0, w);
        const int64_t j1 = std::clamp<int64_t>(lo + n - origin[last], j0, w);
        for (int64_t j = 0; j < w; j++) {
            if (j == j0 && j1 > j0) {
                const T *from = x + (origin[last] + j0 - lo) * inner;
                double *to = row + j0 * inner;
                for (int64_t e = 0, ne = (j1 - j0) * inner; e < ne; e++) {
                    to[e] = LoadAs<T>(from[e]);
                }
                j = j1 - 1;
                continue;
            }
            const int64_t m = maps[last][origin[last] + j];
            double *to = row + j * inner;
            if (m < 0) {
                std::fill(to, to + inner, st.cval);
            } else {
                for (int64_t q = 0; q < inner; q++) {
                    to[q] = LoadAs<T>(x[m * inner + q]);
                }
            }
        }
    }
}

int Stage::Run(Tcl_Interp *interp, double *out, int64_t cost, RunBody body,
               const RunStore *store)
{
    const int order = src.order;
    int last = 0;
    Shape();
    for (int k = 0; k < order; k++) {
        if (before[k] != 0 || after[k] != 0 || window[k] > 1) {
            last = k;
        }
    }
    const int64_t total = ExtentProduct(order, outDims);
    if (total == 0) {
        return TCL_OK;
    }
    std::vector<std::vector<int64_t>> maps(static_cast<size_t>(order));
    for (int k = 0; k <= last; k++) {
        const int64_t padded = src.dims[k] + before[k] + after[k];
        if (before[k] != 0 || after[k] != 0 || k == last) {
            maps[k].resize(static_cast<size_t>(padded));
            for (int64_t i = 0; i < padded; i++) {
                maps[k][i] = MapIndex(i - before[k], src.dims[k], boundary);
            }
        }
    }
    // Bands run along index band: the one before last, or last itself.
    const int band = last > 0 ? last - 1 : 0;
    const int64_t inner = ExtentProduct(order - last - 1, outDims + last + 1);
    const int64_t padLast = src.dims[last] + before[last] + after[last];
    const int64_t rowLen = (band < last ? padLast : outDims[last]) * inner;
    // About 256 KiB of box a band; at least one result row.
    int64_t bandLen = std::max<int64_t>(1, (int64_t(1) << 15) / std::max<int64_t>(1, rowLen));
    if (band == last) {
        bandLen = wholeRuns ? outDims[last]
                            : std::max<int64_t>(64, (int64_t(1) << 15) / std::max<int64_t>(1, inner));
    }
    bandLen = std::min<int64_t>(bandLen, outDims[band]);
    const int64_t bands = (outDims[band] + bandLen - 1) / bandLen;
    const int64_t heads = ExtentProduct(band, outDims);
    const int64_t runLen = band < last ? outDims[last] * inner : 0;
    const int64_t perBand = bandLen * (band < last ? runLen : inner) * cost;
    return DispatchType(src.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return RunItems(interp, heads * bands, perBand, [&](int64_t item) {
            thread_local std::vector<ptrdiff_t> off;
            off.resize(static_cast<size_t>(nTaps));
            {
                const int64_t head = item / bands, b0 = (item % bands) * bandLen;
                const int64_t b1 = std::min<int64_t>(outDims[band], b0 + bandLen);
                int64_t origin[TENSOR_MAX_ORDER] = {};
                int boxDims[TENSOR_MAX_ORDER];
                int64_t rest = head, outBase = 0, outStride = 1;
                for (int k = band - 1; k >= 0; k--) {
                    origin[k] = rest % outDims[k];
                    rest /= outDims[k];
                }
                for (int k = 0; k < band; k++) {
                    boxDims[k] = window[k];
                }
                origin[band] = b0;
                boxDims[band] = static_cast<int>(b1 - b0 + window[band] - 1);
                if (band < last) {
                    boxDims[last] = static_cast<int>(padLast);
                }
                // The result's offset of the band's first element.
                for (int k = order - 1; k >= 0; k--) {
                    const int64_t i = k < band ? origin[k] : k == band ? b0 : 0;
                    outBase += i * outStride;
                    outStride *= outDims[k];
                }
                int64_t boxStride[TENSOR_MAX_ORDER];
                boxStride[last] = inner;
                for (int k = last - 1; k >= 0; k--) {
                    boxStride[k] = boxStride[k + 1] * boxDims[k + 1];
                }
                const int64_t boxSize = boxStride[0] * boxDims[0];
                if (boxRoom.size() < static_cast<size_t>(boxSize)) {
                    boxRoom.resize(static_cast<size_t>(boxSize));
                }
                double *box = boxRoom.data();
                FillBox<T>(*this, maps, last, origin, boxDims, inner, box);
                for (int t = 0; t < nTaps; t++) {
                    int64_t o = 0;
                    for (int k = 0; k <= last; k++) {
                        o += kappa[t * order + k] * boxStride[k];
                    }
                    off[t] = static_cast<ptrdiff_t>(o);
                }
                // A store takes each run from a worker's scratch row.
                auto emit = [&](int64_t at, const double *from, ptrdiff_t len) {
                    if (store == nullptr) {
                        body(out + at, from, len, off.data());
                        return;
                    }
                    thread_local std::vector<double> scratch;
                    scratch.resize(static_cast<size_t>(len));
                    body(scratch.data(), from, len, off.data());
                    (*store)(at, scratch.data(), len);
                };
                if (band == last) {
                    emit(outBase, box, (b1 - b0) * inner);
                } else {
                    for (int64_t i = b0; i < b1; i++) {
                        emit(outBase + (i - b0) * runLen, box + (i - b0) * boxStride[band],
                             runLen);
                    }
                }
                // A box of very long rows is not kept for the next call.
                if (boxRoom.size() > (size_t(1) << 23)) {
                    std::vector<double>().swap(boxRoom);
                }
            }
        });
    });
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
        const double c = v < lo ? lo : v > hi ? hi : v;
        // Below 2^51, adding and taking away 1.5 * 2^52 rounds to an
        // integer as nearbyint does, in a form the compiler vectorises.
        constexpr double kShift = 6755399441055744.0;
        return static_cast<T>((c + kShift) - kShift);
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
    // A stage on the current source, whose result becomes the source;
    // with final, the chain's last, stored into final in its type.
    int RunStage(Stage &st, int64_t cost, RunBody body, Tensor *final = nullptr);
    // A pass along one index of a window of extent m, pads before it.
    int Pass(int axis, int m, int before, int64_t cost, RunBody body,
             Tensor *final = nullptr)
    {
        Stage st(src_, opt_);
        st.LineTaps(axis, m);
        st.before[axis] = before;
        st.after[axis] = m - 1 - before;
        return RunStage(st, cost, body, final);
    }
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
    bool finished_ = false;
};

int Chain::RunStage(Stage &st, int64_t cost, RunBody body, Tensor *final)
{
    st.Shape();
    // A result in a type of its own skips the last double tensor and the
    // copy from it: each run is stored as Finish would store it.
    if (final != nullptr && opt_.type != TENSOR_DOUBLE) {
        final->type = opt_.type;
        final->order = src_.order;
        memcpy(final->dims, st.outDims, sizeof(final->dims));
        if (AllocTensorStorage(interp_, final, false) != TCL_OK) {
            return TCL_ERROR;
        }
        const int status = DispatchType(opt_.type, [&](auto tag) {
            using D = typename decltype(tag)::type;
            D *d = static_cast<D *>(final->data);
            auto put = [&](int64_t at, const double *r, ptrdiff_t len) {
                for (ptrdiff_t i = 0; i < len; i++) {
                    d[at + i] = RoundSaturate<D>(r[i]);
                }
            };
            const RunStore store(put);
            return st.Run(interp_, nullptr, cost, body, &store);
        });
        if (status != TCL_OK) {
            Tensor_FreeData(final);
            return TCL_ERROR;
        }
        finished_ = true;
        return TCL_OK;
    }
    TempTensor out;
    if (AllocDouble(interp_, src_.order, st.outDims, out) != TCL_OK ||
        st.Run(interp_, static_cast<double *>(out->data), cost, body) != TCL_OK) {
        return TCL_ERROR;
    }
    Adopt(out);
    return TCL_OK;
}

int Chain::Finish(Tensor *result)
{
    if (finished_) {
        return TCL_OK;
    }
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
// With final, the chain's last pass, stored there (Chain::RunStage).
int LinePass(Chain &chain, int axis, const std::vector<double> &w, Tensor *final = nullptr)
{
    const int m = static_cast<int>(w.size()), r = m / 2;
    const int scheme = LineScheme(w);
    return chain.Pass(axis, m, r, m,
                      [&](double *o, const double *src, ptrdiff_t len, const ptrdiff_t *off) {
                          Filters().taps(scheme, o, src, len, off, w.data(), m);
                      },
                      final);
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
        // A NaN would break the ordering nth_element relies on.
        if (hasNan) {
            out[f] = std::nan("");
            continue;
        }
        std::nth_element(window.begin(), window.begin() + rank, window.end());
        out[f] = window[rank];
    }
}

// Checks that a window's start before each place, size / 2 + origin, lies
// in [0, size); the message names the origin as given.
int WindowStart(Tcl_Interp *interp, int size, int origin, int given)
{
    const int c = size / 2 + origin;
    if (c < 0 || c >= size) {
        return RaiseError(interp, ErrCode("VALUE"), "origin ", given,
                          " is outside a window of ", size);
    }
    return TCL_OK;
}

} // namespace

int CorrelateFilter(Tcl_Interp *interp, const Tensor *a, const Tensor *kernel, bool convolve,
                    const FilterOptions &opt, Tensor *result)
{
    Stage st(SourceOf(a), opt);
    for (int k = 0; k < opt.nAxes; k++) {
        const int axis = opt.axes[k], m = kernel->dims[k];
        if (opt.output == OUTPUT_FULL) {
            st.before[axis] = st.after[axis] = m - 1;
        } else if (opt.output == OUTPUT_SAME) {
            // convolve: the reversed kernel, its origin mirrored, as scipy.
            const int origin = convolve ? -opt.origin[k] - (m % 2 == 0 ? 1 : 0) : opt.origin[k];
            if (WindowStart(interp, m, origin, opt.origin[k]) != TCL_OK) {
                return TCL_ERROR;
            }
            st.before[axis] = m / 2 + origin;
            st.after[axis] = m - 1 - st.before[axis];
        }
    }
    int status;
    if (EmptyResult(interp, a, opt, result, &status)) {
        return status;
    }
    // The nonzero weights in index order, each a tap.
    const int64_t nk = Tensor_NElements(kernel);
    std::vector<double> w;
    DispatchType(kernel->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *kd = static_cast<const T *>(kernel->data);
        for (int64_t i = 0; i < nk; i++) {
            const double v = LoadAs<T>(kd[convolve ? nk - 1 - i : i]);
            int kappa[TENSOR_MAX_ORDER] = {};
            int64_t rest = i;
            for (int k = opt.nAxes - 1; k >= 0; k--) {
                kappa[opt.axes[k]] = static_cast<int>(rest % kernel->dims[k]);
                rest /= kernel->dims[k];
            }
            if (v != 0) {
                w.push_back(v);
                st.AddTap(kappa);
            }
        }
    });
    // The window is the kernel's, whatever weights are 0.
    for (int k = 0; k < opt.nAxes; k++) {
        st.window[opt.axes[k]] = kernel->dims[k];
    }
    Chain chain(interp, a, opt);
    if (chain.RunStage(st, st.nTaps + 1,
                       [&](double *o, const double *s, ptrdiff_t len, const ptrdiff_t *off) {
                           Filters().taps(TAPS_ORDERED, o, s, len, off, w.data(), st.nTaps);
                       }) != TCL_OK) {
        return TCL_ERROR;
    }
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
    int lastPass = -1;
    for (int k = 0; k < opt.nAxes; k++) {
        lastPass = sigma[k] <= 1e-15 ? lastPass : k;
    }
    for (int k = 0; k < opt.nAxes; k++) {
        // scipy leaves out the indices of a vanishing sigma.
        if (sigma[k] <= 1e-15) {
            continue;
        }
        const double reach = truncate * sigma[k] + 0.5;
        if (!(reach < kMaxWindow / 2)) {
            return RaiseError(interp, ErrCode("VALUE"), "gaussian_filter: sigma ",
                              DoublePiece{sigma[k]}, " reaches too far");
        }
        const int radius = static_cast<int>(reach);
        if (LinePass(chain, opt.axes[k], GaussianWeights(sigma[k], order[k], radius),
                     k == lastPass ? result : nullptr) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return chain.Finish(result);
}

// Checks each window of size[k] at its origin; true, with *status, when
// one is refused or the result is empty and already made.
static bool SizedWindowsDone(Tcl_Interp *interp, const Tensor *a, const int size[],
                             const FilterOptions &opt, Tensor *result, int *status)
{
    for (int k = 0; k < opt.nAxes; k++) {
        if (WindowStart(interp, size[k], opt.origin[k], opt.origin[k]) != TCL_OK) {
            *status = TCL_ERROR;
            return true;
        }
    }
    return EmptyResult(interp, a, opt, result, status);
}

int UniformFilter(Tcl_Interp *interp, const Tensor *a, const int size[],
                  const FilterOptions &opt, Tensor *result)
{
    int status;
    if (SizedWindowsDone(interp, a, size, opt, result, &status)) {
        return status;
    }
    Chain chain(interp, a, opt);
    for (int k = 0; k < opt.nAxes; k++) {
        const int s = size[k], axis = opt.axes[k];
        if (s <= 1) {
            continue;
        }
        // scipy's running mean: each line's first sum made in order, each
        // next one the last plus the element entering less the one
        // leaving, every sum divided by the size.
        const int64_t ext = a->dims[axis];
        const int64_t inner = ExtentProduct(a->order - axis - 1, a->dims + axis + 1);
        Stage st(chain.Current(), opt);
        st.LineTaps(axis, s);
        st.before[axis] = s / 2 + opt.origin[k];
        st.after[axis] = s - 1 - st.before[axis];
        st.wholeRuns = true;
        if (chain.RunStage(st, 2, [&](double *o, const double *p, ptrdiff_t len,
                                      const ptrdiff_t *) {
            for (ptrdiff_t q0 = 0; q0 < len; q0 += ext * inner) {
                double *line = o + q0;
                const double *pin = p + q0 / ext * (ext + s - 1);
                thread_local std::vector<double> sums;
                sums.resize(static_cast<size_t>(inner));
                for (int64_t q = 0; q < inner; q++) {
                    double tmp = 0.0;
                    for (int j = 0; j < s; j++) {
                        tmp += pin[j * inner + q];
                    }
                    sums[q] = tmp;
                    line[q] = tmp / s;
                }
                for (int64_t i = 1; i < ext; i++) {
                    const double *leave = pin + (i - 1) * inner;
                    const double *enter = pin + (i - 1 + s) * inner;
                    for (int64_t q = 0; q < inner; q++) {
                        sums[q] += enter[q] - leave[q];
                        line[i * inner + q] = sums[q] / s;
                    }
                }
            }
        }) != TCL_OK) {
            return TCL_ERROR;
        }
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

/*
 * ByteMedian --
 *
 *	The median filter of a byte tensor by a network on bytes, when the
 *	boundary gives only bytes: the source padded whole as bytes, each
 *	result row (the last windowed index and those after it) read at the
 *	taps' offsets. The median of bytes is a byte, the one the network on
 *	doubles picks, so the result is the same.
 *
 * Results:
 *	false when this path does not apply (nothing done); else true, with
 *	*status.
 */
static bool ByteMedian(Tcl_Interp *interp, const Tensor *a, const Stage &st,
                       const RankNet &net, int rank, const FilterOptions &opt,
                       Tensor *result, int *status)
{
    if (a->type != TENSOR_BYTE ||
        (st.boundary == BOUNDARY_CONSTANT &&
         !(st.cval >= 0 && st.cval <= 255 && st.cval == std::floor(st.cval)))) {
        return false;
    }
    const int order = a->order;
    int last = 0;
    for (int k = 0; k < order; k++) {
        if (st.before[k] != 0 || st.after[k] != 0 || st.window[k] > 1) {
            last = k;
        }
    }
    int64_t pdims[TENSOR_MAX_ORDER], pstride[TENSOR_MAX_ORDER];
    for (int k = 0; k < order; k++) {
        pdims[k] = int64_t(a->dims[k]) + st.before[k] + st.after[k];
    }
    pstride[order - 1] = 1;
    for (int k = order - 2; k >= 0; k--) {
        pstride[k] = pstride[k + 1] * pdims[k + 1];
    }
    const int64_t inner = ExtentProduct(order - last - 1, a->dims + last + 1);
    const int64_t rowLen = int64_t(a->dims[last]) * inner;
    const int64_t padRow = pdims[last] * inner;
    int64_t padRows = 1;
    for (int k = 0; k < last; k++) {
        padRows *= pdims[k];
    }
    const int64_t padSize = padRows * padRow;
    // Too large for one allocation here: the general path has its own bands.
    if (padSize > (int64_t(1) << 31)) {
        return false;
    }
    std::unique_ptr<uint8_t, void (*)(void *)> pad(
        reinterpret_cast<uint8_t *>(Tcl_AttemptAlloc(static_cast<size_t>(std::max<int64_t>(1, padSize)))),
        [](void *p) { Tcl_Free(static_cast<char *>(p)); });
    if (!pad) {
        return false;
    }
    result->type = opt.type;
    result->order = order;
    memcpy(result->dims, a->dims, sizeof(result->dims));
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        *status = TCL_ERROR;
        return true;
    }
    const uint8_t *src = static_cast<const uint8_t *>(a->data);
    const uint8_t cval = static_cast<uint8_t>(st.cval);
    uint8_t *padded = pad.get();
    std::vector<int64_t> lastMap(static_cast<size_t>(pdims[last]));
    for (int64_t j = 0; j < pdims[last]; j++) {
        lastMap[j] = MapIndex(j - st.before[last], a->dims[last], st.boundary);
    }
    // Each padded row: its source row by the boundary rule, then its ends.
    *status = RunItems(interp, padRows, padRow, [&](int64_t r) {
        uint8_t *row = padded + r * padRow;
        int64_t base = 0, rest = r, stride = rowLen;
        bool constant = false;
        for (int k = last - 1; k >= 0; k--) {
            const int64_t m = MapIndex(rest % pdims[k] - st.before[k], a->dims[k], st.boundary);
            rest /= pdims[k];
            constant |= m < 0;
            base += m * stride;
            stride *= a->dims[k];
        }
        if (constant) {
            memset(row, cval, static_cast<size_t>(padRow));
            return;
        }
        memcpy(row + st.before[last] * inner, src + base, static_cast<size_t>(rowLen));
        for (int64_t j = 0; j < pdims[last]; j++) {
            if (j == st.before[last]) {
                j += a->dims[last] - 1;
                continue;
            }
            const int64_t m = lastMap[j];
            if (m < 0) {
                memset(row + j * inner, cval, static_cast<size_t>(inner));
            } else {
                memcpy(row + j * inner, src + base + m * inner, static_cast<size_t>(inner));
            }
        }
    });
    std::vector<ptrdiff_t> off(static_cast<size_t>(st.nTaps));
    for (int t = 0; t < st.nTaps; t++) {
        int64_t o = 0;
        for (int k = 0; k <= last; k++) {
            o += st.kappa[t * order + k] * pstride[k];
        }
        off[t] = static_cast<ptrdiff_t>(o);
    }
    const int64_t heads = ExtentProduct(last, a->dims);
    if (*status == TCL_OK) {
        *status = DispatchType(opt.type, [&](auto tag) {
            using D = typename decltype(tag)::type;
            D *d = static_cast<D *>(result->data);
            return RunItems(interp, heads, rowLen * (net.nPairs + st.nTaps) / 32 + 1,
                            [&](int64_t h) {
                int64_t base = 0, rest = h;
                for (int k = last - 1; k >= 0; k--) {
                    base += (rest % a->dims[k]) * pstride[k];
                    rest /= a->dims[k];
                }
                D *o = d + h * rowLen;
                if constexpr (std::is_same_v<D, uint8_t>) {
                    Filters().rankBytes(o, padded + base, rowLen, off.data(), st.nTaps, rank,
                                        net);
                } else {
                    thread_local std::vector<uint8_t> row;
                    row.resize(static_cast<size_t>(rowLen));
                    Filters().rankBytes(row.data(), padded + base, rowLen, off.data(),
                                        st.nTaps, rank, net);
                    for (int64_t j = 0; j < rowLen; j++) {
                        o[j] = RoundSaturate<D>(LoadAs<uint8_t>(row[j]));
                    }
                }
            });
        });
    }
    if (*status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return true;
}

int RankFilter(Tcl_Interp *interp, const Tensor *a, const int size[], int kind,
               const FilterOptions &opt, Tensor *result)
{
    int status;
    if (SizedWindowsDone(interp, a, size, opt, result, &status)) {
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
            if (chain.Pass(opt.axes[k], s, before, s,
                           [&](double *o, const double *src, ptrdiff_t len,
                               const ptrdiff_t *off) {
                               Filters().extreme(kind == RANK_MAXIMUM, o, src, len, off, s);
                           }) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        return chain.Finish(result);
    }
    Stage st(SourceOf(a), opt);
    int64_t nTaps64 = 1;
    for (int k = 0; k < opt.nAxes; k++) {
        st.before[opt.axes[k]] = size[k] / 2 + opt.origin[k];
        st.after[opt.axes[k]] = size[k] - 1 - st.before[opt.axes[k]];
        nTaps64 *= size[k];
    }
    if (nTaps64 > (int64_t(1) << 24)) {
        return RaiseError(interp, ErrCode("VALUE"), "median_filter: a window of ",
                          WidePiece{nTaps64}, " elements is too large");
    }
    const int nTaps = static_cast<int>(nTaps64), rank = nTaps / 2;
    for (int64_t i = 0; i < nTaps; i++) {
        int kappa[TENSOR_MAX_ORDER] = {};
        int64_t rest = i;
        for (int k = opt.nAxes - 1; k >= 0; k--) {
            kappa[opt.axes[k]] = static_cast<int>(rest % size[k]);
            rest /= size[k];
        }
        st.AddTap(kappa);
    }
    // A network for the windows it fits, else a selection per window.
    const bool network = nTaps <= FILTER_MAX_WIRES;
    std::unique_ptr<RankNet> net;
    if (network) {
        net.reset(new RankNet(MakeRankNet(nTaps, rank)));
        if (ByteMedian(interp, a, st, *net, rank, opt, result, &status)) {
            return status;
        }
    }
    if (chain.RunStage(st, network ? net->nPairs + nTaps : 4 * nTaps,
                       [&](double *o, const double *s, ptrdiff_t len, const ptrdiff_t *off) {
                           if (network) {
                               Filters().rank(o, s, len, off, nTaps, rank, *net);
                           } else {
                               SortedRank(o, s, len, off, nTaps, rank);
                           }
                       }) != TCL_OK) {
        return TCL_ERROR;
    }
    return chain.Finish(result);
}
