// fastpath.h --
//
//	Internal helpers of the fast paths: boxes walked as runs of equally
//	spaced elements instead of one element at a time, and the entry points
//	of the kernels in kernels/. Every fast path gives the
//	same elements, bit for bit, as the element-by-element definition it
//	replaces: it visits the same pairs and does the same arithmetic in the
//	same order for each result element.

#ifndef TENSOR_FASTPATH_H
#define TENSOR_FASTPATH_H

#include "tensorInt.h"
#include "parallel.h"

// One or two boxes of equal effective shape, as nested loops: ext[0] is the
// outermost extent and ext[n-1] the run length; stride[t][k] is the step of
// box t (in elements) along loop k. Indices fixed to one value are dropped
// and loops that continue one another in memory (for every box) merged, so
// a whole tensor is a single run.
struct RunLayout {
    int n;
    int nBoxes;
    ptrdiff_t base[2];
    ptrdiff_t ext[TENSOR_MAX_ORDER];
    ptrdiff_t stride[2][TENSOR_MAX_ORDER];
};

// Builds the layout of box lo..hi of each tensor; the boxes must be non-empty
// and of equal effective shape (checked by the caller).
void MakeRunLayout(RunLayout *layout, int nBoxes, const Tensor *const tensors[],
                   const int *const lo[], const int *const hi[]) TENSOR_HIDDEN;

// Starts an empty layout (one run of one element) at the given bases.
inline void StartRunLayout(RunLayout *l, int nBoxes, ptrdiff_t base0, ptrdiff_t base1)
{
    l->n = 0;
    l->nBoxes = nBoxes;
    l->base[0] = base0;
    l->base[1] = base1;
}

// Adds an inner loop of ext steps, merged with the loop outside it when
// that one steps over exactly one run of it in both boxes. Loops of one
// step are left out.
void AppendRunLoop(RunLayout *l, ptrdiff_t ext, ptrdiff_t stride0, ptrdiff_t stride1) TENSOR_HIDDEN;

// Calls fn(off0, off1, len, step0, step1) for every run of the layout, in
// row-major order of the boxes; offsets and steps are in elements.
template <typename Fn>
void ForEachRun(const RunLayout &l, Fn &&fn)
{
    int outer = l.n - 1;
    ptrdiff_t len = l.n > 0 ? l.ext[l.n - 1] : 1;
    ptrdiff_t step0 = l.n > 0 ? l.stride[0][l.n - 1] : 0;
    ptrdiff_t step1 = l.n > 0 ? l.stride[1][l.n - 1] : 0;
    ptrdiff_t idx[TENSOR_MAX_ORDER] = {};
    ptrdiff_t off0 = l.base[0], off1 = l.base[1];
    for (;;) {
        fn(off0, off1, len, step0, step1);
        int k = outer - 1;
        for (; k >= 0; k--) {
            if (++idx[k] < l.ext[k]) {
                off0 += l.stride[0][k];
                off1 += l.stride[1][k];
                break;
            }
            off0 -= (l.ext[k] - 1) * l.stride[0][k];
            off1 -= (l.ext[k] - 1) * l.stride[1][k];
            idx[k] = 0;
        }
        if (k < 0) {
            return;
        }
    }
}

// Elements below which a walk of runs stays on the calling thread.
constexpr int64_t kRunGrain = int64_t(1) << 19;

// ForEachRun over the worker threads for large layouts: long runs are cut
// into pieces of grain elements at least, many short ones are shared out
// by their outermost loop. fn must treat every element on its own (no
// element depends on another), and must not touch the interpreter.
template <typename Fn>
void ForEachRunParallel(const RunLayout &l, Fn &&fn, int64_t grain = kRunGrain)
{
    int64_t total = 1;
    for (int k = 0; k < l.n; k++) {
        total *= l.ext[k];
    }
    if (total < 2 * grain) {
        ForEachRun(l, fn);
        return;
    }
    if (l.n <= 1 || l.ext[l.n - 1] >= 2 * grain) {
        ForEachRun(l, [&](ptrdiff_t o0, ptrdiff_t o1, ptrdiff_t len, ptrdiff_t s0, ptrdiff_t s1) {
            ParallelFor(len, grain, [&](int64_t begin, int64_t end) {
                fn(o0 + begin * s0, o1 + begin * s1, end - begin, s0, s1);
            });
        });
        return;
    }
    const int64_t inner = total / l.ext[0];
    ParallelFor(l.ext[0], (grain + inner - 1) / inner, [&](int64_t begin, int64_t end) {
        RunLayout part = l;
        part.base[0] += begin * l.stride[0][0];
        part.base[1] += begin * l.stride[1][0];
        part.ext[0] = end - begin;
        ForEachRun(part, fn);
    });
}

// True when the storage of the two tensors overlaps, so that a copy or an
// update between them has to keep the element-by-element order.
inline bool SameStorage(const Tensor *a, const Tensor *b)
{
    if (a->data == nullptr || b->data == nullptr) {
        return false;
    }
    const char *pa = static_cast<const char *>(a->data);
    const char *pb = static_cast<const char *>(b->data);
    ptrdiff_t na = static_cast<ptrdiff_t>(Tensor_NElements(a)) * Tensor_ElemSize(a->type);
    ptrdiff_t nb = static_cast<ptrdiff_t>(Tensor_NElements(b)) * Tensor_ElemSize(b->type);
    return pa < pb + nb && pb < pa + na;
}

// The arithmetic codes as compile-time values, so each kernel loop is
// compiled once per operator and never branches on it.
template <char Op> using OpTag = std::integral_constant<char, Op>;

// Calls fn(OpTag<op>{}) for 'c', '+', '-', '*' and '/'; false for any other
// code (which changes nothing).
template <typename Fn>
bool DispatchArithOp(int op, Fn &&fn)
{
    switch (op) {
    case 'c': fn(OpTag<'c'>{}); return true;
    case '+': fn(OpTag<'+'>{}); return true;
    case '-': fn(OpTag<'-'>{}); return true;
    case '*': fn(OpTag<'*'>{}); return true;
    case '/': fn(OpTag<'/'>{}); return true;
    }
    return false;
}

// d op s in double precision, by the elementwise rule: a zero divisor leaves
// d as it is.
template <char Op>
inline double Combine(double d, double s)
{
    if constexpr (Op == 'c') {
        return s;
    } else if constexpr (Op == '+') {
        return d + s;
    } else if constexpr (Op == '-') {
        return d - s;
    } else if constexpr (Op == '*') {
        return d * s;
    } else {
        return s == 0.0 ? d : d / s;
    }
}

// Contiguous double runs in vector registers, as wide as the processor has
// them (kernels/); each element gets exactly the scalar operation.
template <char Op>
void DoubleScalarRun(double *d, ptrdiff_t len, double value) TENSOR_HIDDEN;
template <char Op>
void DoubleTensorRun(double *d, const double *s, ptrdiff_t len) TENSOR_HIDDEN;

// One run of d = d op value; the scalar divisor zero is the caller's case.
template <char Op, typename D>
inline void ScalarRun(D *d, ptrdiff_t step, ptrdiff_t len, double value)
{
    if constexpr (std::is_same_v<D, double> && Op != 'c') {
        if (step == 1) {
            DoubleScalarRun<Op>(d, len, value);
            return;
        }
    }
    if constexpr (Op == 'c') {
        const D stored = StoreAs<D>(value);
        if (step == 1) {
            for (ptrdiff_t i = 0; i < len; i++) {
                d[i] = stored;
            }
        } else {
            for (ptrdiff_t i = 0; i < len; i++) {
                d[i * step] = stored;
            }
        }
    } else if (step == 1) {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i]), value));
        }
    } else {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i * step] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i * step]), value));
        }
    }
}

// One run of d = d op s, pairing the k-th elements of the two runs.
template <char Op, typename D, typename S>
inline void TensorRun(D *d, ptrdiff_t sd, const S *s, ptrdiff_t ss, ptrdiff_t len)
{
    if constexpr (Op == 'c' && std::is_same_v<D, S>) {
        if (sd == 1 && ss == 1) {
            memcpy(d, s, static_cast<size_t>(len) * sizeof(D));
            return;
        }
    }
    if constexpr (std::is_same_v<D, double> && std::is_same_v<S, double> && Op != 'c') {
        if (sd == 1 && ss == 1) {
            DoubleTensorRun<Op>(d, s, len);
            return;
        }
    }
    if constexpr (Op == '/' && !std::is_same_v<D, double>) {
        // An element paired with a zero divisor is not stored at all.
        for (ptrdiff_t i = 0; i < len; i++) {
            double v = LoadAs<S>(s[i * ss]);
            if (v != 0.0) {
                d[i * sd] = StoreAs<D>(LoadAs<D>(d[i * sd]) / v);
            }
        }
    } else if (sd == 1 && ss == 1) {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i]), LoadAs<S>(s[i])));
        }
    } else {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i * sd] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i * sd]), LoadAs<S>(s[i * ss])));
        }
    }
}

// Asks the system to back a large block (4 MiB or more) with huge pages
// where it can: a block streamed through once costs far fewer page faults
// and address translations that way. The contents are not touched.
void AdviseHugePages(void *p, size_t bytes) TENSOR_HIDDEN;

// Tensor_AllocData, with the storage left unset when zeroed is false: for
// temporaries whose every element is written before any is read.
int AllocTensorStorage(Tcl_Interp *interp, Tensor *tensor, bool zeroed) TENSOR_HIDDEN;

// What DenseProduct did: every element written; nothing, as a temporary
// could not be had; or stopped by `interp cancel` or a limit of interp,
// whose error is then in interp, with the result's elements undefined.
enum { DENSE_DONE, DENSE_NO_ROOM, DENSE_INTERRUPTED };

// Dense product c[m*N + n] = sum over t = 0..K-1, starting from +0.0, of
// prod(a[aRow[m] + aCol[t]], b[bRow[t] + bCol[n]]), stored into c
// by the element type's rule. The offset tables give any strided or
// permuted layout of the operands; c is dense row-major M x N. T is the
// common element type; the product of two elements and the store follow
// the pair-product rules (float products rounded to single precision, int
// and unsigned products wrapping in 32 bits, sums in double). Large
// products run on the worker threads and poll interp (may be NULL) for
// cancellation between chunks of rows. The terms are added in order of t,
// or, under `tensor::config -summation blocked`, for double products of
// few results, in the fixed blocks of kernels/product.cc.
template <typename T>
int DenseProduct(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                 const ptrdiff_t *aRow, const ptrdiff_t *aCol, const T *b,
                 const ptrdiff_t *bRow, const ptrdiff_t *bCol, T *c) TENSOR_HIDDEN;

// The same with aCol[t] = t * aStep and bRow[t] = t * bStep, which a long
// sum of few results runs without tables of K offsets.
template <typename T>
int DenseProductSteps(Tcl_Interp *interp, ptrdiff_t M, ptrdiff_t N, ptrdiff_t K, const T *a,
                      const ptrdiff_t *aRow, ptrdiff_t aStep, const T *b, ptrdiff_t bStep,
                      const ptrdiff_t *bCol, T *c) TENSOR_HIDDEN;

#endif // TENSOR_FASTPATH_H
