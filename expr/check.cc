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
    }
    int bPos[TENSOR_MAX_ORDER];
    return MatchOperandNames(interp, a->order, a->dims, a->names, b->order, b->dims, b->names,
                             bPos);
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
        int code = v->isScalar || w.isScalar ? CheckOperate(interp, v, &w)
                                             : CheckProduct(interp, v, &w);
        if (code != TCL_OK) {
            return TCL_ERROR;
        }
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

// StoreStatement, up to the store.
int CheckStore(Tcl_Interp *interp, const TensorStatement *st, const Shape *v)
{
    Tensor *t;
    Selection selection;
    if (ResolveTarget(interp, st->target.get(), &t, &selection) != TCL_OK) {
        return TCL_ERROR;
    }
    if (v->isScalar) {
        return TCL_OK;
    }
    int vPos[TENSOR_MAX_ORDER];
    return MatchStoreNames(interp, st->target.get(), selection, v->order, v->dims, v->names,
                           vPos);
}

} // namespace

int CheckStatementShapes(Tcl_Interp *interp, const TensorStatement *st)
{
    Shape value;
    if (CheckExpr(interp, st->expr.get(), &value) != TCL_OK ||
        CheckStore(interp, st, &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}
