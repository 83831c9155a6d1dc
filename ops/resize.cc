// resize.cc --
//
//	Resampling along chosen indices as OpenCV's cv::resize samples an
//	image. Along each resized index an output position j is a weighted sum
//	of the source at a few positions (its taps), with the positions and
//	single-precision weights cv::resize computes for the method. The result
//	is made one output row at a time (a position along the first resized
//	index): source rows resampled along the other indices, the last index
//	first as cv::resize goes along a row before down the columns, are kept
//	in a small ring while later rows need them, and each output row is the
//	weighted sum of its source rows. The sums are in double precision in
//	that fixed order, so the result is the same bits at every kernel level
//	and thread count; the rows are shared out among the worker threads.

#include "resize.h"
#include "../core/parallel.h"
#include "../core/storage.h"
#include "../kernels/kernels.h"
#include "../kernels/resize.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <memory>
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
    // Room for m positions of about perPosition taps, so that planning a
    // long index does not grow the vectors step by step.
    void Reserve(int m, int perPosition)
    {
        begin.reserve(static_cast<size_t>(m) + 1);
        src.reserve(static_cast<size_t>(m) * static_cast<size_t>(perPosition));
        w.reserve(static_cast<size_t>(m) * static_cast<size_t>(perPosition));
    }
};

// cvFloor (a float argument widens exactly).
int FloorInt(double x)
{
    return static_cast<int>(std::floor(x));
}

// INTER_NEAREST: source floor(j * scale), the last one at most.
void NearestTaps(int n, int m, double scale, AxisTaps *a)
{
    a->copy = true;
    a->Reserve(m, 1);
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
    a->Reserve(m, 2);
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
    a->Reserve(m, factor);
    a->count.reserve(static_cast<size_t>(m));
    for (int j = 0; j < m; j++) {
        const int s0 = j * factor, s1 = std::min(s0 + factor, n);
        for (int s = s0; s < s1; s++) {
            a->Add(s, 1.0);
        }
        a->count.push_back(s1 - s0);
        a->EndPosition();
    }
}

const ResizeKernels &LevelKernels()
{
    static const ResizeKernels tables[] = {
        {kernels_base::ResizeLines, kernels_base::ResizeCombine,
         kernels_base::ResizeAccumulate, kernels_base::ResizeStore,
         kernels_base::ResizeCombineStore, kernels_base::ResizeHalve},
        {kernels_avx2::ResizeLines, kernels_avx2::ResizeCombine,
         kernels_avx2::ResizeAccumulate, kernels_avx2::ResizeStore,
         kernels_avx2::ResizeCombineStore, kernels_avx2::ResizeHalve},
        {kernels_avx512::ResizeLines, kernels_avx512::ResizeCombine,
         kernels_avx512::ResizeAccumulate, kernels_avx512::ResizeStore,
         kernels_avx512::ResizeCombineStore, kernels_avx512::ResizeHalve},
    };
    static const int level = strcmp(KernelLevelName(), "avx512") == 0 ? 2
                             : strcmp(KernelLevelName(), "avx2") == 0  ? 1
                                                                       : 0;
    return tables[level];
}

// The block sums' scaling: cv::resize multiplies a whole block's sum by
// 1 / area in single precision, and divides a block cut short by its count
// (over every resized index) in single precision. cells and cut hold, for
// each element of an output slab (the elements after the first resized
// index), the count of the other indices' blocks and whether one of them is
// cut short; the first index's count[j] and full complete them.
struct BlockScale {
    bool on = false;
    double whole = 1.0;
    const int32_t *count = nullptr;
    int full = 1;
    std::vector<int32_t> cells;
    std::vector<uint8_t> cut;
    bool anyCut = false;     // some element of cut set
};

// Stores the double sums of one output line (position j along the first
// resized index) into out, of the result's type; the block sums are scaled
// first, in place.
void FinishLine(const BlockScale &bs, const ResizeKernels &k, int type, double *sum, void *out,
                int64_t len, int j)
{
    if (bs.on && bs.count[j] == bs.full && !bs.anyCut) {
        // Whole blocks only: the one scale, in the store.
        k.store(type, sum, out, len, bs.whole);
        return;
    }
    if (bs.on) {
        const int c = bs.count[j];
        for (int64_t i = 0; i < len; i++) {
            const int64_t cells = int64_t(bs.cells[static_cast<size_t>(i)]) * c;
            sum[i] = bs.cut[static_cast<size_t>(i)] || c != bs.full
                         ? static_cast<double>(static_cast<float>(sum[i]) /
                                               static_cast<float>(cells))
                         : sum[i] * bs.whole;
        }
    }
    k.store(type, sum, out, len, 1.0);
}

// The taps of every resized index (by position in the request), and the block
// scaling when the method sums blocks.
void PlanTaps(const Tensor *src, const ResizeRequest &req, std::vector<AxisTaps> *taps,
              BlockScale *bs)
{
    double scale[TENSOR_MAX_ORDER];
    bool shrinks = true, whole = true;
    int iscale[TENSOR_MAX_ORDER];
    for (int k = 0; k < req.n; k++) {
        scale[k] = 1. / req.inv[k];
        iscale[k] = static_cast<int>(std::nearbyint(scale[k]));
        shrinks &= scale[k] >= 1;
        whole &= std::fabs(scale[k] - iscale[k]) < DBL_EPSILON;
    }
    // cv::resize turns bilinear halving along rows and columns into the
    // block average, whose blocks cut short (odd extents) are divided in
    // single precision.
    int method = req.method;
    if (method == RESIZE_BILINEAR && req.n >= 2 && whole &&
        std::all_of(iscale, iscale + req.n, [](int s) { return s == 2; })) {
        method = RESIZE_AREA;
    }
    taps->resize(static_cast<size_t>(req.n));
    int64_t area = 1;
    // The last resized index is sampled as cv::resize samples columns, the
    // others as it samples rows; index 0 is always a row index, as a vector
    // is to cv::resize an n x 1 image.
    int last = 0;
    for (int k = 1; k < req.n; k++) {
        if (req.indices[k] > req.indices[last]) {
            last = k;
        }
    }
    for (int k = 0; k < req.n; k++) {
        const int n = src->dims[req.indices[k]], m = req.sizes[k];
        const bool columns = k == last && req.indices[k] > 0;
        AxisTaps *a = &(*taps)[static_cast<size_t>(k)];
        switch (method) {
        case RESIZE_NEAREST:
            NearestTaps(n, m, scale[k], a);
            break;
        case RESIZE_BILINEAR:
            LinearTaps(n, m, scale[k], req.inv[k], false, columns, a);
            break;
        default:
            if (!shrinks) {
                LinearTaps(n, m, scale[k], req.inv[k], true, columns, a);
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


// The taps of each position of a pass whose lines are short (a few
// interleaved channels) and which has two taps at every position or is a
// gather, as element offsets: the kernels' tight loop for such lines.
struct ElemTaps {
    std::vector<int32_t> off0, off1;
    std::vector<double> w0, w1;
};

void ExpandTaps(const AxisTaps &a, ResizePass *p, ElemTaps *e)
{
    if (p->inner > 4 || p->n * p->inner > INT32_MAX) {
        return;
    }
    const size_t m = static_cast<size_t>(p->m);
    for (size_t j = 0; j < m; j++) {
        if (!a.copy && a.begin[j + 1] - a.begin[j] != 2) {
            return;
        }
    }
    e->off0.resize(m);
    e->off1.resize(m);
    e->w0.resize(m);
    e->w1.resize(m);
    for (size_t j = 0; j < m; j++) {
        const size_t t = static_cast<size_t>(a.begin[j]);
        e->off0[j] = static_cast<int32_t>(a.src[t] * p->inner);
        if (!a.copy) {
            e->off1[j] = static_cast<int32_t>(a.src[t + 1] * p->inner);
            e->w0[j] = a.w[t];
            e->w1[j] = a.w[t + 1];
        }
    }
    p->off0 = e->off0.data();
    p->off1 = e->off1.data();
    p->w0 = e->w0.data();
    p->w1 = e->w1.data();
}

// The shape of the work: the first resized index (of the request, position
// first), the output lines (o, j) along it, and the passes along the other
// resized indices, last index first, which resample one slab (the elements
// after the first index) of the source into one of the output.
struct Plan {
    const Tensor *src;
    Tensor *result;
    const std::vector<AxisTaps> *taps;
    const BlockScale *bs;
    bool direct;             // double sums straight into the result
    int first;               // request position of the first resized index
    int64_t outer, n, m;     // along the first resized index
    int64_t srcSlab, outSlab;
    int nSlabPasses = 0;
    ResizePass slabPass[TENSOR_MAX_ORDER];    // src, dst set per use
    ElemTaps slabElems[TENSOR_MAX_ORDER];
    ResizePass firstPass;    // when the first index is the only one
    ElemTaps firstElems;
    int64_t scratch = 0;     // the largest slab between two passes
    int maxTaps = 1;         // of a position along the first index
    // Halving two adjacent indices by block averages into the source's
    // type: the output rows of whole blocks come straight from pairs of
    // source rows, halveM pixels of halveC elements each, the last pixel
    // of a row (a block cut short) apart when halveCut.
    bool halve = false;
    int64_t halveM = 0, halveC = 0;
    bool halveCut = false;
    bool stream = false;     // the result written past the caches
};

// Positions along the first index with more taps than this (area
// averages of large blocks) sum their source slabs one at a time instead
// of holding them all.
constexpr int kRingSlots = kRingTaps;

// The output lines [b, e) along the first resized index: each a weighted
// sum of source slabs resampled along the other indices, kept in a small
// ring while the next lines need them again.
// The working rows of one piece of the job: the ring, the scratch rows of
// the passes and an output line, kept in a pool for the call, so that the
// pieces one thread runs after another reuse them instead of asking the
// system for fresh pages each time.
struct WorkRows {
    std::vector<double> ring, scratch, line;
};

class WorkPool {
public:
    explicit WorkPool(int n) : rows_(static_cast<size_t>(n)), busy_(new std::atomic<bool>[n]),
                               n_(n)
    {
        for (int i = 0; i < n; i++) {
            busy_[i].store(false);
        }
    }
    // A free set of rows; a set of its own when every one is taken.
    WorkRows *Take(WorkRows *spare)
    {
        for (int i = 0; i < n_; i++) {
            if (!busy_[i].exchange(true, std::memory_order_acquire)) {
                return &rows_[static_cast<size_t>(i)];
            }
        }
        return spare;
    }
    void Give(WorkRows *w)
    {
        if (w >= rows_.data() && w < rows_.data() + n_) {
            busy_[w - rows_.data()].store(false, std::memory_order_release);
        }
    }
private:
    std::vector<WorkRows> rows_;
    std::unique_ptr<std::atomic<bool>[]> busy_;
    int n_;
};

// The last pixel of a halved row whose block is one column wide: the
// sum of its two elements divided in single precision, as FinishLine
// divides a block cut short.
void HalveCutPixel(const ResizeKernels &k, int type, const void *p0, const void *p1, void *out,
                   int64_t c)
{
    DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *a = static_cast<const T *>(p0);
        const T *b = static_cast<const T *>(p1);
        for (int64_t i = 0; i < c; i++) {
            double sum = LoadAs<T>(a[i]) + LoadAs<T>(b[i]);
            sum = static_cast<double>(static_cast<float>(sum) / 2.f);
            k.store(type, &sum, static_cast<T *>(out) + i, 1, 1.0);
        }
    });
}

void RunLines(const Plan &pl, const ResizeKernels &k, KernelCtl &ctl, WorkPool &pool,
              int64_t b, int64_t e);

// The output lines [b, e) of a halving: those of whole blocks from their
// two source rows, a line whose block is cut short (the last of an odd
// extent) by RunLines.
void RunHalve(const Plan &pl, const ResizeKernels &k, KernelCtl &ctl, WorkPool &pool,
              int64_t b, int64_t e)
{
    const AxisTaps &a = (*pl.taps)[static_cast<size_t>(pl.first)];
    const int elemSize = Tensor_ElemSize(pl.src->type);
    const int64_t srcRow = pl.srcSlab * elemSize, outRow = pl.outSlab * elemSize;
    const int64_t pixel = pl.halveC * elemSize;
    for (int64_t l = b; l < e && ctl.Poll(); l++) {
        const int64_t o = l / pl.m;
        const int64_t j = l - o * pl.m;
        if (a.count[static_cast<size_t>(j)] != 2) {
            RunLines(pl, k, ctl, pool, l, l + 1);
            continue;
        }
        const char *r0 = static_cast<const char *>(pl.src->data) + (o * pl.n + 2 * j) * srcRow;
        const char *r1 = r0 + srcRow;
        char *out = static_cast<char *>(pl.result->data) + l * outRow;
        k.halve(pl.src->type, r0, r1, out, pl.halveM, pl.halveC, pl.stream);
        if (pl.halveCut) {
            HalveCutPixel(k, pl.src->type, r0 + 2 * pl.halveM * pixel,
                          r1 + 2 * pl.halveM * pixel, out + pl.halveM * pixel, pl.halveC);
        }
    }
}

void RunLines(const Plan &pl, const ResizeKernels &k, KernelCtl &ctl, WorkPool &pool,
              int64_t b, int64_t e)
{
    const AxisTaps &a = (*pl.taps)[static_cast<size_t>(pl.first)];
    const size_t nSlots =
        static_cast<size_t>(pl.nSlabPasses > 0 ? std::min(pl.maxTaps, kRingSlots) : 0);
    const size_t slabLen = static_cast<size_t>(pl.outSlab);
    WorkRows spare;
    WorkRows *work = pool.Take(&spare);
    struct Giver {
        WorkPool &pool;
        WorkRows *work;
        ~Giver() { pool.Give(work); }
    } giver{pool, work};
    std::vector<double> &ring = work->ring;
    std::vector<double> &scratch = work->scratch;
    std::vector<double> &line = work->line;
    ring.resize(std::max(ring.size(), (nSlots + 1) * slabLen));
    scratch.resize(std::max(scratch.size(), 2 * static_cast<size_t>(pl.scratch)));
    line.resize(std::max(line.size(), pl.direct ? size_t(0) : slabLen));
    std::vector<int64_t> key(nSlots, -1);
    std::vector<const double *> rows(nSlots);
    std::vector<char> used(nSlots);
    const int elemSize = Tensor_ElemSize(pl.src->type);
    const int outSize = Tensor_ElemSize(pl.result->type);

    // The source slab id (o * n + s) resampled along the other indices.
    auto resample = [&](int64_t id, double *out) {
        const void *from = static_cast<const char *>(pl.src->data) + id * pl.srcSlab * elemSize;
        int fromType = pl.src->type;
        for (int q = 0; q < pl.nSlabPasses; q++) {
            ResizePass p = pl.slabPass[q];
            p.src = from;
            p.srcType = fromType;
            p.dst = q == pl.nSlabPasses - 1 ? out : scratch.data() + (q % 2) * pl.scratch;
            k.lines(p, 0, p.outer * p.m);
            from = p.dst;
            fromType = TENSOR_DOUBLE;
        }
    };
    // The same in a ring slot, found again while it is kept; want holds
    // the slabs of the line being made, which stay.
    auto slab = [&](int64_t id, const int64_t *want, int nWant) -> const double * {
        for (size_t q = 0; q < nSlots; q++) {
            if (key[q] == id) {
                used[q] = 1;
                return ring.data() + q * slabLen;
            }
        }
        size_t slot = 0;
        while (used[slot] || std::find(want, want + nWant, key[slot]) != want + nWant) {
            slot++;
        }
        used[slot] = 1;
        key[slot] = id;
        resample(id, ring.data() + slot * slabLen);
        return ring.data() + slot * slabLen;
    };

    if (pl.nSlabPasses == 0) {
        // Only this index is resized: lines straight from the source, a
        // run of them at a time.
        ResizePass p = pl.firstPass;
        if (pl.direct) {
            const int64_t run = std::max<int64_t>(1, 65536 / std::max<int64_t>(1, pl.outSlab));
            for (int64_t l0 = b; l0 < e && ctl.Poll(); l0 += run) {
                p.dst = static_cast<double *>(pl.result->data) + l0 * pl.outSlab;
                p.dstBase = l0;
                k.lines(p, l0, std::min(e, l0 + run));
            }
            return;
        }
        const int64_t run = std::max<int64_t>(1, 4096 / std::max<int64_t>(1, pl.outSlab));
        std::vector<double> &buf = line;
        buf.resize(std::max(buf.size(), static_cast<size_t>(run * pl.outSlab)));
        for (int64_t l0 = b; l0 < e && ctl.Poll(); l0 += run) {
            const int64_t l1 = std::min(e, l0 + run);
            p.dst = buf.data();
            p.dstBase = l0;
            k.lines(p, l0, l1);
            for (int64_t l = l0; l < l1; l++) {
                FinishLine(*pl.bs, k, pl.result->type, buf.data() + (l - l0) * pl.outSlab,
                           static_cast<char *>(pl.result->data) + l * pl.outSlab * outSize,
                           pl.outSlab, static_cast<int>(l % pl.m));
            }
        }
        return;
    }
    int64_t want[kRingSlots];
    double *tmp = ring.data() + nSlots * slabLen;
    for (int64_t l = b; l < e && ctl.Poll(); l++) {
        const int64_t o = l / pl.m;
        const int j = static_cast<int>(l - o * pl.m);
        const int32_t t0 = a.begin[static_cast<size_t>(j)];
        const int nt = a.begin[static_cast<size_t>(j) + 1] - t0;
        const int32_t *src = a.src.data() + t0;
        const double *w = a.w.data() + t0;
        double *d = pl.direct ? static_cast<double *>(pl.result->data) + l * pl.outSlab
                              : line.data();
        if (nt <= static_cast<int>(nSlots)) {
            std::fill(used.begin(), used.end(), 0);
            for (int t = 0; t < nt; t++) {
                want[t] = o * pl.n + src[t];
            }
            for (int t = 0; t < nt; t++) {
                rows[static_cast<size_t>(t)] = slab(want[t], want, nt);
            }
            if (!pl.direct && !pl.bs->on) {
                // Nothing to scale: the sums go to the result's type while
                // they are in the cache.
                k.combineStore(pl.result->type,
                               static_cast<char *>(pl.result->data) + l * pl.outSlab * outSize,
                               rows.data(), w, nt, pl.outSlab, pl.src->type == TENSOR_BYTE,
                               pl.stream);
                continue;
            }
            k.combine(d, rows.data(), w, nt, pl.outSlab);
        } else {
            for (int t = 0; t < nt; t++) {
                resample(o * pl.n + src[t], tmp);
                if (t == 0) {
                    const double *only = tmp;
                    k.combine(d, &only, w, 1, pl.outSlab);
                } else {
                    k.accumulate(d, tmp, w[t], pl.outSlab);
                }
            }
        }
        if (!pl.direct) {
            FinishLine(*pl.bs, k, pl.result->type, d,
                       static_cast<char *>(pl.result->data) + l * pl.outSlab * outSize,
                       pl.outSlab, j);
        }
    }
}

} // namespace

int TensorResize(Tcl_Interp *interp, const Tensor *src, const ResizeRequest &req,
                 Tensor *result)
{
    for (int k = 0; k < req.n; k++) {
        if (src->dims[req.indices[k]] == 0) {
            return RaiseError(interp, ErrCode("SHAPE", req.indices[k]),
                              "cannot resize index ", req.indices[k], " of extent 0");
        }
    }
    result->type = req.type;
    result->order = src->order;
    memcpy(result->dims, src->dims, sizeof(result->dims));
    for (int k = 0; k < req.n; k++) {
        result->dims[req.indices[k]] = req.sizes[k];
    }
    // A result too large is refused before its taps are made.
    int64_t bytes;
    if (CheckTensorStorage(interp, result, &bytes) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<AxisTaps> taps;
    BlockScale bs;
    PlanTaps(src, req, &taps, &bs);
    // Every element is written by the workers, which so touch the pages
    // first on their own threads.
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    if (ExtentProduct(result->order, result->dims) == 0) {
        return TCL_OK;
    }

    Plan pl;
    pl.src = src;
    pl.result = result;
    pl.taps = &taps;
    pl.bs = &bs;
    pl.direct = req.type == TENSOR_DOUBLE && !bs.on;
    // A result larger than the last-level cache of most processors cannot
    // stay there; written past the caches it is not first read in.
    pl.stream = bytes >= (int64_t(32) << 20);
    pl.first = 0;
    for (int k = 1; k < req.n; k++) {
        if (req.indices[k] < req.indices[pl.first]) {
            pl.first = k;
        }
    }
    const int i1 = req.indices[pl.first];
    pl.outer = ExtentProduct(i1, src->dims);
    pl.n = src->dims[i1];
    pl.m = req.sizes[pl.first];
    pl.srcSlab = ExtentProduct(src->order - i1 - 1, src->dims + i1 + 1);
    pl.outSlab = ExtentProduct(result->order - i1 - 1, result->dims + i1 + 1);
    const AxisTaps &a1 = taps[static_cast<size_t>(pl.first)];
    for (int j = 0; j < pl.m; j++) {
        pl.maxTaps = std::max(pl.maxTaps, a1.begin[static_cast<size_t>(j) + 1] -
                                              a1.begin[static_cast<size_t>(j)]);
    }

    // The passes over one slab, the last index first, as cv::resize goes
    // along a row before down the columns.
    int order[TENSOR_MAX_ORDER];
    int nOther = 0;
    for (int k = 0; k < req.n; k++) {
        if (k != pl.first) {
            order[nOther++] = k;
        }
    }
    std::sort(order, order + nOther,
              [&](int x, int y) { return req.indices[x] > req.indices[y]; });
    int dims[TENSOR_MAX_ORDER];
    memcpy(dims, src->dims, sizeof(dims));
    for (int q = 0; q < nOther; q++) {
        const int k = order[q];
        const int index = req.indices[k];
        const AxisTaps &a = taps[static_cast<size_t>(k)];
        ResizePass &p = pl.slabPass[q];
        p = ResizePass{};
        p.outer = ExtentProduct(index - i1 - 1, dims + i1 + 1);
        p.n = dims[index];
        p.m = req.sizes[k];
        p.inner = ExtentProduct(src->order - index - 1, dims + index + 1);
        p.tapBegin = a.begin.data();
        p.tapSrc = a.src.data();
        p.tapW = a.w.data();
        p.copy = a.copy;
        dims[index] = req.sizes[k];
        if (q < nOther - 1) {
            pl.scratch = std::max(pl.scratch, p.outer * p.m * p.inner);
        }
        ExpandTaps(a, &p, &pl.slabElems[q]);
    }
    pl.nSlabPasses = nOther;
    if (nOther == 0) {
        ResizePass &p = pl.firstPass;
        p = ResizePass{};
        p.src = src->data;
        p.srcType = src->type;
        p.outer = pl.outer;
        p.n = pl.n;
        p.m = pl.m;
        p.inner = pl.outSlab;
        p.tapBegin = a1.begin.data();
        p.tapSrc = a1.src.data();
        p.tapW = a1.w.data();
        p.copy = a1.copy;
        ExpandTaps(a1, &p, &pl.firstElems);
    }

    if (bs.on) {
        // Each slab element's count of cells along the other indices.
        bs.count = a1.count.data();
        bs.full = static_cast<int>(std::nearbyint(1. / req.inv[pl.first]));
        bs.cells.assign(static_cast<size_t>(pl.outSlab), 1);
        bs.cut.assign(static_cast<size_t>(pl.outSlab), 0);
        for (int k = 0; k < req.n; k++) {
            if (k == pl.first) {
                continue;
            }
            const int index = req.indices[k];
            const int64_t stride = ExtentProduct(result->order - index - 1,
                                                 result->dims + index + 1);
            const int full = static_cast<int>(std::nearbyint(1. / req.inv[k]));
            const int32_t *count = taps[static_cast<size_t>(k)].count.data();
            // Element i is at position (i / stride) % extent along the
            // index: walked in that order, without a division each.
            const int64_t extent = result->dims[index];
            for (int64_t i = 0; i < pl.outSlab;) {
                for (int64_t pos = 0; pos < extent; pos++) {
                    const int c = count[pos];
                    for (int64_t r = 0; r < stride; r++, i++) {
                        bs.cells[static_cast<size_t>(i)] *= c;
                        bs.cut[static_cast<size_t>(i)] |= c != full;
                    }
                }
            }
        }
        bs.anyCut = std::find(bs.cut.begin(), bs.cut.end(), 1) != bs.cut.end();
        // Halving two adjacent indices, the commonest shrink of an image.
        const int k2 = 1 - pl.first;
        if (req.n == 2 && req.type == src->type && bs.full == 2 &&
            req.indices[k2] == i1 + 1 && std::nearbyint(1. / req.inv[k2]) == 2) {
            const ResizePass &p = pl.slabPass[0];
            pl.halve = true;
            pl.halveM = std::min(p.m, p.n / 2);
            pl.halveC = p.inner;
            pl.halveCut = pl.halveM < p.m;
        }
    }

    // One job over every output line, so the workers meet once; each piece
    // polls between its lines, and stops once the interpreter is
    // interrupted.
    const ResizeKernels &kern = LevelKernels();
    const int64_t perLine = (pl.outSlab + pl.srcSlab) *
                            std::max<int64_t>(1, static_cast<int64_t>(a1.src.size()) / pl.m);
    KernelCtl ctl(interp);
    WorkPool pool(ParallelThreads() + 1);
    ParallelFor(pl.outer * pl.m, std::max<int64_t>(1, (int64_t(1) << 17) / perLine),
                [&](int64_t b, int64_t e) {
                    if (pl.halve) {
                        RunHalve(pl, kern, ctl, pool, b, e);
                    } else {
                        RunLines(pl, kern, ctl, pool, b, e);
                    }
                });
    if (ctl.Stopped() || CheckInterrupt(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
