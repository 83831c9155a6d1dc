// order.cc --
//
//	Order statistics over a set of indices (median, quantiles and
//	percentiles, by NumPy's thirteen methods) and the reductions that skip
//	NaN (nansum ... nanmax). Each result element gathers its elements, in
//	row-major order of the listed indices, as doubles; the sums go one
//	element at a time in that order, as those of "reduce sum" do, and the
//	quantiles select with nth_element instead of sorting. Result elements
//	are independent and spread over the workers.

#include "toolbox.h"
#include "numops.h"
#include "opsInt.h"

#include "../core/storage.h"

#include <memory>
#include <vector>

const char *const orderFnNames[ORDER_NFNS + 1] = {
    "median", "percentile", "quantile", "nanmedian", "nanpercentile", "nanquantile",
    "nansum", "nanprod", "nanmean", "nanvar", "nanstd", "nanmin", "nanmax", nullptr,
};

const char *const quantileMethodNames[QUANTILE_NMETHODS + 1] = {
    "inverted_cdf", "averaged_inverted_cdf", "closest_observation",
    "interpolated_inverted_cdf", "hazen", "weibull", "linear", "median_unbiased",
    "normal_unbiased", "lower", "higher", "midpoint", "nearest", nullptr,
};

namespace {

enum {
    Q_INVERTED_CDF, Q_AVERAGED_INVERTED_CDF, Q_CLOSEST_OBSERVATION,
    Q_INTERPOLATED_INVERTED_CDF, Q_HAZEN, Q_WEIBULL, Q_LINEAR, Q_MEDIAN_UNBIASED,
    Q_NORMAL_UNBIASED, Q_LOWER, Q_HIGHER, Q_MIDPOINT, Q_NEAREST
};

// Kept and listed indices as loops: result element s starts at Base(s),
// and its elements follow the listed loops, the last fastest.
struct Gather {
    int nKept = 0, nListed = 0;
    int64_t keptExt[TENSOR_MAX_ORDER], keptStride[TENSOR_MAX_ORDER];
    int64_t listExt[TENSOR_MAX_ORDER], listStride[TENSOR_MAX_ORDER];
    int64_t count = 1;
    Gather(const Tensor *t, const bool listed[])
    {
        int64_t stride = 1;
        int64_t strides[TENSOR_MAX_ORDER];
        for (int k = t->order - 1; k >= 0; k--) {
            strides[k] = stride;
            stride *= t->dims[k];
        }
        for (int k = 0; k < t->order; k++) {
            if (listed[k]) {
                listExt[nListed] = t->dims[k];
                listStride[nListed++] = strides[k];
                count *= t->dims[k];
            } else {
                keptExt[nKept] = t->dims[k];
                keptStride[nKept++] = strides[k];
            }
        }
    }
    int64_t Base(int64_t s) const
    {
        int64_t off = 0;
        for (int k = nKept - 1; k >= 0; k--) {
            off += (s % keptExt[k]) * keptStride[k];
            s /= keptExt[k];
        }
        return off;
    }
    // The elements of result element s into v (count doubles).
    template <typename T> void Into(const T *src, int64_t s, double *v) const
    {
        const T *p = src + Base(s);
        int idx[TENSOR_MAX_ORDER] = {};
        int64_t off = 0;
        const int last = nListed - 1;
        const int64_t lastExt = listExt[last], lastStride = listStride[last];
        for (int64_t i = 0; i < count; i += lastExt) {
            for (int64_t j = 0; j < lastExt; j++) {
                v[i + j] = LoadAs<T>(p[off + j * lastStride]);
            }
            for (int k = last - 1; k >= 0; k--) {
                off += listStride[k];
                if (++idx[k] < listExt[k]) {
                    break;
                }
                off -= idx[k] * listStride[k];
                idx[k] = 0;
            }
        }
    }
};

// NumPy's linear interpolation between two neighbours, in its two halves,
// so that t = 1 gives b exactly.
inline double Lerp(double a, double b, double t)
{
    const double diff = b - a;
    return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Python's floor modulo 2 of a whole number f.
inline double FloorMod2(double f) { return f - 2.0 * std::floor(f / 2.0); }

// The unsigned key whose order is the ascending order of doubles (-0.0
// just before 0.0, which compare equal and so are equally right there).
inline uint64_t OrderKey(double x)
{
    uint64_t u;
    memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

// The value at sorted position i (0 <= i < n) of the NaN-free v, and when
// next is not NULL the one at i + 1 (i + 1 < n) in *next; v is reordered.
// Long runs are first narrowed to the elements whose top key bits are
// those of position i, found from a histogram of them, so that
// nth_element sorts out only that bucket.
double Select(double *v, int64_t n, int64_t i, double *next = nullptr)
{
    if (n >= 2048) {
        const int bits = n >= (int64_t(1) << 16) ? 16 : 8;
        const int shift = 64 - bits;
        std::vector<uint32_t> count(size_t(1) << bits, 0);
        for (int64_t j = 0; j < n; j++) {
            count[OrderKey(v[j]) >> shift]++;
        }
        uint64_t bucket = 0;
        int64_t before = 0;
        while (before + count[bucket] <= i) {
            before += count[bucket++];
        }
        const int64_t inBucket = count[bucket];
        double *end = std::partition(v, v + n, [&](double x) {
            return (OrderKey(x) >> shift) == bucket;
        });
        const int64_t r = i - before;
        std::nth_element(v, v + r, end);
        if (next != nullptr) {
            if (r + 1 < inBucket) {
                *next = *std::min_element(v + r + 1, end);
            } else {
                // The next element opens a later bucket.
                double m = HUGE_VAL;
                for (double *p = end; p < v + n; p++) {
                    if ((OrderKey(*p) >> shift) > bucket && *p < m) {
                        m = *p;
                    }
                }
                *next = m;
            }
        }
        return v[r];
    }
    std::nth_element(v, v + i, v + n);
    if (next != nullptr) {
        *next = *std::min_element(v + i + 1, v + n);
    }
    return v[i];
}

// The q quantile of the n NaN-free values v (n >= 1) by method, as
// numpy.quantile computes it for a floating-point q: an infinite element
// weighed against itself or by 0 gives NaN there too.
double Quantile(double *v, int64_t n, double q, int method)
{
    const double dn = static_cast<double>(n);
    int64_t idx;
    switch (method) {
    case Q_INVERTED_CDF:
    case Q_CLOSEST_OBSERVATION: {
        // At g = 0 the nearest even order statistic, counted from 1 (Hyndman
        // and Fan's definition, and NumPy's from 2.0; 1.x took the odd one).
        const double index = method == Q_INVERTED_CDF ? dn * q - 1 : dn * q - 1 - 0.5;
        const double prev = std::floor(index);
        const double gamma = index - prev;
        const bool atPrev = method == Q_INVERTED_CDF
                                ? gamma == 0
                                : gamma == 0 && FloorMod2(std::floor(index)) == 1;
        idx = static_cast<int64_t>(atPrev ? prev : prev + 1);
        idx = std::max<int64_t>(0, std::min(idx, n - 1));
        return Select(v, n, idx);
    }
    case Q_LOWER:
    case Q_HIGHER:
    case Q_NEAREST: {
        const double x = (dn - 1) * q;
        idx = static_cast<int64_t>(method == Q_LOWER    ? std::floor(x)
                                   : method == Q_HIGHER ? std::ceil(x)
                                                        : std::nearbyint(x));
        return Select(v, n, std::max<int64_t>(0, std::min(idx, n - 1)));
    }
    default:
        break;
    }
    double alpha = 0.0, beta = 0.0, vi;
    switch (method) {
    case Q_AVERAGED_INVERTED_CDF: vi = dn * q - 1; break;
    case Q_LINEAR: vi = (dn - 1) * q; break;
    case Q_MIDPOINT: vi = 0.5 * (std::floor((dn - 1) * q) + std::ceil((dn - 1) * q)); break;
    default:
        switch (method) {
        case Q_INTERPOLATED_INVERTED_CDF: alpha = 0; beta = 1; break;
        case Q_HAZEN: alpha = 0.5; beta = 0.5; break;
        case Q_WEIBULL: alpha = 0; beta = 0; break;
        case Q_MEDIAN_UNBIASED: alpha = 1 / 3.0; beta = 1 / 3.0; break;
        default: alpha = 3 / 8.0; beta = 3 / 8.0; break;
        }
        vi = dn * q + (alpha + q * (1 - alpha - beta)) - 1;
        break;
    }
    // Positions past either end take the end element; the weight is then
    // measured from the clipped position (-1 standing for the last), as
    // NumPy measures it.
    double prev = std::floor(vi);
    int64_t iPrev = static_cast<int64_t>(prev), iNext = iPrev + 1;
    if (vi >= dn - 1) {
        prev = -1;
        iPrev = iNext = n - 1;
    }
    if (vi < 0) {
        prev = 0;
        iPrev = iNext = 0;
    }
    double gamma = vi - prev;
    if (method == Q_AVERAGED_INVERTED_CDF) {
        gamma = gamma == 0 ? 0.5 : 1.0;
    } else if (method == Q_MIDPOINT) {
        gamma = std::fmod(vi, 1.0) == 0 ? 0.0 : 0.5;
    }
    double b;
    const double a = Select(v, n, iPrev, iNext == iPrev ? nullptr : &b);
    return Lerp(a, iNext == iPrev ? a : b, gamma);
}

// The median as numpy.median takes it: the middle element, or the mean of
// the two middle ones.
double Median(double *v, int64_t n)
{
    const int64_t h = n / 2;
    if (n % 2 == 1) {
        return Select(v, n, h);
    }
    double hi;
    const double lo = Select(v, n, h - 1, &hi);
    return (lo + hi) / 2.0;
}

// One result element of fn from its count elements v (count >= 1; v may
// be reordered).
double OrderValue(int fn, double *v, int64_t count, double q, int method)
{
    const bool skipNan = fn != ORDER_MEDIAN && fn != ORDER_PERCENTILE && fn != ORDER_QUANTILE;
    int64_t n = count;
    if (skipNan) {
        n = 0;
        for (int64_t i = 0; i < count; i++) {
            if (v[i] == v[i]) {
                v[n++] = v[i];
            }
        }
    } else {
        for (int64_t i = 0; i < count; i++) {
            if (v[i] != v[i]) {
                return v[i];
            }
        }
    }
    switch (fn) {
    case ORDER_NANSUM:
    case ORDER_NANMEAN: {
        double s = 0.0;
        for (int64_t i = 0; i < n; i++) {
            s += v[i];
        }
        return fn == ORDER_NANSUM ? s : s / static_cast<double>(n);
    }
    case ORDER_NANPROD: {
        double s = 1.0;
        for (int64_t i = 0; i < n; i++) {
            s *= v[i];
        }
        return s;
    }
    case ORDER_NANVAR:
    case ORDER_NANSTD: {
        double s = 0.0;
        for (int64_t i = 0; i < n; i++) {
            s += v[i];
        }
        const double mean = s / static_cast<double>(n);
        double d2 = 0.0;
        for (int64_t i = 0; i < n; i++) {
            const double d = v[i] - mean;
            d2 += d * d;
        }
        const double var = d2 / static_cast<double>(n);
        return fn == ORDER_NANVAR ? var : std::sqrt(var);
    }
    case ORDER_NANMIN:
    case ORDER_NANMAX:
        if (n == 0) {
            return NAN;
        }
        return fn == ORDER_NANMIN ? *std::min_element(v, v + n) : *std::max_element(v, v + n);
    default:
        break;
    }
    // Every element NaN: NumPy's NaN, with its warning left out.
    if (n == 0) {
        return NAN;
    }
    if (fn == ORDER_MEDIAN || fn == ORDER_NANMEDIAN) {
        return Median(v, n);
    }
    return Quantile(v, n, q, method);
}

} // namespace

int OrderReduceTensor(Tcl_Interp *interp, const Tensor *t, int fn, double q, int method,
                      int n, const int indices[], Tensor *result)
{
    bool listed[TENSOR_MAX_ORDER] = {};
    if (CheckIndexList(interp, t, n, indices, listed) != TCL_OK) {
        return TCL_ERROR;
    }
    const Gather g(t, listed);
    if (g.count == 0 && fn != ORDER_NANSUM && fn != ORDER_NANPROD) {
        return RaiseError(interp, ErrCode("SHAPE"), "cannot take the ", orderFnNames[fn],
                          " over an index of extent 0");
    }
    result->type = TENSOR_DOUBLE;
    result->order = 0;
    for (int k = 0; k < t->order; k++) {
        if (!listed[k]) {
            result->dims[result->order++] = t->dims[k];
        }
    }
    result->data = nullptr;
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t nResult = Tensor_NElements(result);
    double *r = static_cast<double *>(result->data);
    if (g.count == 0) {
        std::fill(r, r + nResult, fn == ORDER_NANSUM ? 0.0 : 1.0);
        return TCL_OK;
    }
    const int status = DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *src = static_cast<const T *>(t->data);
        return RunPieces(interp, nResult, 2 * g.count, [&](int64_t b, int64_t e) {
            // Every element is written before it is read: no zeroing.
            std::unique_ptr<double[]> v(new double[static_cast<size_t>(g.count)]);
            for (int64_t s = b; s < e; s++) {
                g.Into(src, s, v.get());
                r[s] = OrderValue(fn, v.get(), g.count, q, method);
            }
        });
    });
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
