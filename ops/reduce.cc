// reduce.cc --
//
//	Reductions of a tensor over a set of its indices: sums, products,
//	extremes and their positions, means and spreads, truth tests and
//	counts. Each result element visits its elements one at a time in
//	row-major order of the reduced indices, into a double accumulator, so
//	that a sum is the same bits on every machine and for every split of the
//	work. The loops are kernels (kernels/reduce.cc), compiled for each
//	instruction-set level.

#include "numops.h"
#include "opsInt.h"

#include "../core/storage.h"
#include "../core/parallel.h"
#include "../kernels/kernels.h"
#include "../kernels/reduce.h"

const char *const reduceFnNames[REDUCE_NFNS + 1] = {
    "sum", "prod", "min", "max", "mean", "var", "std",
    "argmin", "argmax", "all", "any", "count", nullptr,
};

namespace {

void MakeLayout(const Tensor *t, const bool listed[], ReduceLayout *l)
{
    ptrdiff_t stride[TENSOR_MAX_ORDER];
    ptrdiff_t s = 1;
    for (int i = t->order - 1; i >= 0; i--) {
        stride[i] = s;
        s *= t->dims[i];
    }
    int lastKind = -1;
    for (int i = 0; i < t->order; i++) {
        const ptrdiff_t ext = t->dims[i];
        if (listed[i]) {
            l->count *= ext;
        }
        if (ext == 1) {
            continue;
        }
        const int kind = listed[i] ? 1 : 0;
        int &n = kind ? l->nRed : l->nKept;
        ReduceLoop *loops = kind ? l->red : l->kept;
        if (lastKind == kind) {
            loops[n - 1].ext *= ext;
            loops[n - 1].stride = stride[i];
        } else {
            loops[n++] = {ext, stride[i]};
        }
        lastKind = kind;
    }
    if (lastKind == 0) {
        l->k = l->kept[--l->nKept].ext;
    }
    if (l->nRed == 0) {
        l->red[l->nRed++] = {1, 0};
    }
    for (int i = 0; i < l->nKept; i++) {
        l->nBlocks *= l->kept[i].ext;
    }
}

// Runs one reduction fn over the whole result (REDUCE_MEAN, or REDUCE_VAR
// and REDUCE_STD with the means in aux): in slabs of about 2^22 element
// reads, polling for cancellation between them, each slab split over the
// workers by result elements.
int RunReduction(Tcl_Interp *interp, int fn, const Tensor *t, const ReduceLayout &layout,
                 double *r, const double *aux)
{
    ReduceLayout l = layout;
    const bool rows = l.k > 1;
    if (rows && ParallelThreads() > 1 && l.count * l.k * l.nBlocks >= (int64_t(1) << 20)) {
        // Too few tasks to share out: narrower ones, whose rows are still
        // read in pieces of 1 kB. Each result element is reduced on its own,
        // so the width changes no bits.
        while (l.chunk > 128 && l.nBlocks * ((l.k + l.chunk - 1) / l.chunk) <
                                    2 * static_cast<int64_t>(ParallelThreads())) {
            l.chunk /= 2;
        }
    }
    const int64_t nTasks = rows ? l.nBlocks * ((l.k + l.chunk - 1) / l.chunk) : l.nBlocks;
    const int64_t perTask = std::max<int64_t>(1, l.count * (rows ? std::min(l.k, l.chunk) : 1));
    const int64_t slab = std::max<int64_t>(1, (int64_t(1) << 22) / perTask);
    const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 16) / perTask);
    const auto reduce = Kernels().reduce;
    InterruptPoll poll(interp, int64_t(1) << 22);
    for (int64_t s = 0; s < nTasks; s += slab) {
        const int64_t e = std::min(nTasks, s + slab);
        ParallelFor(e - s, grain, [&](int64_t b, int64_t f) {
            reduce(fn, t->type, l, t->data, r, aux, s + b, s + f);
        });
        if (poll.Tick((e - s) * perTask) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// var and std: the mean of each result element first, then the mean of the
// squared deviations from it.
int RunSpread(Tcl_Interp *interp, int fn, const Tensor *t, const ReduceLayout &l, double *r,
              size_t n)
{
    if (RunReduction(interp, REDUCE_MEAN, t, l, r, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    TclBlock<double> mean;
    if (!mean.Alloc(static_cast<int64_t>(n))) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    memcpy(mean.get(), r, n * sizeof(double));
    return RunReduction(interp, fn, t, l, r, mean.get());
}

} // namespace

int ReduceTensor(Tcl_Interp *interp, const Tensor *tensor, int fn, int n,
                 const int indices[], Tensor *result)
{
    bool listed[TENSOR_MAX_ORDER] = {};
    if (CheckIndexList(interp, tensor, n, indices, listed) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *name = reduceFnNames[fn];
    if ((fn == REDUCE_ARGMIN || fn == REDUCE_ARGMAX) && n != 1) {
        return RaiseError(interp, ErrCode("SHAPE"), name, " reduces over exactly one index");
    }
    ReduceLayout layout;
    MakeLayout(tensor, listed, &layout);

    result->type = TENSOR_DOUBLE;
    result->order = 0;
    for (int k = 0; k < tensor->order; k++) {
        if (!listed[k]) {
            result->dims[result->order++] = tensor->dims[k];
        }
    }
    result->data = nullptr;
    if (layout.count == 0) {
        // Nothing to reduce: the reductions with a neutral value give it,
        // the others have no value to give.
        double value;
        switch (fn) {
        case REDUCE_SUM: case REDUCE_COUNT: case REDUCE_ANY: value = 0.0; break;
        case REDUCE_PROD: case REDUCE_ALL: value = 1.0; break;
        default:
            return RaiseError(interp, ErrCode("SHAPE"), "cannot take the ", name,
                              " over an index of extent 0");
        }
        if (AllocTensorStorage(interp, result, false) != TCL_OK) {
            return TCL_ERROR;
        }
        double *r = static_cast<double *>(result->data);
        for (int i = 0, m = Tensor_NElements(result); i < m; i++) {
            r[i] = value;
        }
        return TCL_OK;
    }
    if (AllocTensorStorage(interp, result, false) != TCL_OK) {
        return TCL_ERROR;
    }
    if (result->data == nullptr) {
        return TCL_OK;
    }
    double *r = static_cast<double *>(result->data);
    const size_t nResult = static_cast<size_t>(Tensor_NElements(result));
    const int status = fn == REDUCE_VAR || fn == REDUCE_STD
                           ? RunSpread(interp, fn, tensor, layout, r, nResult)
                           : RunReduction(interp, fn, tensor, layout, r, nullptr);
    if (status != TCL_OK) {
        Tensor_FreeData(result);
    }
    return status;
}
