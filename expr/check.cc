// check.cc --
//
//	The shapes of a statement before it is evaluated: the same walk as the
//	evaluator (eval.cc) and the store (exprcmd.cc), in the same order and
//	with the same messages, that follows only orders, extents and names.
//	A statement whose shapes do not fit fails at once, however much its
//	evaluation would compute before it came to the fault. Evaluation runs
//	its own checks as before; this one only brings their failure forward,
//	so the two must stay in step.

#include "exprInt.h"

#include <climits>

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
int CheckStorage(Tcl_Interp *interp, int order, const int dims[])
{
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
        int p = -1, q = -1;
        for (int i = 0; i < v->order && p < 0; i++) {
            for (int j = i + 1; j < v->order; j++) {
                if (v->names[i] == v->names[j]) {
                    p = i;
                    q = j;
                    break;
                }
            }
        }
        if (p < 0) {
            return TCL_OK;
        }
        if (v->dims[p] != v->dims[q]) {
            return RaiseError(interp, ErrCode("SHAPE"), "Contraction dimensions don't match");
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

// EvalTensorSection.
int CheckSection(Tcl_Interp *interp, const TensorSection *s, Shape *v)
{
    Tensor *t = Tensor_Lookup(interp, s->name->c_str());
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", *s->name),
                          "Tensor \"", *s->name, "\" does not exist");
    }
    if (t->order != s->nIndices) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Order of tensor \"", *s->name, "\" (= ", t->order,
                          "doesn't match number of indices (= ", s->nIndices, ")");
    }
    Selection sel;
    int bad, largest;
    if (!sel.Resolve(*s, t->dims, &bad, &largest)) {
        return RaiseError(interp, ErrCode("SHAPE"), "Index out of range (max = ", largest,
                          ", max allowed =", t->dims[bad] - 1, ")");
    }
    *v = Shape();
    v->order = t->order;
    for (int k = 0; k < t->order; k++) {
        int64_t count = IndexSetCount(sel.sets[k]);
        v->dims[k] = count > INT_MAX ? INT_MAX : static_cast<int>(count);
        v->names[k] = s->indices[k].name;
    }
    // A borrowed whole (BorrowWhole) has distinct names and no copy.
    bool distinct = true;
    for (int k = 0; k < t->order && distinct; k++) {
        for (int j = 0; j < k; j++) {
            distinct = distinct && s->indices[j].name != s->indices[k].name;
        }
    }
    if (t->type == TENSOR_DOUBLE && t->order > 0 && distinct && sel.Whole(t->order, t->dims)) {
        return TCL_OK;
    }
    if (CheckStorage(interp, v->order, v->dims) != TCL_OK ||
        CheckContractions(interp, v) != TCL_OK) {
        return TCL_ERROR;
    }
    v->isScalar = v->order == 0;
    return TCL_OK;
}

int FindName(const Shape *v, IndexName name)
{
    for (int k = 0; k < v->order; k++) {
        if (v->names[k] == name) {
            return k;
        }
    }
    return -1;
}

// TensorProduct.
int CheckProduct(Tcl_Interp *interp, Shape *v, const Shape *w)
{
    IndexName names[TENSOR_MAX_ORDER];
    int extent[TENSOR_MAX_ORDER];
    int wPos[TENSOR_MAX_ORDER];
    int n = 0;
    for (int k = 0; k < v->order; k++) {
        names[n] = v->names[k];
        extent[n] = v->dims[k];
        wPos[n] = FindName(w, names[n]);
        n++;
    }
    for (int k = 0; k < w->order; k++) {
        if (FindName(v, w->names[k]) >= 0) {
            continue;
        }
        if (n == TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("EXPR"), "Too many index names in term");
        }
        names[n] = w->names[k];
        extent[n] = w->dims[k];
        wPos[n] = k;
        n++;
    }
    Shape result;
    for (int c = 0; c < n; c++) {
        bool summed = c < v->order && wPos[c] >= 0;
        if (summed && w->dims[wPos[c]] != extent[c]) {
            return RaiseError(interp, ErrCode("SHAPE"), "Dimension mismatch");
        }
        if (!summed) {
            result.dims[result.order] = extent[c];
            result.names[result.order] = names[c];
            result.order++;
        }
    }
    if (CheckStorage(interp, result.order, result.dims) != TCL_OK) {
        return TCL_ERROR;
    }
    *v = result;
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
    if (a->order != b->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "Tensor orders don't match");
    }
    for (int k = 0; k < a->order; k++) {
        int m = FindName(b, a->names[k]);
        if (m < 0) {
            return RaiseError(interp, ErrCode("EXPR"),
                              "Index \"", *a->names[k], "\" has no match.");
        }
        if (b->dims[m] != a->dims[k]) {
            return RaiseError(interp, ErrCode("SHAPE"),
                              "Dimension mismatch for index \"", *a->names[k], "\"");
        }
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
    const TensorSection *target = st->target.get();
    Tensor *t = Tensor_Lookup(interp, target->name->c_str());
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", *target->name),
                          "Tensor \"", *target->name, "\" does not exist");
    }
    const int n = target->nIndices;
    if (n != t->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "Number of indices (=", n,
                          ") does not match tensor order (=", t->order, ")");
    }
    Selection selection;
    int bad, largest;
    if (!selection.Resolve(*target, t->dims, &bad, &largest)) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Index ", bad + 1, " has an out-of-range index");
    }
    if (v->isScalar) {
        return TCL_OK;
    }
    if (n != v->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "Tensors are different order");
    }
    for (int k = 0; k < n; k++) {
        int m = FindName(v, target->indices[k].name);
        if (m < 0) {
            return RaiseError(interp, ErrCode("EXPR"), "Unmatched tensor index name!!!");
        }
        if (IndexSetCount(selection.sets[k]) != v->dims[m]) {
            return RaiseError(interp, ErrCode("SHAPE"), "Range extents don't match");
        }
    }
    for (int k = 1; k < n; k++) {
        for (int j = 0; j < k; j++) {
            if (target->indices[j].name == target->indices[k].name) {
                return RaiseError(interp, ErrCode("EXPR"), "Duplicate index name \"",
                                  *target->indices[k].name, "\"");
            }
        }
    }
    return TCL_OK;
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
