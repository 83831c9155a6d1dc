// join.cc --
//
//	Joining and splitting. Every operation here is one gather along one
//	index: output slice j along that index is slice sliceOf[j] of piece
//	pieceOf[j]. Concatenation maps runs of slices to each piece in turn,
//	stacking gives each piece a new index of extent 1 first, repeat maps
//	each slice to itself several times, and tile is a repeat of whole
//	blocks along each index in turn. The copies are exact (every type
//	widens to the promoted one without loss), so the result is the same
//	whatever the thread count.

#include "join.h"
#include "../core/storage.h"
#include "../core/parallel.h"

#include <algorithm>
#include <vector>

namespace {

using ConvFn = void (*)(const void *src, int64_t srcOff, void *dst, int64_t dstOff, int64_t n);

template <typename S, typename D>
void ConvertRun(const void *src, int64_t srcOff, void *dst, int64_t dstOff, int64_t n)
{
    const S *s = static_cast<const S *>(src) + srcOff;
    D *d = static_cast<D *>(dst) + dstOff;
    if constexpr (std::is_same_v<S, D>) {
        memcpy(d, s, static_cast<size_t>(n) * sizeof(D));
    } else {
        for (int64_t i = 0; i < n; i++) {
            d[i] = StoreAs<D>(LoadAs<S>(s[i]));
        }
    }
}

ConvFn Converter(int srcType, int dstType)
{
    return DispatchTypes(srcType, dstType, [](auto ts, auto td) -> ConvFn {
        return &ConvertRun<typename decltype(ts)::type, typename decltype(td)::type>;
    });
}

// One gather: pieces seen as outer x ext[p] x inner blocks, all with the
// same outer and inner counts.
struct Gather {
    std::vector<const Tensor *> pieces;
    std::vector<int64_t> ext;
    std::vector<int> pieceOf;
    std::vector<int> sliceOf;
    // runLen[j]: how many output slices from j on are consecutive slices
    // of one piece, so one contiguous copy (filled by RunGather).
    std::vector<int> runLen;
    int64_t outer = 1;
    int64_t inner = 1;
};

constexpr int64_t kGrain = 1 << 16;
// Elements copied between two polls of the interpreter.
constexpr int64_t kPollChunk = int64_t(1) << 23;

// Copies the output elements [b, e) of g into out.
void CopyRange(const Gather &g, const std::vector<ConvFn> &conv, void *out, int64_t b, int64_t e)
{
    const int64_t outExt = static_cast<int64_t>(g.pieceOf.size());
    const int64_t inner = g.inner;
    int64_t pos = b;
    while (pos < e) {
        const int64_t row = pos / inner;
        const int64_t k = pos - row * inner;
        const int64_t o = row / outExt;
        const int64_t j = row - o * outExt;
        const int p = g.pieceOf[static_cast<size_t>(j)];
        const int s = g.sliceOf[static_cast<size_t>(j)];
        const int64_t rows = g.runLen[static_cast<size_t>(j)];
        const int64_t len = std::min(rows * inner - k, e - pos);
        const int64_t srcOff = (o * g.ext[static_cast<size_t>(p)] + s) * inner + k;
        conv[static_cast<size_t>(p)](g.pieces[static_cast<size_t>(p)]->data, srcOff, out, pos,
                                     len);
        pos += len;
    }
}

// Allocates T (its type, order and dims already set) and fills it from g;
// the interpreter is polled between chunks.
int RunGather(Tcl_Interp *interp, Gather &g, Tensor *T)
{
    const size_t outExt = g.pieceOf.size();
    g.runLen.assign(outExt, 1);
    for (size_t j = outExt; j-- > 1;) {
        if (g.pieceOf[j] == g.pieceOf[j - 1] && g.sliceOf[j] == g.sliceOf[j - 1] + 1) {
            g.runLen[j - 1] = g.runLen[j] + 1;
        }
    }
    // Every element is written below: the storage needs no zeroing.
    if (AllocTensorStorage(interp, T, false) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t total = ExtentProduct(T->order, T->dims);
    std::vector<ConvFn> conv;
    for (const Tensor *p : g.pieces) {
        conv.push_back(Converter(p->type, T->type));
    }
    for (int64_t b = 0; b < total; b += kPollChunk) {
        const int64_t e = std::min(total, b + kPollChunk);
        ParallelFor(e - b, kGrain, [&](int64_t lo, int64_t hi) {
            CopyRange(g, conv, T->data, b + lo, b + hi);
        });
        if (CheckInterrupt(interp) != TCL_OK) {
            Tensor_FreeData(T);
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

int64_t Product(const int dims[], int from, int to)
{
    int64_t n = 1;
    for (int k = from; k < to; k++) {
        n *= dims[k];
    }
    return n;
}

int TooLarge(Tcl_Interp *interp)
{
    return RaiseError(interp, ErrCode("MEMORY"),
                      "tensor too large: its elements would take more than 2147483647 bytes");
}

// Output slice j along dim of a gather from one piece is slice map[j].
int GatherOne(Tcl_Interp *interp, const Tensor *src, int dim, std::vector<int> map, Tensor *T)
{
    if (map.size() > static_cast<size_t>(INT_MAX)) {
        return TooLarge(interp);
    }
    Gather g;
    g.pieces.push_back(src);
    g.ext.push_back(src->dims[dim]);
    g.pieceOf.assign(map.size(), 0);
    g.sliceOf = std::move(map);
    g.outer = Product(src->dims, 0, dim);
    g.inner = Product(src->dims, dim + 1, src->order);
    T->type = src->type;
    T->order = src->order;
    memcpy(T->dims, src->dims, sizeof(T->dims));
    T->dims[dim] = static_cast<int>(g.sliceOf.size());
    return RunGather(interp, g, T);
}

} // namespace

int PromoteTypes(int a, int b)
{
    if (a == b) {
        return a;
    }
    if (a == TENSOR_DOUBLE || b == TENSOR_DOUBLE) {
        return TENSOR_DOUBLE;
    }
    auto smallUnsigned = [](int t) { return t == TENSOR_BYTE || t == TENSOR_SHORT; };
    if (a == TENSOR_FLOAT || b == TENSOR_FLOAT) {
        return smallUnsigned(a == TENSOR_FLOAT ? b : a) ? TENSOR_FLOAT : TENSOR_DOUBLE;
    }
    if (a == TENSOR_INT || b == TENSOR_INT) {
        return smallUnsigned(a == TENSOR_INT ? b : a) ? TENSOR_INT : TENSOR_DOUBLE;
    }
    // Two unsigned types: the wider.
    auto width = [](int t) { return t == TENSOR_BYTE ? 1 : t == TENSOR_SHORT ? 2 : 4; };
    return width(a) > width(b) ? a : b;
}

/*
 * TensorJoin --
 *
 *	Concatenates or stacks the pieces (see join.h).
 *
 * Results:
 *	TCL_OK with T whole, or TCL_ERROR with one message and T without
 *	storage.
 */
int TensorJoin(Tcl_Interp *interp, int n, const Tensor *const pieces[], int dim, bool stack,
               Tensor *T)
{
    const Tensor *first = pieces[0];
    const int order = first->order;
    if (!stack && order == 0) {
        return RaiseError(interp, ErrCode("SHAPE"), "cannot concatenate tensors of order 0");
    }
    if (stack && order + 1 > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "Order of stacked tensor exceeds limit");
    }
    if (dim > (stack ? order : order - 1)) {
        return RaiseError(interp, ErrCode("SHAPE"), stack ? "stack" : "concat", " index ", dim,
                          " is out of range: the operands have order ", order);
    }
    Gather g;
    int type = first->type;
    for (int i = 0; i < n; i++) {
        const Tensor *t = pieces[i];
        if (t->order != order) {
            return RaiseError(interp, ErrCode("SHAPE", i), "operand ", i, " has order ",
                              t->order, ", operand 0 has ", order);
        }
        for (int k = 0; k < order; k++) {
            if ((stack || k != dim) && t->dims[k] != first->dims[k]) {
                return RaiseError(interp, ErrCode("SHAPE", i), "operand ", i, " has extent ",
                                  t->dims[k], " at index ", k, ", operand 0 has ",
                                  first->dims[k]);
            }
        }
        type = PromoteTypes(type, t->type);
        const int64_t ext = stack ? 1 : t->dims[dim];
        if (static_cast<int64_t>(g.pieceOf.size()) + ext > INT_MAX) {
            return TooLarge(interp);
        }
        for (int64_t s = 0; s < ext; s++) {
            g.pieceOf.push_back(i);
            g.sliceOf.push_back(static_cast<int>(s));
        }
        g.pieces.push_back(t);
        g.ext.push_back(ext);
    }
    g.outer = Product(first->dims, 0, dim);
    g.inner = Product(first->dims, stack ? dim : dim + 1, order);
    T->type = type;
    if (stack) {
        T->order = order + 1;
        for (int k = 0, src = 0; k <= order; k++) {
            T->dims[k] = k == dim ? n : first->dims[src++];
        }
    } else {
        T->order = order;
        memcpy(T->dims, first->dims, sizeof(T->dims));
        T->dims[dim] = static_cast<int>(g.pieceOf.size());
    }
    return RunGather(interp, g, T);
}

/*
 * TensorTile --
 *
 *	np.tile: src repeated along each index (see join.h), one gather per
 *	index whose count is not 1.
 */
int TensorTile(Tcl_Interp *interp, const Tensor *src, int n, const int reps[], Tensor *T)
{
    const int order = std::max(n, src->order);
    if (order > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "Order of tiled tensor exceeds limit");
    }
    for (int k = 0; k < n; k++) {
        if (reps[k] < 0) {
            return RaiseError(interp, ErrCode("VALUE"), "tile count ", reps[k],
                              " at position ", k, " is negative");
        }
    }
    // The source with leading indices of extent 1, sharing its storage.
    Tensor view = *src;
    view.order = order;
    for (int k = 0; k < order; k++) {
        view.dims[k] = k < order - src->order ? 1 : src->dims[k - (order - src->order)];
    }
    TempTensor work[2];
    const Tensor *cur = &view;
    int flip = 0;
    for (int k = 0; k < order; k++) {
        const int r = k < order - n ? 1 : reps[k - (order - n)];
        if (r == 1) {
            continue;
        }
        if (static_cast<int64_t>(cur->dims[k]) * r > INT_MAX) {
            return TooLarge(interp);
        }
        std::vector<int> map;
        map.reserve(static_cast<size_t>(cur->dims[k]) * static_cast<size_t>(r));
        for (int c = 0; c < r; c++) {
            for (int s = 0; s < cur->dims[k]; s++) {
                map.push_back(s);
            }
        }
        Tensor *next = work[flip].get();
        Tensor_FreeData(next);
        if (GatherOne(interp, cur, k, std::move(map), next) != TCL_OK) {
            return TCL_ERROR;
        }
        cur = next;
        flip ^= 1;
    }
    if (cur == &view) {
        int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
        WholeSection(&view, lo, hi);
        return CopySectionOut(interp, T, &view, lo, hi, true);
    }
    work[flip ^ 1].MoveInto(T);
    return TCL_OK;
}

/*
 * TensorRepeat --
 *
 *	np.repeat along one index (see join.h).
 */
int TensorRepeat(Tcl_Interp *interp, const Tensor *src, int dim, int n, const int counts[],
                 Tensor *T)
{
    if (dim >= src->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "repeat index ", dim,
                          " is out of range: the operand has order ", src->order);
    }
    const int ext = src->dims[dim];
    if (n != 1 && n != ext) {
        return RaiseError(interp, ErrCode("SHAPE"), "repeat list has ", n,
                          " counts, index ", dim, " has extent ", ext);
    }
    std::vector<int> map;
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        if (counts[i] < 0) {
            return RaiseError(interp, ErrCode("VALUE"), "repeat count ", counts[i],
                              " at position ", i, " is negative");
        }
        total += n == 1 ? static_cast<int64_t>(counts[0]) * ext : counts[i];
    }
    if (total > INT_MAX) {
        return TooLarge(interp);
    }
    map.reserve(static_cast<size_t>(total));
    for (int s = 0; s < ext; s++) {
        const int c = counts[n == 1 ? 0 : s];
        for (int r = 0; r < c; r++) {
            map.push_back(s);
        }
    }
    return GatherOne(interp, src, dim, std::move(map), T);
}

int TensorSlices(Tcl_Interp *interp, const Tensor *src, int dim, int start, int end,
                 Tensor *T)
{
    std::vector<int> map;
    for (int s = start; s < end; s++) {
        map.push_back(s);
    }
    return GatherOne(interp, src, dim, std::move(map), T);
}
