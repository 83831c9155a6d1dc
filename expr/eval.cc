// eval.cc --
//
//	Evaluation of a tensor::expr right-hand side in index notation. Values
//	are scalars or double tensors with named indices: a name repeated
//	within a section is contracted, a name shared by the factors of a
//	product or quotient is summed over, and the operands of a sum,
//	difference, elementwise product or quotient, power, min or max are
//	matched by name, each repeated along the names it lacks. Functions of
//	"apply" run through apply's own loop. Registered tensors are only
//	read, each operand section being copied once into a double tensor of
//	its own, unless it can be borrowed whole.
//
//	Wherever a divisor equals 0 the dividend is left unchanged.

#include "exprInt.h"
#include "../core/runs.h"
#include "../core/storage.h"
#include "../kernels/elementwise.h"
#include "../kernels/product.h"
#include "../ops/numops.h"

#include <cmath>

#include <vector>

namespace {

// A new zero-filled double tensor for a value; unset storage when the
// caller writes every element (zeroed false).
int NewValueTensor(Tcl_Interp *interp, int order, const int dims[],
                   std::unique_ptr<TempTensor> *out, bool zeroed = true)
{
    auto t = std::make_unique<TempTensor>(TENSOR_DOUBLE);
    t->get()->order = order;
    for (int k = 0; k < order; k++) {
        t->get()->dims[k] = dims[k];
    }
    if (AllocTensorStorage(interp, t->get(), zeroed) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = std::move(t);
    return TCL_OK;
}

double *Elements(TensorValue *v) { return static_cast<double *>(v->tensor->get()->data); }
const double *Elements(const TensorValue *v)
{
    return static_cast<const double *>(v->tensor->get()->data);
}

// Runs fn(begin, end) over 0..n-1 in blocks, polling the interpreter
// between them: TCL_ERROR once it was interrupted.
template <typename Fn>
int InBlocks(Tcl_Interp *interp, int n, Fn &&fn)
{
    for (int begin = 0; begin < n; begin += static_cast<int>(kExprPollUnits)) {
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
        int64_t end = static_cast<int64_t>(begin) + kExprPollUnits;
        fn(begin, end < n ? static_cast<int>(end) : n);
    }
    return TCL_OK;
}

void SetScalar(TensorValue *v, double x)
{
    FreeTensorValue(v);
    v->isScalar = 1;
    v->scalar = x;
}

// Gives a value a new tensor and names, releasing the old ones.
void ReplaceTensor(TensorValue *v, std::unique_ptr<TempTensor> t,
                   const IndexName names[])
{
    FreeTensorValue(v);
    v->isScalar = 0;
    v->tensor = std::move(t);
    for (int k = 0; k < v->tensor->get()->order; k++) {
        v->indexNames[k] = names[k];
    }
}

} // namespace

int OwnValue(Tcl_Interp *interp, TensorValue *v)
{
    if (!v->borrowed) {
        return TCL_OK;
    }
    const Tensor *b = v->tensor->get();
    std::unique_ptr<TempTensor> own;
    if (NewValueTensor(interp, b->order, b->dims, &own) != TCL_OK) {
        return TCL_ERROR;
    }
    if (b->data != nullptr) {
        memcpy(own->get()->data, b->data,
               static_cast<size_t>(Tensor_NElements(b)) * sizeof(double));
    }
    v->tensor->get()->data = nullptr;
    v->tensor = std::move(own);
    v->borrowed = false;
    return TCL_OK;
}

namespace {

// Walks a box of extents, last position fastest, keeping N element
// offsets, each with its own strides.
template <int N>
class StridedWalk {
public:
    StridedWalk(int n, const int extents[], const ptrdiff_t *const strides[N]) : n_(n)
    {
        for (int k = 0; k < n; k++) {
            extent_[k] = extents[k];
            idx_[k] = 0;
            for (int s = 0; s < N; s++) {
                stride_[s][k] = strides[s][k];
            }
        }
        for (int s = 0; s < N; s++) {
            off_[s] = 0;
        }
    }
    ptrdiff_t offset(int s) const { return off_[s]; }
    bool Next()
    {
        for (int k = n_ - 1; k >= 0; k--) {
            if (idx_[k] + 1 < extent_[k]) {
                idx_[k]++;
                for (int s = 0; s < N; s++) {
                    off_[s] += stride_[s][k];
                }
                return true;
            }
            for (int s = 0; s < N; s++) {
                off_[s] -= idx_[k] * stride_[s][k];
            }
            idx_[k] = 0;
        }
        return false;
    }
private:
    int n_;
    int extent_[TENSOR_MAX_ORDER];
    int idx_[TENSOR_MAX_ORDER];
    ptrdiff_t stride_[N][TENSOR_MAX_ORDER];
    ptrdiff_t off_[N];
};

// The layout of a selection in which every index set is one range, walked
// with a dense tensor of its shape: box 0 is the selected tensor (strides
// per unit of index value), box 1 the dense one. False when some set has
// several ranges, which only the selection walk follows.
bool SelectionRuns(int order, IndexSet *const sets[], const ptrdiff_t strides[],
                   const Tensor *dense, RunLayout *layout)
{
    ptrdiff_t base = 0;
    for (int k = 0; k < order; k++) {
        if (sets[k]->nRanges() != 1) {
            return false;
        }
        base += sets[k]->ranges[0].first * strides[k];
    }
    ptrdiff_t denseStrides[TENSOR_MAX_ORDER];
    RowMajorStrides(dense, denseStrides);
    StartRunLayout(layout, 2, base, 0);
    for (int k = 0; k < order; k++) {
        const IndexRange &r = sets[k]->ranges[0];
        AppendRunLoop(layout, dense->dims[k], r.step * strides[k], denseStrides[k]);
    }
    return true;
}

// Contracts the first pair of equal names (p as small as possible, then q),
// until the names are distinct.
int ContractRepeatedNames(Tcl_Interp *interp, TensorValue *v)
{
    for (;;) {
        const Tensor *t = v->tensor->get();
        int p, q;
        if (FindContraction(interp, t->order, t->dims, v->indexNames, &p, &q) != TCL_OK) {
            return TCL_ERROR;
        }
        if (p < 0) {
            return TCL_OK;
        }
        ptrdiff_t strides[TENSOR_MAX_ORDER];
        RowMajorStrides(t, strides);
        int order = 0;
        int dims[TENSOR_MAX_ORDER];
        ptrdiff_t srcStrides[TENSOR_MAX_ORDER];
        IndexName names[TENSOR_MAX_ORDER];
        for (int k = 0; k < t->order; k++) {
            if (k != p && k != q) {
                dims[order] = t->dims[k];
                srcStrides[order] = strides[k];
                names[order] = v->indexNames[k];
                order++;
            }
        }
        std::unique_ptr<TempTensor> result;
        if (NewValueTensor(interp, order, dims, &result) != TCL_OK) {
            return TCL_ERROR;
        }
        const double *src = Elements(v);
        double *dst = static_cast<double *>(result->get()->data);
        const ptrdiff_t diag = strides[p] + strides[q];
        const int n = t->dims[p];
        const ptrdiff_t *streams[1] = {srcStrides};
        StridedWalk<1> walk(order, dims, streams);
        InterruptPoll poll(interp, kExprPollUnits);
        ptrdiff_t i = 0;
        do {
            double sum = 0.0;
            const double *base = src + walk.offset(0);
            for (int u = 0; u < n; u++) {
                sum += base[u * diag];
            }
            dst[i++] = sum;
            if (poll.Tick(n + 1) != TCL_OK) {
                return TCL_ERROR;
            }
        } while (walk.Next());
        ReplaceTensor(v, std::move(result), names);
    }
}

// The value of a section that is the whole of a double tensor, with
// distinct names, is that tensor's storage itself: the copy would hold the
// same doubles in the same places. False for any other section.
bool BorrowWhole(const Tensor *t, const TensorSection *s, const Selection &sel,
                 TensorValue *v)
{
    if (t->type != TENSOR_DOUBLE || t->order == 0 || !sel.Whole(t->order, t->dims) ||
        !DistinctNames(s)) {
        return false;
    }
    auto view = std::make_unique<TempTensor>(TENSOR_DOUBLE);
    view->get()->order = t->order;
    for (int k = 0; k < t->order; k++) {
        view->get()->dims[k] = t->dims[k];
    }
    view->get()->data = t->data;
    FreeTensorValue(v);
    v->isScalar = 0;
    v->tensor = std::move(view);
    v->borrowed = true;
    for (int k = 0; k < t->order; k++) {
        v->indexNames[k] = s->indices[k].name;
    }
    return true;
}

/*
 * EvalTensorSection --
 *
 *	The value of an operand section: its selection copied into a double
 *	tensor that keeps every index position (a fixed index has extent 1),
 *	then its repeated names contracted. An order-0 result becomes a scalar.
 */
int EvalTensorSection(Tcl_Interp *interp, const TensorSection *s, TensorValue *v)
{
    Tensor *t;
    Selection sel;
    if (ResolveOperand(interp, s, &t, &sel) != TCL_OK) {
        return TCL_ERROR;
    }
    const int order = t->order;
    if (BorrowWhole(t, s, sel, v)) {
        return TCL_OK;
    }
    int dims[TENSOR_MAX_ORDER];
    IndexSet *const *sets = sel.ptrs;
    SelectionDims(order, sel, dims);
    std::unique_ptr<TempTensor> copy;
    if (NewValueTensor(interp, order, dims, &copy, false) != TCL_OK) {
        return TCL_ERROR;
    }
    ptrdiff_t strides[TENSOR_MAX_ORDER];
    RowMajorStrides(t, strides);
    double *dst = static_cast<double *>(copy->get()->data);
    RunLayout layout;
    InterruptPoll poll(interp, kExprPollUnits);
    int code = CheckInterrupt(interp);
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    if (dst != nullptr && SelectionRuns(order, sets, strides, copy->get(), &layout)) {
        DispatchType(t->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(t->data);
            ForEachRun(layout, [&](ptrdiff_t os, ptrdiff_t od, ptrdiff_t len, ptrdiff_t ss,
                                   ptrdiff_t sd) {
                if (code == TCL_OK) {
                    TensorRun<'c'>(dst + od, sd, src + os, ss, len);
                    code = poll.Tick(len + 1);
                }
            });
        });
    } else {
        SelectionWalk walk(order, sets, strides, nullptr);
        DispatchType(t->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *src = static_cast<const T *>(t->data);
            ptrdiff_t i = 0;
            do {
                dst[i++] = LoadAs<T>(src[walk.offset()]);
                code = poll.Tick();
            } while (code == TCL_OK && walk.Next());
        });
    }
    if (code != TCL_OK) {
        return TCL_ERROR;
    }

    FreeTensorValue(v);
    v->isScalar = 0;
    v->tensor = std::move(copy);
    for (int k = 0; k < order; k++) {
        v->indexNames[k] = s->indices[k].name;
    }
    if (ContractRepeatedNames(interp, v) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v->tensor->get()->order == 0) {
        SetScalar(v, Elements(v)[0]);
    }
    return TCL_OK;
}

// The layout of a product of tensors v and w: every distinct name involved,
// v's first, with its extent and its stride in v, w and the result (0 where
// the name is absent there, or summed over in the case of the result).
struct ProductPlan {
    int nNames;
    int extent[TENSOR_MAX_ORDER];
    ptrdiff_t vStride[TENSOR_MAX_ORDER];
    ptrdiff_t wStride[TENSOR_MAX_ORDER];
    ptrdiff_t rStride[TENSOR_MAX_ORDER];
};

struct Multiply {
    static double Apply(double x, double y) { return x * y; }
};
struct Divide {
    static double Apply(double x, double y) { return y == 0.0 ? x : x / y; }
};

/*
 * ProductKernel --
 *
 *	r += x op y over every combination of the values of all names, in
 *	odometer order, last name fastest; so each result element receives its
 *	terms in the lexicographic order of the summed names' values. This is
 *	the reference loop: a faster kernel must add into each result element
 *	in the same order. False when the poll stopped it part way.
 */
template <typename Op>
bool ProductKernel(const ProductPlan &plan, const double *v, const double *w, double *r,
                   InterruptPoll &poll)
{
    const int last = plan.nNames - 1;
    if (last < 0) {
        r[0] += Op::Apply(v[0], w[0]);
        return true;
    }
    const ptrdiff_t *streams[3] = {plan.vStride, plan.wStride, plan.rStride};
    StridedWalk<3> outer(last, plan.extent, streams);
    const int n = plan.extent[last];
    const ptrdiff_t sv = plan.vStride[last], sw = plan.wStride[last], sr = plan.rStride[last];
    do {
        const double *x = v + outer.offset(0);
        const double *y = w + outer.offset(1);
        double *z = r + outer.offset(2);
        for (int i = 0; i < n; i++) {
            z[i * sr] += Op::Apply(x[i * sv], y[i * sw]);
        }
        if (poll.Tick(n + 1) != TCL_OK) {
            return false;
        }
    } while (outer.Next());
    return true;
}

// Element offsets, in row-major order of the given names' values, of the
// sums of value times stride over those names.
std::vector<ptrdiff_t> NameOffsets(const ProductPlan &plan, const int names[], int n,
                                   const ptrdiff_t strides[])
{
    size_t count = 1;
    for (int i = 0; i < n; i++) {
        count *= static_cast<size_t>(plan.extent[names[i]]);
    }
    std::vector<ptrdiff_t> offsets(count);
    if (n == 1) {
        const ptrdiff_t stride = strides[names[0]];
        for (size_t j = 0; j < count; j++) {
            offsets[j] = static_cast<ptrdiff_t>(j) * stride;
        }
        return offsets;
    }
    int idx[TENSOR_MAX_ORDER] = {};
    ptrdiff_t off = 0;
    for (size_t j = 0; j < count; j++) {
        offsets[j] = off;
        for (int i = n - 1; i >= 0; i--) {
            const ptrdiff_t stride = strides[names[i]];
            if (++idx[i] < plan.extent[names[i]]) {
                off += stride;
                break;
            }
            off -= (idx[i] - 1) * stride;
            idx[i] = 0;
        }
    }
    return offsets;
}

// The product of ProductKernel<Multiply> as a dense matrix product: v's
// names that stay are the rows, w's the columns, the summed names (in v's
// order, the order the odometer sums them in) the inner index. One of
// DenseProduct's outcomes; nothing is written when the kernel cannot get
// its temporaries.
int DenseTensorProduct(Tcl_Interp *interp, const ProductPlan &plan, int vOrder,
                       const int resultPos[], const double *v, const double *w, double *r)
{
    int rows[TENSOR_MAX_ORDER], sums[TENSOR_MAX_ORDER], cols[TENSOR_MAX_ORDER];
    int nRows = 0, nSums = 0, nCols = 0;
    for (int c = 0; c < plan.nNames; c++) {
        if (c >= vOrder) {
            cols[nCols++] = c;
        } else if (resultPos[c] >= 0) {
            rows[nRows++] = c;
        } else {
            sums[nSums++] = c;
        }
    }
    std::vector<ptrdiff_t> aRow = NameOffsets(plan, rows, nRows, plan.vStride);
    // One summed name steps evenly in both operands: no tables of its
    // offsets, which for a long sum cost more than the sum.
    if (nSums == 1) {
        std::vector<ptrdiff_t> bCol = NameOffsets(plan, cols, nCols, plan.wStride);
        return DenseProductSteps<double>(
            interp, static_cast<ptrdiff_t>(aRow.size()), static_cast<ptrdiff_t>(bCol.size()),
            plan.extent[sums[0]], v, aRow.data(), plan.vStride[sums[0]], w,
            plan.wStride[sums[0]], bCol.data(), r);
    }
    std::vector<ptrdiff_t> aCol = NameOffsets(plan, sums, nSums, plan.vStride);
    std::vector<ptrdiff_t> bRow = NameOffsets(plan, sums, nSums, plan.wStride);
    std::vector<ptrdiff_t> bCol = NameOffsets(plan, cols, nCols, plan.wStride);
    return DenseProduct<double>(interp, static_cast<ptrdiff_t>(aRow.size()),
                                static_cast<ptrdiff_t>(bCol.size()),
                                static_cast<ptrdiff_t>(aCol.size()), v, aRow.data(),
                                aCol.data(), w, bRow.data(), bCol.data(), r);
}

/*
 * TensorProduct --
 *
 *	Replaces v by the product (op '*') or quotient (op '/') of tensors v
 *	and w, summed over their shared names.
 */
int TensorProduct(Tcl_Interp *interp, TensorValue *v, const TensorValue *w, int op)
{
    const Tensor *tv = v->tensor->get();
    const Tensor *tw = w->tensor->get();
    ptrdiff_t vStrides[TENSOR_MAX_ORDER], wStrides[TENSOR_MAX_ORDER];
    RowMajorStrides(tv, vStrides);
    RowMajorStrides(tw, wStrides);

    ProductNames names;
    if (PlanProductNames(interp, tv->order, tv->dims, v->indexNames, tw->order, tw->dims,
                         w->indexNames, &names) != TCL_OK) {
        return TCL_ERROR;
    }
    ProductPlan plan;
    const int n = names.nNames;
    plan.nNames = n;
    for (int c = 0; c < n; c++) {
        plan.extent[c] = names.extent[c];
        plan.vStride[c] = c < tv->order ? vStrides[c] : 0;
        plan.wStride[c] = names.wPos[c] >= 0 ? wStrides[names.wPos[c]] : 0;
    }
    const int order = names.order;
    const int *dims = names.dims;
    const int *resultPos = names.resultPos;
    const IndexName *resultNames = names.resultNames;
    // The dense kernel writes every element; the reference loops add into
    // a zeroed result.
    const bool dense = op == '*';
    std::unique_ptr<TempTensor> result;
    if (NewValueTensor(interp, order, dims, &result, !dense) != TCL_OK) {
        return TCL_ERROR;
    }
    ptrdiff_t rStrides[TENSOR_MAX_ORDER];
    RowMajorStrides(result->get(), rStrides);
    for (int c = 0; c < n; c++) {
        plan.rStride[c] = resultPos[c] >= 0 ? rStrides[resultPos[c]] : 0;
    }
    double *r = static_cast<double *>(result->get()->data);
    InterruptPoll poll(interp, kExprPollUnits);
    int done = dense && r != nullptr ? DenseTensorProduct(interp, plan, tv->order, resultPos,
                                                          Elements(v), Elements(w), r)
                                     : DENSE_NO_ROOM;
    if (done == DENSE_INTERRUPTED) {
        return TCL_ERROR;
    }
    if (done == DENSE_DONE) {
        // Done by the dense kernel, which keeps the order of every sum.
    } else if (dense) {
        if (r != nullptr) {
            memset(r, 0, static_cast<size_t>(Tensor_NElements(result->get())) * sizeof(double));
        }
        if (!ProductKernel<Multiply>(plan, Elements(v), Elements(w), r, poll)) {
            return TCL_ERROR;
        }
    } else if (!ProductKernel<Divide>(plan, Elements(v), Elements(w), r, poll)) {
        return TCL_ERROR;
    }
    ReplaceTensor(v, std::move(result), resultNames);
    return TCL_OK;
}

// x ^ y: an integer exponent of at most kPowerByProduct in magnitude by
// repeated multiplication, left to right (x^3 is (x*x)*x), and its
// reciprocal for a negative one; any other exponent through pow.
constexpr double kPowerByProduct = 64;

double Power(double x, double y)
{
    if (y == std::trunc(y) && std::fabs(y) <= kPowerByProduct) {
        const int n = static_cast<int>(std::fabs(y));
        if (n == 0) {
            return 1.0;
        }
        double p = x;
        for (int i = 1; i < n; i++) {
            p = p * x;
        }
        return y < 0 ? 1.0 / p : p;
    }
    return std::pow(x, y);
}

// A NaN on either side gives NaN, as the reductions do; of equal operands
// the left one.
double Min(double x, double y)
{
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) ? x : y;
    }
    return y < x ? y : x;
}

double Max(double x, double y)
{
    if (std::isnan(x) || std::isnan(y)) {
        return std::isnan(x) ? x : y;
    }
    return y > x ? y : x;
}

// Calls fn with the arithmetic of op ('+', '-', '*', '/', kOpPower,
// kOpMin or kOpMax), so loops are compiled once per operator. Division by
// 0 leaves the dividend.
template <typename Fn>
void DispatchOp(int op, Fn &&fn)
{
    switch (op) {
    case '+': fn([](double x, double y) { return x + y; }); break;
    case '-': fn([](double x, double y) { return x - y; }); break;
    case '*': fn([](double x, double y) { return x * y; }); break;
    case kOpPower: fn([](double x, double y) { return Power(x, y); }); break;
    case kOpMin: fn([](double x, double y) { return Min(x, y); }); break;
    case kOpMax: fn([](double x, double y) { return Max(x, y); }); break;
    default:  fn([](double x, double y) { return y == 0.0 ? x : x / y; }); break;
    }
}

// Tensor a op tensor b, elementwise, b's indices matched to a's by name;
// where b lacks a name of a it is repeated along it. a must own its
// storage.
int CombineInPlace(Tcl_Interp *interp, TensorValue *a, const TensorValue *b,
                   const BroadcastNames &plan, int op)
{
    const Tensor *ta = a->tensor->get();
    const Tensor *tb = b->tensor->get();
    ptrdiff_t aStrides[TENSOR_MAX_ORDER], bAll[TENSOR_MAX_ORDER], bStrides[TENSOR_MAX_ORDER];
    RowMajorStrides(ta, aStrides);
    RowMajorStrides(tb, bAll);
    for (int k = 0; k < ta->order; k++) {
        bStrides[k] = plan.bPos[k] >= 0 ? bAll[plan.bPos[k]] : 0;
    }
    double *x = Elements(a);
    const double *y = Elements(b);
    if (x == nullptr) {
        return TCL_OK;
    }
    // a and b are distinct values, so the pairs may go run by run.
    RunLayout layout;
    StartRunLayout(&layout, 2, 0, 0);
    for (int k = 0; k < ta->order; k++) {
        AppendRunLoop(&layout, ta->dims[k], aStrides[k], bStrides[k]);
    }
    InterruptPoll poll(interp, kExprPollUnits);
    int code = TCL_OK;
    DispatchOp(op, [&](auto fn) {
        ForEachRun(layout, [&](ptrdiff_t ox, ptrdiff_t oy, ptrdiff_t len, ptrdiff_t sx,
                               ptrdiff_t sy) {
            if (code != TCL_OK || (code = poll.Tick(len + 1)) != TCL_OK) {
                return;
            }
            double *xr = x + ox;
            const double *yr = y + oy;
            if (sx == 1 && sy == 1) {
                for (ptrdiff_t i = 0; i < len; i++) {
                    xr[i] = fn(xr[i], yr[i]);
                }
            } else {
                for (ptrdiff_t i = 0; i < len; i++) {
                    xr[i * sx] = fn(xr[i * sx], yr[i * sy]);
                }
            }
        });
    });
    return code;
}

// a op b into a new tensor of the combined names, when b carries names a
// lacks: each operand repeated along the names it lacks.
int CombineIntoNew(Tcl_Interp *interp, TensorValue *a, const TensorValue *b,
                   const BroadcastNames &plan, int op)
{
    std::unique_ptr<TempTensor> result;
    if (NewValueTensor(interp, plan.order, plan.dims, &result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->get()->data);
    if (r != nullptr) {
        ptrdiff_t aAll[TENSOR_MAX_ORDER], bAll[TENSOR_MAX_ORDER], rStrides[TENSOR_MAX_ORDER];
        ptrdiff_t aStrides[TENSOR_MAX_ORDER], bStrides[TENSOR_MAX_ORDER];
        RowMajorStrides(a->tensor->get(), aAll);
        RowMajorStrides(b->tensor->get(), bAll);
        RowMajorStrides(result->get(), rStrides);
        for (int k = 0; k < plan.order; k++) {
            aStrides[k] = plan.aPos[k] >= 0 ? aAll[plan.aPos[k]] : 0;
            bStrides[k] = plan.bPos[k] >= 0 ? bAll[plan.bPos[k]] : 0;
        }
        const double *x = Elements(a);
        const double *y = Elements(b);
        const int last = plan.order - 1;
        const ptrdiff_t *streams[3] = {aStrides, bStrides, rStrides};
        StridedWalk<3> outer(last, plan.dims, streams);
        const int n = plan.dims[last];
        const ptrdiff_t sx = aStrides[last], sy = bStrides[last];
        InterruptPoll poll(interp, kExprPollUnits);
        int code = TCL_OK;
        DispatchOp(op, [&](auto fn) {
            do {
                const double *xr = x + outer.offset(0);
                const double *yr = y + outer.offset(1);
                double *rr = r + outer.offset(2);
                for (int i = 0; i < n; i++) {
                    rr[i] = fn(xr[i * sx], yr[i * sy]);
                }
                code = poll.Tick(n + 1);
            } while (code == TCL_OK && outer.Next());
        });
        if (code != TCL_OK) {
            return TCL_ERROR;
        }
    }
    ReplaceTensor(a, std::move(result), plan.names);
    return TCL_OK;
}

// Tensor a op tensor b, elementwise with broadcasting.
int CombineTensors(Tcl_Interp *interp, TensorValue *a, const TensorValue *b, int op)
{
    const Tensor *ta = a->tensor->get();
    const Tensor *tb = b->tensor->get();
    BroadcastNames plan;
    if (PlanBroadcast(interp, ta->order, ta->dims, a->indexNames, tb->order, tb->dims,
                      b->indexNames, &plan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (plan.order > ta->order) {
        return CombineIntoNew(interp, a, b, plan, op);
    }
    if (OwnValue(interp, a) != TCL_OK) {
        return TCL_ERROR;
    }
    return CombineInPlace(interp, a, b, plan, op);
}

// Replaces every element of a value by a function of "apply", through
// the loop of "apply" itself, so both give the same bits.
int ApplyToValue(Tcl_Interp *interp, Tensor_ApplyFuncProc *proc, bool pure, int vector,
                 TensorValue *v)
{
    if (v->isScalar) {
        v->scalar = proc(v->scalar);
        return TCL_OK;
    }
    if (OwnValue(interp, v) != TCL_OK) {
        return TCL_ERROR;
    }
    Tensor *t = v->tensor->get();
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    WholeSection(t, lo, hi);
    if (t->data == nullptr || SectionIsEmpty(t->order, lo, hi)) {
        return TCL_OK;
    }
    return ApplyToSection(interp, t, lo, hi, proc, pure, vector);
}

} // namespace

/*
 * OperateOnTensorValue --
 *
 *	Replaces a by a op b for op '+', '-', '*' or '/': scalars directly, a
 *	scalar against every element of a tensor, tensors elementwise with
 *	their indices matched by name. b is left as it was.
 */
int OperateOnTensorValue(Tcl_Interp *interp, TensorValue *a, const TensorValue *b, int op)
{
    if (a->isScalar && b->isScalar) {
        DispatchOp(op, [&](auto fn) { a->scalar = fn(a->scalar, b->scalar); });
        return TCL_OK;
    }
    if (!a->isScalar && b->isScalar) {
        if (op == '/' && b->scalar == 0.0) {
            return TCL_OK;
        }
        if (OwnValue(interp, a) != TCL_OK) {
            return TCL_ERROR;
        }
        double *x = Elements(a);
        const double s = b->scalar;
        const int n = Tensor_NElements(a->tensor->get());
        int code = TCL_OK;
        DispatchOp(op, [&](auto fn) {
            code = InBlocks(interp, n, [&](int begin, int end) {
                for (int i = begin; i < end; i++) {
                    x[i] = fn(x[i], s);
                }
            });
        });
        return code;
    }
    if (a->isScalar) {
        // The scalar becomes a tensor of b's shape and names, then the two
        // combine elementwise.
        const Tensor *tb = b->tensor->get();
        std::unique_ptr<TempTensor> filled;
        if (NewValueTensor(interp, tb->order, tb->dims, &filled) != TCL_OK) {
            return TCL_ERROR;
        }
        double *x = static_cast<double *>(filled->get()->data);
        if (InBlocks(interp, Tensor_NElements(tb), [&](int begin, int end) {
                for (int i = begin; i < end; i++) {
                    x[i] = a->scalar;
                }
            }) != TCL_OK) {
            return TCL_ERROR;
        }
        ReplaceTensor(a, std::move(filled), b->indexNames);
    }
    return CombineTensors(interp, a, b, op);
}

/*
 * EvalTensorFactor --
 *
 *	Evaluates a factor into v.
 */
namespace {

// The cases of EvalTensorFactor that hold values of their own, each out of
// line: the recursion through "(" expression ")" then keeps only the small
// frame of EvalTensorFactor, Term and Expr per level, so the deepest
// nesting the parser allows fits the stack also under a sanitizer.
[[gnu::noinline]] int EvalNegation(Tcl_Interp *interp, const TensorFactor *factor,
                                   TensorValue *v)
{
    if (EvalTensorFactor(interp, factor->operand.get(), v) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v->isScalar) {
        v->scalar = -v->scalar;
        return TCL_OK;
    }
    if (OwnValue(interp, v) != TCL_OK) {
        return TCL_ERROR;
    }
    double *x = Elements(v);
    return InBlocks(interp, Tensor_NElements(v->tensor->get()), [&](int begin, int end) {
        for (int i = begin; i < end; i++) {
            x[i] = -x[i];
        }
    });
}

[[gnu::noinline]] int EvalPower(Tcl_Interp *interp, const TensorFactor *factor, TensorValue *v)
{
    TensorValue w;
    if (EvalTensorFactor(interp, factor->operand.get(), v) != TCL_OK ||
        EvalTensorFactor(interp, factor->exponent.get(), &w) != TCL_OK) {
        return TCL_ERROR;
    }
    return OperateOnTensorValue(interp, v, &w, kOpPower);
}

[[gnu::noinline]] int EvalCall(Tcl_Interp *interp, const TensorFactor *factor, TensorValue *v)
{
    if (IsMinMax(factor->func)) {
        TensorValue w;
        if (EvalTensorExpr(interp, factor->args[0].get(), v) != TCL_OK ||
            EvalTensorExpr(interp, factor->args[1].get(), &w) != TCL_OK) {
            return TCL_ERROR;
        }
        return OperateOnTensorValue(interp, v, &w, *factor->func == "min" ? kOpMin : kOpMax);
    }
    // The name is looked up first, as the shape check does.
    Tensor_ApplyFuncProc *proc;
    bool pure;
    int vector;
    if (FindExprFunction(interp, factor->func, &proc, &pure, &vector) != TCL_OK ||
        EvalTensorExpr(interp, factor->args[0].get(), v) != TCL_OK) {
        return TCL_ERROR;
    }
    return ApplyToValue(interp, proc, pure, vector, v);
}

[[gnu::noinline]] int EvalSection(Tcl_Interp *interp, const TensorFactor *factor,
                                  TensorValue *v)
{
    return EvalTensorSection(interp, factor->section.get(), v);
}

} // namespace

int EvalTensorFactor(Tcl_Interp *interp, const TensorFactor *factor, TensorValue *v)
{
    if (CheckInterrupt(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (factor->kind) {
    case TENSOR_FACTOR_NUMBER:
        SetScalar(v, factor->number);
        return TCL_OK;
    case TENSOR_FACTOR_NEGATION:
        return EvalNegation(interp, factor, v);
    case TENSOR_FACTOR_EXPR:
        return EvalTensorExpr(interp, factor->expr.get(), v);
    case TENSOR_FACTOR_POWER:
        return EvalPower(interp, factor, v);
    case TENSOR_FACTOR_CALL:
        return EvalCall(interp, factor, v);
    default:
        return EvalSection(interp, factor, v);
    }
}

/*
 * EvalTensorTerm --
 *
 *	Evaluates a chain of factors left to right into v, each further
 *	factor's value released once applied. A scalar on either side works
 *	elementwise; two tensors form a product over their names.
 */
namespace {

// The factors after the first of a term (out of line, as above).
[[gnu::noinline]] int EvalMoreFactors(Tcl_Interp *interp, const TensorTerm *term,
                                      TensorValue *v)
{
    TensorValue w;
    for (const TensorTerm *link = term->next.get(); link != nullptr; link = link->next.get()) {
        if (EvalTensorFactor(interp, &link->factor, &w) != TCL_OK) {
            return TCL_ERROR;
        }
        int op = term->op;
        const bool elementwise = op == kOpElemMul || op == kOpElemDiv;
        if (elementwise) {
            op = op == kOpElemMul ? '*' : '/';
        }
        if (elementwise || v->isScalar || w.isScalar) {
            if (OperateOnTensorValue(interp, v, &w, op) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (TensorProduct(interp, v, &w, op) != TCL_OK) {
            return TCL_ERROR;
        }
        FreeTensorValue(&w);
        term = link;
    }
    return TCL_OK;
}

} // namespace

int EvalTensorTerm(Tcl_Interp *interp, const TensorTerm *term, TensorValue *v)
{
    if (EvalTensorFactor(interp, &term->factor, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return term->next ? EvalMoreFactors(interp, term, v) : TCL_OK;
}

/*
 * EvalTensorExpr --
 *
 *	Evaluates a chain of terms left to right into v, each further term's
 *	value released once applied.
 */
namespace {

// The terms after the first of an expression (out of line, as above).
[[gnu::noinline]] int EvalMoreTerms(Tcl_Interp *interp, const TensorExpr *expr, TensorValue *v)
{
    TensorValue w;
    for (const TensorExpr *link = expr->next.get(); link != nullptr; link = link->next.get()) {
        if (EvalTensorTerm(interp, &link->term, &w) != TCL_OK) {
            return TCL_ERROR;
        }
        if (OperateOnTensorValue(interp, v, &w, expr->op) != TCL_OK) {
            return TCL_ERROR;
        }
        FreeTensorValue(&w);
        expr = link;
    }
    return TCL_OK;
}

} // namespace

int EvalTensorExpr(Tcl_Interp *interp, const TensorExpr *expr, TensorValue *v)
{
    if (EvalTensorTerm(interp, &expr->term, v) != TCL_OK) {
        return TCL_ERROR;
    }
    return expr->next ? EvalMoreTerms(interp, expr, v) : TCL_OK;
}

/*
 * SumOverNames --
 *
 *	Sums v over the names the target does not carry: each element of the
 *	result (the value's other names, in its order) takes its terms in
 *	row-major order of the summed names' values, added to 0 one by one.
 */
int SumOverNames(Tcl_Interp *interp, const TensorSection *target, TensorValue *v)
{
    const Tensor *t = v->tensor->get();
    int dims[TENSOR_MAX_ORDER];
    IndexName names[TENSOR_MAX_ORDER];
    const int order = SummedShape(target, t->order, t->dims, v->indexNames, dims, names);
    if (order == t->order) {
        return TCL_OK;
    }
    std::unique_ptr<TempTensor> result;
    if (NewValueTensor(interp, order, dims, &result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->get()->data);
    const double *x = Elements(v);
    if (r != nullptr && x != nullptr) {
        ptrdiff_t vStrides[TENSOR_MAX_ORDER], rAll[TENSOR_MAX_ORDER], rStrides[TENSOR_MAX_ORDER];
        RowMajorStrides(t, vStrides);
        RowMajorStrides(result->get(), rAll);
        for (int k = 0, j = 0; k < t->order; k++) {
            rStrides[k] = j < order && names[j] == v->indexNames[k] ? rAll[j++] : 0;
        }
        const int last = t->order - 1;
        const ptrdiff_t *streams[2] = {vStrides, rStrides};
        StridedWalk<2> outer(last, t->dims, streams);
        const int n = t->dims[last];
        const ptrdiff_t sv = vStrides[last], sr = rStrides[last];
        InterruptPoll poll(interp, kExprPollUnits);
        do {
            const double *xr = x + outer.offset(0);
            double *rr = r + outer.offset(1);
            for (int i = 0; i < n; i++) {
                rr[i * sr] += xr[i * sv];
            }
            if (poll.Tick(n + 1) != TCL_OK) {
                return TCL_ERROR;
            }
        } while (outer.Next());
    }
    ReplaceTensor(v, std::move(result), names);
    return TCL_OK;
}

/*
 * EvalStatementValue --
 *
 *	The value of a statement's expression, as EvalTensorExpr gives it and
 *	its store then sums it. A single a .* b or a ./ b whose names the
 *	target partly leaves out (a batched product such as C(b,i,k) =
 *	A(b,i,j) .* B(b,j,k)) goes straight to the summed value without the
 *	product over every name: each result element adds the same terms in
 *	the same order, so the bits are those of the long way.
 */
int EvalStatementValue(Tcl_Interp *interp, const TensorStatement *st, TensorValue *v)
{
    const TensorFactor *fa, *fb;
    int op;
    if (!FusedFactors(st, &fa, &fb, &op)) {
        return EvalTensorExpr(interp, st->expr.get(), v);
    }
    if (CheckInterrupt(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    TensorValue w;
    if (EvalTensorFactor(interp, fa, v) != TCL_OK || EvalTensorFactor(interp, fb, &w) != TCL_OK) {
        return TCL_ERROR;
    }
    const int arith = op == kOpElemMul ? '*' : '/';
    if (v->isScalar || w.isScalar) {
        return OperateOnTensorValue(interp, v, &w, arith);
    }
    const Tensor *tv = v->tensor->get();
    const Tensor *tw = w.tensor->get();
    BroadcastNames names;
    if (PlanBroadcast(interp, tv->order, tv->dims, v->indexNames, tw->order, tw->dims,
                      w.indexNames, &names) != TCL_OK) {
        return TCL_ERROR;
    }
    bool kept[TENSOR_MAX_ORDER];
    if (!SummedInProduct(st->target.get(), names, kept)) {
        return OperateOnTensorValue(interp, v, &w, arith);
    }
    int order = 0;
    int dims[TENSOR_MAX_ORDER];
    IndexName resultNames[TENSOR_MAX_ORDER];
    int resultPos[TENSOR_MAX_ORDER];
    for (int c = 0; c < names.order; c++) {
        resultPos[c] = kept[c] ? order : -1;
        if (kept[c]) {
            dims[order] = names.dims[c];
            resultNames[order] = names.names[c];
            order++;
        }
    }
    std::unique_ptr<TempTensor> result;
    if (NewValueTensor(interp, order, dims, &result) != TCL_OK) {
        return TCL_ERROR;
    }
    double *r = static_cast<double *>(result->get()->data);
    if (r != nullptr && tv->data != nullptr && tw->data != nullptr) {
        ptrdiff_t vStrides[TENSOR_MAX_ORDER], wStrides[TENSOR_MAX_ORDER], rStrides[TENSOR_MAX_ORDER];
        RowMajorStrides(tv, vStrides);
        RowMajorStrides(tw, wStrides);
        RowMajorStrides(result->get(), rStrides);
        ProductPlan plan;
        plan.nNames = names.order;
        for (int c = 0; c < names.order; c++) {
            plan.extent[c] = names.dims[c];
            plan.vStride[c] = names.aPos[c] >= 0 ? vStrides[names.aPos[c]] : 0;
            plan.wStride[c] = names.bPos[c] >= 0 ? wStrides[names.bPos[c]] : 0;
            plan.rStride[c] = resultPos[c] >= 0 ? rStrides[resultPos[c]] : 0;
        }
        InterruptPoll poll(interp, kExprPollUnits);
        const bool done = op == kOpElemMul
                              ? ProductKernel<Multiply>(plan, Elements(v), Elements(&w), r, poll)
                              : ProductKernel<Divide>(plan, Elements(v), Elements(&w), r, poll);
        if (!done) {
            return TCL_ERROR;
        }
    }
    ReplaceTensor(v, std::move(result), resultNames);
    return TCL_OK;
}
