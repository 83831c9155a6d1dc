// product.cc --
//
//	Products and sums over indices of whole tensors: the outer product, the
//	product over one index of each operand, and the contraction of one
//	tensor over a set of its indices. Each builds a new result record.
//
//	Sums run over the summation index in increasing order, one term at a
//	time into a double accumulator; the loops are split so that the inner
//	dot product (DotRef) is the only place a faster kernel has to replace.

#include "opsInt.h"
#include "../core/storage.h"
#include "../kernels/product.h"

#include <vector>

namespace {

// How one term of the pair product is formed, per operand types. Same-typed
// operands keep their own arithmetic: floats multiply in single precision,
// the 32-bit integer types wrap modulo 2^32 (done unsigned, so it is
// defined); all others multiply as doubles.
template <typename A, typename B> struct Term {
    static double Mul(A a, B b) { return LoadAs<A>(a) * LoadAs<B>(b); }
};
template <> struct Term<float, float> {
    static double Mul(float a, float b) { return static_cast<float>(a * b); }
};
template <> struct Term<int32_t, int32_t> {
    static double Mul(int32_t a, int32_t b)
    {
        const uint32_t w = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
        return static_cast<double>(static_cast<int32_t>(w));
    }
};
template <> struct Term<uint32_t, uint32_t> {
    static double Mul(uint32_t a, uint32_t b) { return static_cast<double>(a * b); }
};

// The result type of the pair product: the operands' own type when they
// agree, double otherwise.
template <typename A, typename B> struct PairResult { using type = double; };
template <typename T> struct PairResult<T, T> { using type = T; };

// The reference dot product: sum over t of a[t*aStride] * b[t*bStride], in
// increasing t.
template <typename A, typename B>
double DotRef(const A *a, ptrdiff_t aStride, const B *b, ptrdiff_t bStride,
              int m)
{
    double acc = 0.0;
    for (int t = 0; t < m; t++) {
        acc += Term<A, B>::Mul(a[t * aStride], b[t * bStride]);
    }
    return acc;
}

// Terms of a sum between two polls of the interpreter: a few milliseconds.
constexpr int64_t kPollTerms = int64_t(1) << 22;

// Product of the extents dims[from..to-1], as an element count.
ptrdiff_t Extent(const int dims[], int from, int to)
{
    ptrdiff_t n = 1;
    for (int k = from; k < to; k++) {
        n *= dims[k];
    }
    return n;
}

// A viewed as [aPre][m][aPost] around index p and B as [bPre][m][bPost]
// around q; the result, A's other indices then B's, is then
// [aPre][aPost][bPre][bPost] in row-major order.
// Polls interp for cancellation as it goes: TCL_ERROR when stopped.
template <typename A, typename B>
int MultiplyKernel(Tcl_Interp *interp, const Tensor *ta, int p, const Tensor *tb, int q,
                   Tensor *result)
{
    InterruptPoll poll(interp, kPollTerms);
    using R = typename PairResult<A, B>::type;
    const A *a = static_cast<const A *>(ta->data);
    const B *b = static_cast<const B *>(tb->data);
    R *r = static_cast<R *>(result->data);
    const int m = ta->dims[p];
    const ptrdiff_t aPre = Extent(ta->dims, 0, p);
    const ptrdiff_t aPost = Extent(ta->dims, p + 1, ta->order);
    const ptrdiff_t bPre = Extent(tb->dims, 0, q);
    const ptrdiff_t bPost = Extent(tb->dims, q + 1, tb->order);
    ptrdiff_t k = 0;
    for (ptrdiff_t i = 0; i < aPre; i++) {
        for (ptrdiff_t j = 0; j < aPost; j++) {
            const A *aRow = a + i * m * aPost + j;
            for (ptrdiff_t u = 0; u < bPre; u++) {
                for (ptrdiff_t v = 0; v < bPost; v++) {
                    const B *bCol = b + u * m * bPost + v;
                    r[k++] = StoreAs<R>(DotRef(aRow, aPost, bCol, bPost, m));
                    if (poll.Tick(m) != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
            }
        }
    }
    return TCL_OK;
}

// The same product for same-typed operands through the dense kernel, which
// forms each sum over t in increasing order as MultiplyKernel does: one of
// DenseProduct's outcomes. When its temporaries cannot be had, nothing is
// written and the reference loop runs.
int MultiplySameType(Tcl_Interp *interp, const Tensor *ta, int p, const Tensor *tb, int q,
                     Tensor *result)
{
    const ptrdiff_t m = ta->dims[p];
    const ptrdiff_t aPre = Extent(ta->dims, 0, p);
    const ptrdiff_t aPost = Extent(ta->dims, p + 1, ta->order);
    const ptrdiff_t bPre = Extent(tb->dims, 0, q);
    const ptrdiff_t bPost = Extent(tb->dims, q + 1, tb->order);
    // Offsets of A's rows (its other indices) and of B's columns, and of
    // both along t.
    // Along t both step evenly, so the kernels that want tables of those
    // offsets make them.
    std::vector<ptrdiff_t> aRow, bCol;
    try {
        aRow.resize(static_cast<size_t>(aPre * aPost));
        bCol.resize(static_cast<size_t>(bPre * bPost));
    } catch (const std::bad_alloc &) {
        return DENSE_NO_ROOM;
    }
    for (ptrdiff_t i = 0; i < aPre; i++) {
        for (ptrdiff_t j = 0; j < aPost; j++) {
            aRow[static_cast<size_t>(i * aPost + j)] = i * m * aPost + j;
        }
    }
    for (ptrdiff_t u = 0; u < bPre; u++) {
        for (ptrdiff_t v = 0; v < bPost; v++) {
            bCol[static_cast<size_t>(u * bPost + v)] = u * m * bPost + v;
        }
    }
    return DispatchType(ta->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return DenseProductSteps<T>(interp, aPre * aPost, bPre * bPost, m,
                                    static_cast<const T *>(ta->data), aRow.data(), aPost,
                                    static_cast<const T *>(tb->data), bPost, bCol.data(),
                                    static_cast<T *>(result->data));
    });
}

} // namespace

/*
 * TensorOuterProduct --
 *
 *	result[a, b] = A[a] * B[b], a double tensor with A's indices followed
 *	by B's. An order-0 operand acts as a scalar factor.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR when the result order would exceed the limit or
 *	its storage cannot be had.
 *
 * Side effects:
 *	result (passed without storage) gets its shape and new storage.
 */
extern "C" int TensorOuterProduct(Tcl_Interp *interp, Tensor *operands[2],
                                  Tensor *result) noexcept
{
    const Tensor *ta = operands[0], *tb = operands[1];
    if (ta->order + tb->order > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "dimension of outer product is too large");
    }
    result->type = TENSOR_DOUBLE;
    result->order = ta->order + tb->order;
    for (int k = 0; k < ta->order; k++) {
        result->dims[k] = ta->dims[k];
    }
    for (int k = 0; k < tb->order; k++) {
        result->dims[ta->order + k] = tb->dims[k];
    }
    result->data = nullptr;
    if (Tensor_AllocData(interp, result) != TCL_OK) {
        return TCL_ERROR;
    }
    if (result->data == nullptr) {
        return TCL_OK;
    }
    DispatchTypes(ta->type, tb->type, [&](auto tagA, auto tagB) {
        using A = typename decltype(tagA)::type;
        using B = typename decltype(tagB)::type;
        const A *a = static_cast<const A *>(ta->data);
        const B *b = static_cast<const B *>(tb->data);
        double *r = static_cast<double *>(result->data);
        const ptrdiff_t nA = Extent(ta->dims, 0, ta->order);
        const ptrdiff_t nB = Extent(tb->dims, 0, tb->order);
        for (ptrdiff_t i = 0; i < nA; i++) {
            const double x = LoadAs<A>(a[i]);
            for (ptrdiff_t j = 0; j < nB; j++) {
                r[i * nB + j] = x * LoadAs<B>(b[j]);
            }
        }
    });
    return TCL_OK;
}

/*
 * TensorMultiply --
 *
 *	result[a, b] = sum over t of A[a with t at p] * B[b with t at q], for
 *	pair = {p, q}: A's other indices, then B's. Same-typed operands give a
 *	result of their type with their own term arithmetic; mixed operands a
 *	double result.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR for an index outside its operand, indices of
 *	unequal extents, a result order above the limit or storage that cannot
 *	be had. Nothing is read from the operands before the checks pass.
 *
 * Side effects:
 *	result (passed without storage) gets its shape and new storage.
 */
extern "C" int TensorMultiply(Tcl_Interp *interp, Tensor *operands[2],
                              int pair[2], Tensor *result) noexcept
{
    const Tensor *ta = operands[0], *tb = operands[1];
    const int p = pair[0], q = pair[1];
    if (p < 0 || p >= ta->order) {
        if (interp != nullptr) {
            Tcl_ResetResult(interp);
        }
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Index # out of range for ", "first", " tensor");
    }
    if (q < 0 || q >= tb->order) {
        if (interp != nullptr) {
            Tcl_ResetResult(interp);
        }
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Index # out of range for ", "second", " tensor");
    }
    result->type = ta->type == tb->type ? ta->type : TENSOR_DOUBLE;
    result->order = ta->order + tb->order - 2;
    if (result->order > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "Order of tensor product exceeds limit");
    }
    // The sum runs over A's extent; B's index must have the same, or the
    // walk would leave B's storage.
    if (ta->dims[p] != tb->dims[q]) {
        return RaiseError(interp, ErrCode("SHAPE"), "indices of the pair do not have the same "
                          "dimension (", ta->dims[p], " in first tensor, ",
                          tb->dims[q], " in second tensor)");
    }
    int k = 0;
    for (int i = 0; i < ta->order; i++) {
        if (i != p) {
            result->dims[k++] = ta->dims[i];
        }
    }
    for (int i = 0; i < tb->order; i++) {
        if (i != q) {
            result->dims[k++] = tb->dims[i];
        }
    }
    result->data = nullptr;
    // Both kernels write every element; only a sum of no terms keeps the
    // zeros the storage starts with.
    if (AllocTensorStorage(interp, result, ta->dims[p] == 0) != TCL_OK) {
        return TCL_ERROR;
    }
    // A summation length of 0 leaves the zero-filled result as it is, and
    // the operands then have no storage to walk.
    if (result->data == nullptr || ta->dims[p] == 0) {
        return TCL_OK;
    }
    if (ta->type == tb->type) {
        int done = MultiplySameType(interp, ta, p, tb, q, result);
        if (done == DENSE_INTERRUPTED) {
            Tensor_FreeData(result);
            return TCL_ERROR;
        }
        if (done == DENSE_DONE) {
            return TCL_OK;
        }
    }
    int code = DispatchTypes(ta->type, tb->type, [&](auto tagA, auto tagB) {
        using A = typename decltype(tagA)::type;
        using B = typename decltype(tagB)::type;
        return MultiplyKernel<A, B>(interp, ta, p, tb, q, result);
    });
    if (code != TCL_OK) {
        Tensor_FreeData(result);
    }
    return code;
}

int CheckIndexList(Tcl_Interp *interp, const Tensor *tensor, int n, const int indices[],
                   bool listed[])
{
    if (n < 1) {
        return RaiseError(interp, ErrCode("SHAPE"), "Empty index list");
    }
    if (n > tensor->order) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Length of index list is greater than tensor order");
    }
    for (int i = 0; i < n; i++) {
        if (indices[i] < 0 || indices[i] >= tensor->order) {
            return RaiseError(interp, ErrCode("SHAPE", i), "Index #", i, " is out of range");
        }
        if (listed[indices[i]]) {
            return RaiseError(interp, ErrCode("SHAPE", i), "Index #", i,
                              " is a duplicate of a previous index");
        }
        listed[indices[i]] = true;
    }
    return TCL_OK;
}

/*
 * TensorContract --
 *
 *	result[kept] = sum over t of tensor[kept, with t at every listed
 *	index], a double tensor over the indices not listed. One index sums
 *	along it, two give the ordinary contraction (the trace of a matrix),
 *	more sum the generalised diagonal.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR for an empty or too long list, an index outside
 *	the tensor or repeated, listed indices of unequal extents, or storage
 *	that cannot be had.
 *
 * Side effects:
 *	result (passed without storage) gets its shape and new storage.
 */
extern "C" int TensorContract(Tcl_Interp *interp, const Tensor *tensor, int n,
                              const int indices[], Tensor *result) noexcept
{
    // An empty list names no summation length; refuse it here as well as
    // in the command, so that compiled callers cannot read past the list.
    bool listed[TENSOR_MAX_ORDER] = {};
    if (CheckIndexList(interp, tensor, n, indices, listed) != TCL_OK) {
        return TCL_ERROR;
    }
    const int m = tensor->dims[indices[0]];
    for (int i = 1; i < n; i++) {
        if (tensor->dims[indices[i]] != m) {
            return RaiseError(interp, ErrCode("SHAPE"),
                              "selected indices do not all have the same dimension");
        }
    }

    // Strides of the kept indices, in order, and the step along the
    // diagonal of the listed ones.
    ptrdiff_t stride[TENSOR_MAX_ORDER], keptStride[TENSOR_MAX_ORDER];
    ptrdiff_t s = 1, diagStride = 0;
    for (int k = tensor->order - 1; k >= 0; k--) {
        stride[k] = s;
        s *= tensor->dims[k];
    }
    result->type = TENSOR_DOUBLE;
    result->order = 0;
    for (int k = 0; k < tensor->order; k++) {
        if (listed[k]) {
            diagStride += stride[k];
        } else {
            keptStride[result->order] = stride[k];
            result->dims[result->order++] = tensor->dims[k];
        }
    }
    result->data = nullptr;
    if (Tensor_AllocData(interp, result) != TCL_OK) {
        return TCL_ERROR;
    }
    if (result->data == nullptr) {
        return TCL_OK;
    }
    InterruptPoll poll(interp, kPollTerms);
    int code = DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elem = static_cast<const T *>(tensor->data);
        double *r = static_cast<double *>(result->data);
        const int order = result->order;
        int idx[TENSOR_MAX_ORDER] = {};
        ptrdiff_t base = 0, k = 0;
        for (;;) {
            double acc = 0.0;
            for (int t = 0; t < m; t++) {
                acc += LoadAs<T>(elem[base + t * diagStride]);
            }
            r[k++] = acc;
            if (poll.Tick(m) != TCL_OK) {
                return TCL_ERROR;
            }
            // Row-major step over the kept indices, keeping base in step.
            int j = order - 1;
            for (; j >= 0; j--) {
                if (++idx[j] < result->dims[j]) {
                    base += keptStride[j];
                    break;
                }
                base -= (idx[j] - 1) * keptStride[j];
                idx[j] = 0;
            }
            if (j < 0) {
                return TCL_OK;
            }
        }
    });
    if (code != TCL_OK) {
        Tensor_FreeData(result);
    }
    return code;
}
