// exprcmd.cc --
//
//	tensor::expr: statements in index notation stored into registered
//	tensors. All words are tokenized and every statement is parsed before
//	the first one runs; statements then run in order, each evaluated in
//	full before its store, and a failing statement stores nothing.

#include "exprInt.h"
#include "../core/runs.h"
#include "../kernels/elementwise.h"

#include <new>

namespace {

const char *const assignOpList[] = {"=", "+=", "-=", "*=", "/=", nullptr};

// Tokenizes every argument word, then parses the statements.
int ParseStatements(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], ParseTree *tree)
{
    TokenList tokens;
    for (int i = 1; i < objc; i++) {
        Tcl_Size length;
        const char *word = Tcl_GetStringFromObj(objv[i], &length);
        if (TokenizeWord(interp, word, length, tokens) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    const int count = static_cast<int>(tokens.size());
    int p = 0;
    while (p < count) {
        tree->statements.emplace_back(new TensorStatement);
        TensorStatement *st = tree->statements.back().get();
        if (ParseTensorSection(interp, &p, tokens, tree->names, &st->target) != TCL_OK) {
            return TCL_ERROR;
        }
        if (p >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "No assignment operator");
        }
        const char *const *op = assignOpList;
        while (*op != nullptr && tokens[p] != *op) {
            op++;
        }
        if (*op == nullptr) {
            return RaiseError(interp, ErrCode("EXPR"), "Expecting assignment op, didn't get one");
        }
        strcpy(st->op, *op);
        p++;
        if (p >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "No expression follows assignment operator");
        }
        if (ParseTensorExpr(interp, &p, tokens, tree->names, 0, &st->expr) != TCL_OK) {
            return TCL_ERROR;
        }
        PlanFastStatement(st);
        if (p < count) {
            if (tokens[p] != ";") {
                return RaiseError(interp, ErrCode("EXPR"), "Expecting \";\"");
            }
            p++;
        }
    }
    return TCL_OK;
}

// Walks the target's selection and combines each element with the value's
// element at the walk's ordinal offset (always 0 for a scalar, held in a
// one-element array). Every check is done before this is called.
void StoreElements(Tensor *t, const char *op, SelectionWalk &walk, const double *x)
{
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *elem = static_cast<T *>(t->data);
        DispatchStoreOp(op, [&](auto store) {
            using Op = decltype(store);
            do {
                T &e = elem[walk.offset()];
                e = StoreAs<T>(Op::Apply(LoadAs<T>(e), x[walk.ordOffset()]));
            } while (walk.Next());
        });
    });
}

// The same store when every target set is one range: the selection is a
// strided box, walked run by run with the value's elements beside it (each
// target element is visited once, so the order between them is free).
// False when some set has several ranges.
bool StoreRuns(Tensor *t, const char *op, IndexSet *const sets[], const ptrdiff_t strides[],
               const ptrdiff_t ordStrides[], const double *x)
{
    const int n = t->order;
    ptrdiff_t base = 0;
    for (int k = 0; k < n; k++) {
        if (sets[k]->nRanges() != 1) {
            return false;
        }
        base += sets[k]->ranges[0].first * strides[k];
    }
    RunLayout layout;
    StartRunLayout(&layout, 2, base, 0);
    for (int k = 0; k < n; k++) {
        const IndexRange &r = sets[k]->ranges[0];
        AppendRunLoop(&layout, NIndicesInRange(&r), r.step * strides[k],
                      ordStrides != nullptr ? ordStrides[k] : 0);
    }
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *elem = static_cast<T *>(t->data);
        DispatchStoreOp(op, [&](auto store) {
            using Op = decltype(store);
            ForEachRun(layout, [&](ptrdiff_t oe, ptrdiff_t ox, ptrdiff_t len, ptrdiff_t se,
                                   ptrdiff_t sx) {
                T *e = elem + oe;
                const double *xr = x + ox;
                if constexpr (std::is_same_v<T, double>) {
                    // Doubles are stored as they are: the elementwise runs
                    // give the same numbers.
                    if (se == 1 && sx == 1) {
                        if (op[0] == '=') {
                            memcpy(e, xr, static_cast<size_t>(len) * sizeof(double));
                        } else {
                            DispatchArithOp(op[0], [&](auto opTag) {
                                TensorRun<decltype(opTag)::value>(e, 1, xr, 1, len);
                            });
                        }
                        return;
                    }
                }
                if (se == 1 && sx == 1) {
                    for (ptrdiff_t i = 0; i < len; i++) {
                        e[i] = StoreAs<T>(Op::Apply(LoadAs<T>(e[i]), xr[i]));
                    }
                } else {
                    for (ptrdiff_t i = 0; i < len; i++) {
                        e[i * se] = StoreAs<T>(Op::Apply(LoadAs<T>(e[i * se]), xr[i * sx]));
                    }
                }
            });
        });
    });
    return true;
}

/*
 * CreateTarget --
 *
 *	Makes the double tensor a statement's target names, with the extents
 *	dims the value gives its names, once the value is whole: the names the
 *	target leaves out are summed first, so nothing that can fail comes
 *	after the tensor exists.
 *
 * Results:
 *	TCL_OK with the tensor registered, or TCL_ERROR with none made.
 */
int CreateTarget(Tcl_Interp *interp, const TensorStatement *st, const int dims[],
                 TensorValue *value)
{
    const TensorSection *target = st->target.get();
    if (!value->isScalar && SumOverNames(interp, target, value) != TCL_OK) {
        return TCL_ERROR;
    }
    NewTensor made;
    if (!made.Alloc()) {
        return RaiseError(interp, ErrCode("MEMORY"), "Out of storage");
    }
    Tensor *t = made.get();
    t->type = TENSOR_DOUBLE;
    t->order = target->nIndices;
    for (int k = 0; k < t->order; k++) {
        t->dims[k] = dims[k];
    }
    if (Tensor_AllocData(interp, t) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *name = Tcl_NewStringObj(target->name->c_str(), -1);
    Tcl_IncrRefCount(name);
    made.Register(interp, name);
    Tcl_DecrRefCount(name);
    return TCL_OK;
}

// Stores x into the selected elements of t: one number when ordStrides
// is null, else a value read through ordStrides; by runs where the
// selection forms them.
void StoreSelection(Tensor *t, const char *op, int n, IndexSet *const sets[],
                    const ptrdiff_t strides[], const ptrdiff_t ordStrides[], const double *x)
{
    if (t->data != nullptr && StoreRuns(t, op, sets, strides, ordStrides, x)) {
        return;
    }
    SelectionWalk walk(n, sets, strides, ordStrides);
    StoreElements(t, op, walk, x);
}

// Matches a tensor value's names to the target's, summed first over the
// names the target leaves out, and gives for each target index k the
// value's stride along the index that feeds it; *inOrder tells whether
// value index k feeds target index k for every k.
int PlaceValue(Tcl_Interp *interp, const TensorSection *target, const Selection *selection,
               TensorValue *value, ptrdiff_t ordStrides[], bool *inOrder)
{
    const Tensor *v = value->tensor->get();
    int vPos[TENSOR_MAX_ORDER];
    if (MatchStoreNames(interp, target, selection, v->order, v->dims, value->indexNames,
                        vPos) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = target->nIndices;
    if (v->order > n) {
        if (SumOverNames(interp, target, value) != TCL_OK) {
            return TCL_ERROR;
        }
        v = value->tensor->get();
        MatchStoreNames(interp, target, selection, v->order, v->dims, value->indexNames, vPos);
    }
    ptrdiff_t vStrides[TENSOR_MAX_ORDER];
    RowMajorStrides(v, vStrides);
    *inOrder = true;
    for (int k = 0; k < n; k++) {
        *inOrder = *inOrder && vPos[k] == k;
        ordStrides[k] = vStrides[vPos[k]];
    }
    return TCL_OK;
}

/*
 * StoreStatement --
 *
 *	Stores a statement's evaluated value into its target's selection.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with nothing stored.
 */
int StoreStatement(Tcl_Interp *interp, const TensorStatement *st, TensorValue *value)
{
    const TensorSection *target = st->target.get();
    // A target the statement cannot make (its value lacks an extent) is
    // refused below as missing.
    int dims[TENSOR_MAX_ORDER];
    const Tensor *v0 = value->isScalar ? nullptr : value->tensor->get();
    if (CreatesTarget(interp, st) &&
        NewTargetExtents(target, value->isScalar != 0, v0 ? v0->order : 0,
                         v0 ? v0->dims : nullptr, value->indexNames, dims) &&
        CreateTarget(interp, st, dims, value) != TCL_OK) {
        return TCL_ERROR;
    }
    Tensor *t;
    Selection selection;
    if (ResolveTarget(interp, target, &t, &selection) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = target->nIndices;
    IndexSet *const *sets = selection.ptrs;
    ptrdiff_t strides[TENSOR_MAX_ORDER];
    RowMajorStrides(t, strides);

    if (value->isScalar) {
        if (st->op[0] != '/' || value->scalar != 0.0) {
            StoreSelection(t, st->op, n, sets, strides, nullptr, &value->scalar);
        }
        return TCL_OK;
    }

    // A tensor value: the target's names say which of its indices feeds
    // which target position.
    ptrdiff_t ordStrides[TENSOR_MAX_ORDER];
    bool inOrder;
    if (PlaceValue(interp, target, &selection, value, ordStrides, &inOrder) != TCL_OK) {
        return TCL_ERROR;
    }
    const Tensor *v = value->tensor->get();
    // A value reading the target's own storage is copied first, as every
    // value is whole before its store begins.
    if (value->borrowed && v->data == t->data && v->data != nullptr) {
        if (OwnValue(interp, value) != TCL_OK) {
            return TCL_ERROR;
        }
        v = value->tensor->get();
    }
    // A value of the whole target's own layout, assigned, would be copied
    // bit for bit: the target takes the value's storage instead.
    if (st->op[0] == '=' && !value->borrowed && inOrder && t->data != nullptr &&
        v->data != nullptr && SameLayout(t, v) && selection.Whole(n, t->dims)) {
        value->tensor->TradeStorage(t);
        return TCL_OK;
    }
    StoreSelection(t, st->op, n, sets, strides, ordStrides,
                   static_cast<const double *>(v->data));
    return TCL_OK;
}

int RunExprCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // A single word keeps its parsed statements for the next run. The run
    // holds its own reference, so the tree outlives any change to the
    // word's internal form.
    ParseTree *cached = objc == 2 ? CachedParseTree(objv[1]) : nullptr;
    ParseTreeRef tree(cached != nullptr ? cached : new ParseTree);
    if (cached == nullptr) {
        if (ParseStatements(interp, objc, objv, tree.get()) != TCL_OK) {
            return TCL_ERROR;
        }
        if (objc == 2) {
            CacheParseTree(objv[1], tree.get());
        }
    }
    for (const auto &st : tree.get()->statements) {
        // The value lives for its statement only.
        int code;
        if (RunFastStatement(interp, st.get(), &code)) {
            if (code != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        TensorValue value;
        if (CheckStatementShapes(interp, st.get()) != TCL_OK ||
            EvalStatementValue(interp, st.get(), &value) != TCL_OK ||
            StoreStatement(interp, st.get(), &value) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

} // namespace

/*
 * TensorExprCmd --
 *
 *	tensor::expr ?word ...?: runs the statements the words spell.
 *
 * Results:
 *	TCL_OK with the interpreter result untouched, or TCL_ERROR with one
 *	message; the statements before a failing one keep their stores.
 */
extern "C" int TensorExprCmd(ClientData, Tcl_Interp *interp, int objc,
                             Tcl_Obj *const objv[]) noexcept
{
    return CatchAtFrame(interp, "tensor::expr", [&] { return RunExprCommand(interp, objc, objv); });
}
