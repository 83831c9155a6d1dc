// check.cc --
//
//	The shapes of a statement before it is evaluated: the same walk as the
//	evaluator (eval.cc) and the store (exprcmd.cc), in the same order,
//	that follows only orders, extents and names through the rules both
//	share (shape.cc). A statement whose shapes do not fit fails at once,
//	however much its evaluation would compute before it came to the fault.
//	Evaluation runs its own checks as before; this one only brings their
//	failure forward.

#include "exprInt.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// What a value would be: a scalar, or a double tensor of this shape with
// one distinct name per index.
struct Shape {
    bool isScalar = false;
    int order = 0;
    int dims[TENSOR_MAX_ORDER] = {};
    IndexName names[TENSOR_MAX_ORDER] = {};
};

int CheckExpr(Tcl_Interp *interp, const TensorExpr *expr, Shape *v);

// The allocation checks of a value tensor of this shape (NewValueTensor).
// A shape of positive extents whose doubles fit the allocator's limit with
// room to spare passes them all, which the common case shows at once.
int CheckStorage(Tcl_Interp *interp, int order, const int dims[])
{
    int64_t count = 1;
    for (int k = 0; k < order && count > 0; k++) {
        count = dims[k] > 0 && count <= (int64_t(1) << 26) ? count * dims[k] : 0;
    }
    if (count > 0 && count <= (int64_t(1) << 26)) {
        return TCL_OK;
    }
    Tensor record{};
    record.type = TENSOR_DOUBLE;
    record.order = order;
    for (int k = 0; k < order; k++) {
        record.dims[k] = dims[k];
    }
    int64_t bytes;
    return CheckTensorStorage(interp, &record, &bytes);
}

// ContractRepeatedNames.
int CheckContractions(Tcl_Interp *interp, Shape *v)
{
    for (;;) {
        int p, q;
        if (FindContraction(interp, v->order, v->dims, v->names, &p, &q) != TCL_OK) {
            return TCL_ERROR;
        }
        if (p < 0) {
            return TCL_OK;
        }
        Shape reduced;
        for (int k = 0; k < v->order; k++) {
            if (k != p && k != q) {
                reduced.dims[reduced.order] = v->dims[k];
                reduced.names[reduced.order] = v->names[k];
                reduced.order++;
            }
        }
        if (CheckStorage(interp, reduced.order, reduced.dims) != TCL_OK) {
            return TCL_ERROR;
        }
        *v = reduced;
    }
}

// The tensor of a section written without "=" anywhere, found and of the
// section's order, with no empty extent: the selection ResolveOperand would
// make is then all of it. NULL for ResolveOperand to decide.
Tensor *WholeOperand(Tcl_Interp *interp, const TensorSection *s)
{
    for (const SectionIndex &index : s->indices) {
        if (!index.set.ranges.empty()) {
            return nullptr;
        }
    }
    Tensor *t = SectionTensor(interp, s);
    if (t == nullptr || t->order != s->nIndices) {
        return nullptr;
    }
    for (int k = 0; k < t->order; k++) {
        if (t->dims[k] <= 0) {
            return nullptr;
        }
    }
    return t;
}

// EvalTensorSection.
int CheckSection(Tcl_Interp *interp, const TensorSection *s, Shape *v)
{
    Tensor *t = WholeOperand(interp, s);
    bool whole = t != nullptr;
    Selection sel;
    if (!whole && ResolveOperand(interp, s, &t, &sel) != TCL_OK) {
        return TCL_ERROR;
    }
    v->isScalar = false;
    v->order = t->order;
    if (whole) {
        for (int k = 0; k < t->order; k++) {
            v->dims[k] = t->dims[k];
        }
    } else {
        SelectionDims(t->order, sel, v->dims);
        whole = sel.Whole(t->order, t->dims);
    }
    for (int k = 0; k < t->order; k++) {
        v->names[k] = s->indices[k].name;
    }
    // A borrowed whole (BorrowWhole) has distinct names and no copy.
    if (t->type == TENSOR_DOUBLE && t->order > 0 && whole && DistinctNames(s)) {
        return TCL_OK;
    }
    if (CheckStorage(interp, v->order, v->dims) != TCL_OK ||
        CheckContractions(interp, v) != TCL_OK) {
        return TCL_ERROR;
    }
    v->isScalar = v->order == 0;
    return TCL_OK;
}

// TensorProduct.
int CheckProduct(Tcl_Interp *interp, Shape *v, const Shape *w)
{
    ProductNames plan;
    if (PlanProductNames(interp, v->order, v->dims, v->names, w->order, w->dims, w->names,
                         &plan) != TCL_OK ||
        CheckStorage(interp, plan.order, plan.dims) != TCL_OK) {
        return TCL_ERROR;
    }
    v->isScalar = false;
    v->order = plan.order;
    for (int k = 0; k < plan.order; k++) {
        v->dims[k] = plan.dims[k];
        v->names[k] = plan.resultNames[k];
    }
    return TCL_OK;
}

// OperateOnTensorValue and CombineTensors.
int CheckOperate(Tcl_Interp *interp, Shape *a, const Shape *b)
{
    if (b->isScalar) {
        return TCL_OK;
    }
    if (a->isScalar) {
        *a = *b;
        return TCL_OK;
    }
    BroadcastNames plan;
    if (PlanBroadcast(interp, a->order, a->dims, a->names, b->order, b->dims, b->names,
                      &plan) != TCL_OK) {
        return TCL_ERROR;
    }
    if (plan.order > a->order) {
        if (CheckStorage(interp, plan.order, plan.dims) != TCL_OK) {
            return TCL_ERROR;
        }
        a->order = plan.order;
        std::copy(plan.dims, plan.dims + plan.order, a->dims);
        std::copy(plan.names, plan.names + plan.order, a->names);
    }
    return TCL_OK;
}

// EvalTensorFactor.
int CheckFactor(Tcl_Interp *interp, const TensorFactor *factor, Shape *v)
{
    switch (factor->kind) {
    case TENSOR_FACTOR_NUMBER:
        *v = Shape();
        v->isScalar = true;
        return TCL_OK;
    case TENSOR_FACTOR_NEGATION:
        return CheckFactor(interp, factor->operand.get(), v);
    case TENSOR_FACTOR_EXPR:
        return CheckExpr(interp, factor->expr.get(), v);
    case TENSOR_FACTOR_POWER: {
        Shape w;
        if (CheckFactor(interp, factor->operand.get(), v) != TCL_OK ||
            CheckFactor(interp, factor->exponent.get(), &w) != TCL_OK) {
            return TCL_ERROR;
        }
        return CheckOperate(interp, v, &w);
    }
    case TENSOR_FACTOR_CALL: {
        if (IsMinMax(factor->func)) {
            Shape w;
            if (CheckExpr(interp, factor->args[0].get(), v) != TCL_OK ||
                CheckExpr(interp, factor->args[1].get(), &w) != TCL_OK) {
                return TCL_ERROR;
            }
            return CheckOperate(interp, v, &w);
        }
        Tensor_ApplyFuncProc *proc;
        bool pure;
        int vector;
        if (FindExprFunction(interp, factor->func, &proc, &pure, &vector) != TCL_OK) {
            return TCL_ERROR;
        }
        return CheckExpr(interp, factor->args[0].get(), v);
    }
    default:
        return CheckSection(interp, factor->section.get(), v);
    }
}

// EvalTensorTerm.
int CheckTerm(Tcl_Interp *interp, const TensorTerm *term, Shape *v)
{
    if (CheckFactor(interp, &term->factor, v) != TCL_OK) {
        return TCL_ERROR;
    }
    Shape w;
    for (const TensorTerm *link = term->next.get(); link != nullptr; link = link->next.get()) {
        if (CheckFactor(interp, &link->factor, &w) != TCL_OK) {
            return TCL_ERROR;
        }
        const bool elementwise = term->op == kOpElemMul || term->op == kOpElemDiv;
        int code = elementwise || v->isScalar || w.isScalar ? CheckOperate(interp, v, &w)
                                                            : CheckProduct(interp, v, &w);
        if (code != TCL_OK) {
            return TCL_ERROR;
        }
        term = link;
    }
    return TCL_OK;
}

// EvalTensorExpr.
int CheckExpr(Tcl_Interp *interp, const TensorExpr *expr, Shape *v)
{
    if (CheckTerm(interp, &expr->term, v) != TCL_OK) {
        return TCL_ERROR;
    }
    Shape w;
    for (const TensorExpr *link = expr->next.get(); link != nullptr; link = link->next.get()) {
        if (CheckTerm(interp, &link->term, &w) != TCL_OK ||
            CheckOperate(interp, v, &w) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// EvalStatementValue.
int CheckStatementValue(Tcl_Interp *interp, const TensorStatement *st, Shape *v)
{
    const TensorFactor *fa, *fb;
    int op;
    if (!FusedFactors(st, &fa, &fb, &op)) {
        return CheckExpr(interp, st->expr.get(), v);
    }
    Shape w;
    if (CheckFactor(interp, fa, v) != TCL_OK || CheckFactor(interp, fb, &w) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v->isScalar || w.isScalar) {
        return CheckOperate(interp, v, &w);
    }
    BroadcastNames plan;
    if (PlanBroadcast(interp, v->order, v->dims, v->names, w.order, w.dims, w.names, &plan) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    bool kept[TENSOR_MAX_ORDER];
    if (!SummedInProduct(st->target.get(), plan, kept)) {
        return CheckOperate(interp, v, &w);
    }
    Shape summed;
    for (int c = 0; c < plan.order; c++) {
        if (kept[c]) {
            summed.dims[summed.order] = plan.dims[c];
            summed.names[summed.order] = plan.names[c];
            summed.order++;
        }
    }
    if (CheckStorage(interp, summed.order, summed.dims) != TCL_OK) {
        return TCL_ERROR;
    }
    *v = summed;
    return TCL_OK;
}

// The value summed over the names the target leaves out (SumOverNames).
int CheckSummed(Tcl_Interp *interp, const TensorSection *target, const Shape *v)
{
    int dims[TENSOR_MAX_ORDER];
    IndexName names[TENSOR_MAX_ORDER];
    const int order = SummedShape(target, v->order, v->dims, v->names, dims, names);
    return order == v->order ? TCL_OK : CheckStorage(interp, order, dims);
}

// StoreStatement, up to the store, with CreateTarget.
int CheckStore(Tcl_Interp *interp, const TensorStatement *st, const Shape *v)
{
    const TensorSection *target = st->target.get();
    int dims[TENSOR_MAX_ORDER];
    if (CreatesTarget(interp, st) &&
        NewTargetExtents(target, v->isScalar, v->order, v->dims, v->names, dims)) {
        if (!v->isScalar && CheckSummed(interp, target, v) != TCL_OK) {
            return TCL_ERROR;
        }
        return CheckStorage(interp, target->nIndices, dims);
    }
    Tensor *t;
    Selection selection;
    if (ResolveTarget(interp, target, &t, &selection) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v->isScalar) {
        return TCL_OK;
    }
    int vPos[TENSOR_MAX_ORDER];
    if (MatchStoreNames(interp, target, &selection, v->order, v->dims, v->names, vPos) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    return CheckSummed(interp, target, v);
}

} // namespace

// What the check reads of a section: the tensor its name finds, with the
// order, type and extents it had.
struct SeenSection {
    const TensorSection *section;
    const Tensor *tensor;
    int order;
    int type;
    int dims[TENSOR_MAX_ORDER];
};

// The check reads nothing else of the interpreter: while the registry's
// generation stands, each name (found first where it is looked up, see
// SectionTensor) finds the same tensor, so the same shapes of every
// section of the statement give the same failure.
struct CheckFailure {
    Tcl_Interp *interp = nullptr;
    Tcl_Namespace *ns = nullptr;
    uint64_t generation = 0;
    std::vector<SeenSection> sections;
    Tcl_Obj *message = nullptr;
    Tcl_Obj *code = nullptr;

    CheckFailure() = default;
    CheckFailure(const CheckFailure &) = delete;
    CheckFailure &operator=(const CheckFailure &) = delete;
    ~CheckFailure()
    {
        if (message != nullptr) {
            Tcl_DecrRefCount(message);
        }
        if (code != nullptr) {
            Tcl_DecrRefCount(code);
        }
    }
};

void CheckFailureDeleter::operator()(CheckFailure *failure) const
{
    delete failure;
}

namespace {

// Failures of statements with more sections than this are not kept.
constexpr size_t kMaxKeptSections = 4096;

void CollectSections(const TensorExpr *expr, std::vector<SeenSection> &out);

void CollectFactor(const TensorFactor *f, std::vector<SeenSection> &out)
{
    switch (f->kind) {
    case TENSOR_FACTOR_SECTION:
        out.push_back(SeenSection{f->section.get(), nullptr, 0, 0, {}});
        break;
    case TENSOR_FACTOR_NEGATION:
        CollectFactor(f->operand.get(), out);
        break;
    case TENSOR_FACTOR_EXPR:
        CollectSections(f->expr.get(), out);
        break;
    case TENSOR_FACTOR_POWER:
        CollectFactor(f->operand.get(), out);
        CollectFactor(f->exponent.get(), out);
        break;
    case TENSOR_FACTOR_CALL:
        for (const auto &arg : f->args) {
            CollectSections(arg.get(), out);
        }
        break;
    default:
        break;
    }
}

void CollectSections(const TensorExpr *expr, std::vector<SeenSection> &out)
{
    for (const TensorExpr *e = expr; e != nullptr && out.size() <= kMaxKeptSections;
         e = e->next.get()) {
        for (const TensorTerm *t = &e->term; t != nullptr && out.size() <= kMaxKeptSections;
             t = t->next.get()) {
            CollectFactor(&t->factor, out);
        }
    }
}

// Keeps the failure just raised, when it is the check's own (not an
// interruption) and every section's name found its tensor first.
void KeepFailure(Tcl_Interp *interp, const TensorStatement *st)
{
    st->failure.reset();
    std::unique_ptr<CheckFailure, CheckFailureDeleter> failure;
    try {
        failure.reset(new CheckFailure);
        failure->sections.push_back(SeenSection{st->target.get(), nullptr, 0, 0, {}});
        CollectSections(st->expr.get(), failure->sections);
    } catch (const std::bad_alloc &) {
        // Not kept: the check's own message stays.
        return;
    }
    // Reading the options starts the error's -errorinfo; the saved state
    // takes that back, so Tcl's own trace of the error stays as it would be.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_RestoreInterpState(interp, state);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    Tcl_Obj *first = nullptr;
    bool own = Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr &&
               Tcl_ListObjIndex(nullptr, code, 0, &first) == TCL_OK && first != nullptr &&
               strcmp(Tcl_GetString(first), "TENSOR") == 0;
    // An unknown function may become known without any tensor changing
    // (Tensor_AddApplyFunc), so that failure is never kept.
    Tcl_Obj *cls = nullptr;
    own = own && Tcl_ListObjIndex(nullptr, code, 1, &cls) == TCL_OK && cls != nullptr &&
          strcmp(Tcl_GetString(cls), "LOOKUP") != 0;
    Tcl_DecrRefCount(key);
    if (!own) {
        Tcl_DecrRefCount(options);
        return;
    }
    failure->interp = interp;
    failure->ns = Tcl_GetCurrentNamespace(interp);
    failure->generation = TensorRegistryGeneration();
    bool kept = failure->sections.size() <= kMaxKeptSections;
    for (SeenSection &seen : failure->sections) {
        if (!kept) {
            break;
        }
        const Tensor *t = SectionTensor(interp, seen.section);
        const NameCache &c = seen.section->cache;
        kept = t != nullptr && c.tensor == t && c.interp == interp && c.ns == failure->ns &&
               c.generation == failure->generation;
        if (kept) {
            seen.tensor = t;
            seen.order = t->order;
            seen.type = t->type;
            std::copy(t->dims, t->dims + t->order, seen.dims);
        }
    }
    if (kept) {
        failure->message = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(failure->message);
        failure->code = code;
        Tcl_IncrRefCount(failure->code);
        st->failure = std::move(failure);
    }
    Tcl_DecrRefCount(options);
}

// True when the statement's kept failure holds for the tensors of the
// moment.
bool FailureHolds(Tcl_Interp *interp, const CheckFailure *f)
{
    if (f->interp != interp || f->generation != TensorRegistryGeneration() ||
        f->ns != Tcl_GetCurrentNamespace(interp)) {
        return false;
    }
    for (const SeenSection &seen : f->sections) {
        const Tensor *t = seen.tensor;
        if (t->order != seen.order || t->type != seen.type ||
            !std::equal(seen.dims, seen.dims + seen.order, t->dims)) {
            return false;
        }
    }
    return true;
}

} // namespace

int CheckStatementShapes(Tcl_Interp *interp, const TensorStatement *st)
{
    const CheckFailure *failure = st->failure.get();
    if (failure != nullptr && FailureHolds(interp, failure)) {
        if (!TakeInterrupt(interp)) {
            Tcl_SetObjResult(interp, failure->message);
            Tcl_SetObjErrorCode(interp, failure->code);
        }
        return TCL_ERROR;
    }
    Shape value;
    if (CheckStatementValue(interp, st, &value) != TCL_OK ||
        CheckStore(interp, st, &value) != TCL_OK) {
        KeepFailure(interp, st);
        return TCL_ERROR;
    }
    return TCL_OK;
}
