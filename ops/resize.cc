// resize.cc --
//
//	Resampling along chosen indices as OpenCV's cv::resize samples an
//	image, one index at a time: each resized index, the last first, is one
//	pass (kernels/resize.cc) whose output element at position j along it is
//	a weighted sum of the source elements at a few positions (its taps),
//	the weights those cv::resize computes for the method, in single
//	precision as it computes them. The sums are made in double precision in
//	a fixed order, so the result is the same bits at every kernel level and
//	thread count.

#include "resize.h"
#include "../core/parallel.h"
#include "../kernels/kernels.h"
#include "../kernels/resize.h"
#include "toolbox.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <vector>

const char *const resizeMethodNames[RESIZE_NMETHODS + 1] = {"nearest", "bilinear", "area",
                                                            nullptr};

namespace {

// The taps of every output position along one index; count[j], for the
// block sums of the integer-factor area method, the source positions the
// block of j holds.
struct AxisTaps {
    std::vector<int32_t> begin{0};
    std::vector<int32_t> src;
    std::vector<double> w;
    std::vector<int32_t> count;
    bool copy = false;
    void Add(int s, double weight)
    {
        src.push_back(s);
        w.push_back(weight);
    }
    void EndPosition() { begin.push_back(static_cast<int32_t>(src.size())); }
};

// cvFloor of a float and of a double.
int FloorInt(double x)
{
    return static_cast<int>(std::floor(x));
}

// INTER_NEAREST: source floor(j * scale), the last one at most.
void NearestTaps(int n, int m, double scale, AxisTaps *a)
{
    a->copy = true;
    for (int j = 0; j < m; j++) {
        a->Add(std::min(FloorInt(j * scale), n - 1), 1.0);
        a->EndPosition();
    }
}

// INTER_LINEAR, pixel centres: source (j + 0.5) * scale - 0.5 between
// positions s and s + 1, weights 1 - f and f. INTER_AREA when some index
// enlarges uses the same two taps at the positions of its own rule
// (areaMode). Along columns cv::resize clamps s to the first and last
// positions with f = 0 there; along rows it keeps f and takes the nearest
// row for one outside, whose weights then sum to 1 only to single
// precision.
void LinearTaps(int n, int m, double scale, double inv, bool areaMode, bool columns,
                AxisTaps *a)
{
    for (int j = 0; j < m; j++) {
        float f;
        int s;
        if (!areaMode) {
            f = static_cast<float>((j + 0.5) * scale - 0.5);
            s = FloorInt(f);
            f -= static_cast<float>(s);
        } else {
            s = FloorInt(j * scale);
            f = static_cast<float>((j + 1) - (s + 1) * inv);
            f = f <= 0 ? 0.f : f - static_cast<float>(FloorInt(f));
        }
        if (!columns) {
            a->Add(std::clamp(s, 0, n - 1), static_cast<double>(1.f - f));
            a->Add(std::clamp(s + 1, 0, n - 1), static_cast<double>(f));
            a->EndPosition();
            continue;
        }
        if (s < 0) {
            f = 0.f;
            s = 0;
        }
        if (s >= n - 1) {
            f = 0.f;
            s = n - 1;
        }
        a->Add(s, static_cast<double>(1.f - f));
        a->Add(std::min(s + 1, n - 1), static_cast<double>(f));
        a->EndPosition();
    }
}

// INTER_AREA when every index shrinks: output j averages the source span
// [j * scale, (j + 1) * scale), each source position weighted by the part
// of it inside, over the span's width (cut at the end of the source).
void AreaTaps(int n, int m, double scale, AxisTaps *a)
{
    for (int j = 0; j < m; j++) {
        const double fs1 = j * scale;
        const double fs2 = fs1 + scale;
        const double cellWidth = std::min(scale, n - fs1);
        int s1 = static_cast<int>(std::ceil(fs1));
        int s2 = FloorInt(fs2);
        s2 = std::min(s2, n - 1);
        s1 = std::min(s1, s2);
        if (s1 - fs1 > 1e-3) {
            a->Add(s1 - 1, static_cast<float>((s1 - fs1) / cellWidth));
        }
        for (int s = s1; s < s2; s++) {
            a->Add(s, static_cast<float>(1.0 / cellWidth));
        }
        if (fs2 - s2 > 1e-3) {
            a->Add(s2, static_cast<float>(std::min(std::min(fs2 - s2, 1.), cellWidth) /
                                          cellWidth));
        }
        a->EndPosition();
    }
}

// INTER_AREA with whole factors: the plain sum of each block of factor
// source positions (fewer at the end of the source), scaled afterwards.
void BlockTaps(int n, int m, int factor, AxisTaps *a)
{
    for (int j = 0; j < m; j++) {
        const int s0 = j * factor, s1 = std::min(s0 + factor, n);
        for (int s = s0; s < s1; s++) {
            a->Add(s, 1.0);
        }
        a->count.push_back(s1 - s0);
        a->EndPosition();
    }
}

// The value v in T: floating types as C converts them, integer types
// rounded half to even and saturated, NaN giving 0.
template <typename T> T RoundStore(double v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (std::isnan(v)) {
            return 0;
        }
        v = std::nearbyint(v);
        if (v <= static_cast<double>(std::numeric_limits<T>::min())) {
            return std::numeric_limits<T>::min();
        }
        if (v >= static_cast<double>(std::numeric_limits<T>::max())) {
            return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);
    }
}

ResizeLinesFn LevelLines()
{
    static const ResizeLinesFn fn = [] {
        const char *level = KernelLevelName();
        return strcmp(level, "avx512") == 0 ? kernels_avx512::ResizeLines
               : strcmp(level, "avx2") == 0 ? kernels_avx2::ResizeLines
                                            : kernels_base::ResizeLines;
    }();
    return fn;
}

// The block sums' scaling: cv::resize multiplies a whole block's sum by
// 1 / area in single precision, and divides a block cut short by its count
// in single precision.
struct BlockScale {
    bool on = false;
    double whole = 1.0;
    int order = 0;
    int64_t stride[TENSOR_MAX_ORDER];
    int dims[TENSOR_MAX_ORDER];
    const int32_t *count[TENSOR_MAX_ORDER] = {};
    int full[TENSOR_MAX_ORDER];

    double Apply(int64_t off, double sum) const
    {
        int64_t cells = 1;
        bool cut = false;
        for (int k = 0; k < order; k++) {
            if (count[k] != nullptr) {
                const int c = count[k][(off / stride[k]) % dims[k]];
                cells *= c;
                cut |= c != full[k];
            }
        }
        if (cut) {
            return static_cast<double>(static_cast<float>(sum) / static_cast<float>(cells));
        }
        return sum * whole;
    }
};

// Stores the double elements [b, e) of sum into result's type.
void Finish(const BlockScale &bs, const double *sum, Tensor *result, int64_t b, int64_t e)
{
    DispatchType(result->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *out = static_cast<T *>(result->data);
        for (int64_t i = b; i < e; i++) {
            out[i] = RoundStore<T>(bs.on ? bs.Apply(i, sum[i]) : sum[i]);
        }
    });
}

// The taps of every resized index (by position in spec), and the block
// scaling when the method sums blocks.
void PlanTaps(const Tensor *src, const ResizeSpec &spec, std::vector<AxisTaps> *taps,
              BlockScale *bs)
{
    double scale[TENSOR_MAX_ORDER];
    bool shrinks = true, whole = true;
    int iscale[TENSOR_MAX_ORDER];
    for (int k = 0; k < spec.n; k++) {
        scale[k] = 1. / spec.inv[k];
        iscale[k] = static_cast<int>(std::nearbyint(scale[k]));
        shrinks &= scale[k] >= 1;
        whole &= std::fabs(scale[k] - iscale[k]) < DBL_EPSILON;
    }
    // cv::resize turns bilinear halving along rows and columns into the
    // block average, whose blocks cut short (odd extents) are divided in
    // single precision.
    int method = spec.method;
    if (method == RESIZE_BILINEAR && spec.n >= 2 && whole &&
        std::all_of(iscale, iscale + spec.n, [](int s) { return s == 2; })) {
        method = RESIZE_AREA;
    }
    taps->resize(static_cast<size_t>(spec.n));
    int64_t area = 1;
    // The last resized index is sampled as cv::resize samples columns, the
    // others as it samples rows; index 0 is always a row index, as a vector
    // is to cv::resize an n x 1 image.
    int last = 0;
    for (int k = 1; k < spec.n; k++) {
        if (spec.indices[k] > spec.indices[last]) {
            last = k;
        }
    }
    for (int k = 0; k < spec.n; k++) {
        const int n = src->dims[spec.indices[k]], m = spec.sizes[k];
        const bool columns = k == last && spec.indices[k] > 0;
        AxisTaps *a = &(*taps)[static_cast<size_t>(k)];
        switch (method) {
        case RESIZE_NEAREST:
            NearestTaps(n, m, scale[k], a);
            break;
        case RESIZE_BILINEAR:
            LinearTaps(n, m, scale[k], spec.inv[k], false, columns, a);
            break;
        default:
            if (!shrinks) {
                LinearTaps(n, m, scale[k], spec.inv[k], true, columns, a);
            } else if (whole) {
                BlockTaps(n, m, iscale[k], a);
                area *= iscale[k];
            } else {
                AreaTaps(n, m, scale[k], a);
            }
        }
    }
    if (method == RESIZE_AREA && shrinks && whole) {
        bs->on = true;
        bs->whole = static_cast<double>(1.f / static_cast<float>(area));
    }
}

} // namespace

int TensorResize(Tcl_Interp *interp, const Tensor *src, const ResizeSpec &spec,
                 Tensor *result)
{
    for (int k = 0; k < spec.n; k++) {
        if (src->dims[spec.indices[k]] == 0) {
            return RaiseError(interp, ErrCode("SHAPE", spec.indices[k]),
                              "cannot resize index ", spec.indices[k], " of extent 0");
        }
    }
    std::vector<AxisTaps> taps;
    BlockScale bs;
    PlanTaps(src, spec, &taps, &bs);

    result->type = spec.type;
    result->order = src->order;
    memcpy(result->dims, src->dims, sizeof(result->dims));
    for (int k = 0; k < spec.n; k++) {
        result->dims[spec.indices[k]] = spec.sizes[k];
    }
    if (Tensor_AllocData(interp, result) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t total = ExtentProduct(result->order, result->dims);
    if (total == 0) {
        return TCL_OK;
    }
    if (bs.on) {
        bs.order = result->order;
        int64_t stride = 1;
        for (int k = result->order - 1; k >= 0; k--) {
            bs.stride[k] = stride;
            stride *= result->dims[k];
            bs.dims[k] = result->dims[k];
        }
        for (int k = 0; k < spec.n; k++) {
            const int i = spec.indices[k];
            bs.count[i] = taps[static_cast<size_t>(k)].count.data();
            bs.full[i] = static_cast<int>(std::nearbyint(1. / spec.inv[k]));
        }
    }
    // The passes, the last index first, as cv::resize goes along a row
    // before down the columns.
    int order[TENSOR_MAX_ORDER];
    for (int k = 0; k < spec.n; k++) {
        order[k] = k;
    }
    std::sort(order, order + spec.n,
              [&](int a, int b) { return spec.indices[a] > spec.indices[b]; });
    const bool direct = spec.type == TENSOR_DOUBLE && !bs.on;
    int dims[TENSOR_MAX_ORDER];
    memcpy(dims, src->dims, sizeof(dims));
    TclBlock<double> held, next;
    const void *cur = src->data;
    int curType = src->type;
    const ResizeLinesFn lines = LevelLines();
    for (int q = 0; q < spec.n; q++) {
        const int k = order[q];
        const int index = spec.indices[k];
        const AxisTaps &a = taps[static_cast<size_t>(k)];
        ResizePass pass{};
        pass.src = cur;
        pass.srcType = curType;
        pass.outer = ExtentProduct(index, dims);
        pass.n = dims[index];
        pass.m = spec.sizes[k];
        pass.inner = ExtentProduct(src->order - index - 1, dims + index + 1);
        pass.tapBegin = a.begin.data();
        pass.tapSrc = a.src.data();
        pass.tapW = a.w.data();
        pass.copy = a.copy;
        dims[index] = spec.sizes[k];
        if (q == spec.n - 1 && direct) {
            pass.dst = static_cast<double *>(result->data);
        } else {
            if (!next.Alloc(pass.outer * pass.m * pass.inner)) {
                return RaiseError(interp, ErrCode("MEMORY"),
                                  "couldn't allocate memory for tensor");
            }
            pass.dst = next.get();
        }
        const int64_t perLine =
            pass.inner * std::max<int64_t>(1, static_cast<int64_t>(a.src.size()) / pass.m);
        if (RunPieces(interp, pass.outer * pass.m, perLine,
                      [&](int64_t b, int64_t e) { lines(pass, b, e); }) != TCL_OK) {
            return TCL_ERROR;
        }
        held.Reset(next.release());
        cur = held.get();
        curType = TENSOR_DOUBLE;
    }
    if (!direct) {
        const double *sum = held.get();
        return RunPieces(interp, total, 1,
                         [&](int64_t b, int64_t e) { Finish(bs, sum, result, b, e); });
    }
    return TCL_OK;
}
