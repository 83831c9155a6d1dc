// shape.cc --
//
//	The shape rules of a statement, each kept once: how a section finds
//	its tensor and selection, which names a section contracts, how the
//	names of a product, of a sum and of the store are matched, with the
//	messages of each fault. The evaluator (eval.cc, exprcmd.cc) and the
//	pre-check of the shapes (check.cc) both go through them, so the two
//	stay in step by construction.

#include "exprInt.h"
#include "../ops/numops.h"

#include <climits>

namespace {

// Linear search for the first position that holds the name, or -1 when it is absent. The planners
// below store that -1 directly as "not in this operand", so it must stay distinct from every valid
// position.
int FindIn(int order, const IndexName names[], IndexName name)
{
    for (int k = 0; k < order; k++) {
        if (names[k] == name) {
            return k;
        }
    }
    return -1;
}

} // namespace

// Compares each index name with those before it, so a section with no index or just one counts as
// distinct.
bool DistinctNames(const TensorSection *s)
{
    for (int k = 1; k < s->nIndices; k++) {
        for (int j = 0; j < k; j++) {
            if (s->indices[j].name == s->indices[k].name) {
                return false;
            }
        }
    }
    return true;
}

// On success *tensor and sel describe the operand; on failure *tensor is left unset and the
// message is already in interp.
int ResolveOperand(Tcl_Interp *interp, const TensorSection *s, Tensor **tensor, Selection *sel)
{
    Tensor *t = SectionTensor(interp, s);
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", *s->name),
                          "Tensor \"", *s->name, "\" does not exist");
    }
    // Must come before Resolve, which reads one entry of t->dims for each index of the section.
    if (t->order != s->nIndices) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Order of tensor \"", *s->name, "\" (= ", t->order,
                          "doesn't match number of indices (= ", s->nIndices, ")");
    }
    int bad, largest;
    // Resolve sets bad only when it fails, and largest then belongs to that index. With extent 4,
    // the range 1:7:2 reaches 1 + 2 * 3 = 7, so the message gives max 7 and max allowed 3.
    if (!sel->Resolve(*s, t->dims, &bad, &largest)) {
        return RaiseError(interp, ErrCode("SHAPE"), "Index out of range (max = ", largest,
                          ", max allowed =", t->dims[bad] - 1, ")");
    }
    *tensor = t;
    return TCL_OK;
}

// The extent along an index is the number of values its ranges select, added up without removing
// repeats: i=(0:4:2,1) selects 3 + 1 = 4 values.
void SelectionDims(int order, const Selection &sel, int dims[])
{
    for (int k = 0; k < order; k++) {
        // A count past the int range cannot be stored; INT_MAX doubles are
        // already more than the allocator hands out, so it is refused there.
        int64_t count = IndexSetCount(sel.sets[k]);
        dims[k] = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    }
}

// Reports one pair per call, the first repeated name from the left: names i, j, i give *p = 0 and
// *q = 2. *p is -1 when no name repeats, and *q is then not written.
int FindContraction(Tcl_Interp *interp, int order, const int dims[], const IndexName names[],
                    int *p, int *q)
{
    *p = -1;
    // The test of *p ends the outer loop too, since the break below leaves only the inner one.
    for (int i = 0; i < order && *p < 0; i++) {
        for (int j = i + 1; j < order; j++) {
            if (names[i] == names[j]) {
                *p = i;
                *q = j;
                break;
            }
        }
    }
    if (*p >= 0 && dims[*p] != dims[*q]) {
        return RaiseError(interp, ErrCode("SHAPE"), "Contraction dimensions don't match");
    }
    return TCL_OK;
}

// Lists the names of v, then those found only in w. A name in both is summed over and gets no
// place in the result. For v(i,j) of 2x3 and w(j,k) of 3x4, the names are i, j, k, wPos is -1, 0,
// 1, resultPos is 0, -1, 1 and the result is 2x4.
int PlanProductNames(Tcl_Interp *interp, int vOrder, const int vDims[],
                     const IndexName vNames[], int wOrder, const int wDims[],
                     const IndexName wNames[], ProductNames *plan)
{
    int n = 0;
    for (int k = 0; k < vOrder; k++) {
        plan->names[n] = vNames[k];
        plan->extent[n] = vDims[k];
        plan->wPos[n] = FindIn(wOrder, wNames, vNames[k]);
        n++;
    }
    for (int k = 0; k < wOrder; k++) {
        if (FindIn(vOrder, vNames, wNames[k]) >= 0) {
            continue;
        }
        // The limit counts summed names as well, so a product can be refused although its result
        // would have few dimensions.
        if (n == TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("EXPR"), "Too many index names in term");
        }
        plan->names[n] = wNames[k];
        plan->extent[n] = wDims[k];
        plan->wPos[n] = k;
        n++;
    }
    plan->nNames = n;
    plan->order = 0;
    for (int c = 0; c < n; c++) {
        // The test against vOrder is needed because names found only in w also have a wPos of 0 or
        // more, yet are not summed.
        bool summed = c < vOrder && plan->wPos[c] >= 0;
        if (summed && wDims[plan->wPos[c]] != plan->extent[c]) {
            return RaiseError(interp, ErrCode("SHAPE"), "Dimension mismatch");
        }
        plan->resultPos[c] = -1;
        if (!summed) {
            plan->resultPos[c] = plan->order;
            plan->dims[plan->order] = plan->extent[c];
            plan->resultNames[plan->order] = plan->names[c];
            plan->order++;
        }
    }
    return TCL_OK;
}

// Unlike a product, a sum keeps a shared name as one ordinary dimension. For a(i,j) of 2x3 and
// b(j,k) of 3x4 the result is 2x3x4, with aPos 0, 1, -1 and bPos -1, 0, 1; a -1 marks an operand
// that does not vary along that name.
int PlanBroadcast(Tcl_Interp *interp, int aOrder, const int aDims[], const IndexName aNames[],
                  int bOrder, const int bDims[], const IndexName bNames[], BroadcastNames *plan)
{
    int n = 0;
    for (int k = 0; k < aOrder; k++) {
        int m = FindIn(bOrder, bNames, aNames[k]);
        if (m >= 0 && bDims[m] != aDims[k]) {
            return RaiseError(interp, ErrCode("SHAPE"),
                              "Dimension mismatch for index \"", *aNames[k], "\"");
        }
        plan->names[n] = aNames[k];
        plan->dims[n] = aDims[k];
        plan->aPos[n] = k;
        plan->bPos[n] = m;
        n++;
    }
    for (int k = 0; k < bOrder; k++) {
        // A shared name already has its entry, and its extents were compared in the loop above.
        if (FindIn(aOrder, aNames, bNames[k]) >= 0) {
            continue;
        }
        if (n == TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("EXPR"), "Too many index names in term");
        }
        plan->names[n] = bNames[k];
        plan->dims[n] = bDims[k];
        plan->aPos[n] = -1;
        plan->bPos[n] = k;
        n++;
    }
    plan->order = n;
    return TCL_OK;
}

// Follows the same steps as ResolveOperand, with the messages worded for the target.
int ResolveTarget(Tcl_Interp *interp, const TensorSection *target, Tensor **tensor,
                  Selection *sel)
{
    Tensor *t = SectionTensor(interp, target);
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", *target->name),
                          "Tensor \"", *target->name, "\" does not exist");
    }
    const int n = target->nIndices;
    if (n != t->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "Number of indices (=", n,
                          ") does not match tensor order (=", t->order, ")");
    }
    int bad, largest;
    if (!sel->Resolve(*target, t->dims, &bad, &largest)) {
        // bad counts from 0, the message from 1.
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Index ", bad + 1, " has an out-of-range index");
    }
    *tensor = t;
    return TCL_OK;
}

// Sets vPos[k] to the dimension of the value that feeds target index k: target c(j,i) with a value
// named i, j gives 1, 0.
int MatchStoreNames(Tcl_Interp *interp, const TensorSection *target, const Selection *sel,
                    int vOrder, const int vDims[], const IndexName vNames[], int vPos[])
{
    const int n = target->nIndices;
    // A value of another order fits only when it carries every target name
    // (its others are summed over); one of the same order must carry them.
    if (n != vOrder) {
        for (int k = 0; k < n; k++) {
            if (FindIn(vOrder, vNames, target->indices[k].name) < 0) {
                return RaiseError(interp, ErrCode("SHAPE"), "Tensors are different order");
            }
        }
    }
    for (int k = 0; k < n; k++) {
        int m = FindIn(vOrder, vNames, target->indices[k].name);
        if (m < 0) {
            return RaiseError(interp, ErrCode("EXPR"), "Unmatched tensor index name!!!");
        }
        // A null sel skips the extent check, leaving only the names to be matched.
        if (sel != nullptr && IndexSetCount(sel->sets[k]) != vDims[m]) {
            return RaiseError(interp, ErrCode("SHAPE"), "Range extents don't match");
        }
        vPos[k] = m;
    }
    // Two target indices of one name would both follow the same dimension of the value. This runs
    // last, so an unmatched name or a wrong extent is reported first.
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

// Drops the value's names that the target lacks and keeps the rest in the value's order, not the
// target's: a value i, j, k of 2x3x4 stored into c(k,i) gives names i, k and dims 2, 4.
int SummedShape(const TensorSection *target, int vOrder, const int vDims[],
                const IndexName vNames[], int dims[], IndexName names[])
{
    int order = 0;
    for (int k = 0; k < vOrder; k++) {
        for (const SectionIndex &index : target->indices) {
            if (index.name == vNames[k]) {
                dims[order] = vDims[k];
                names[order] = vNames[k];
                order++;
                // Stops at the first match, so a name repeated in the target does not add the
                // dimension twice.
                break;
            }
        }
    }
    return order;
}

bool CreatesTarget(Tcl_Interp *interp, const TensorStatement *st)
{
    Tcl_CmdInfo info;
    // An existing command of the target's name also rules out creation.
    return SectionTensor(interp, st->target.get()) == nullptr && MayCreateTarget(st) &&
           !Tcl_GetCommandInfo(interp, st->target->name->c_str(), &info);
}

// Fills dims in the target's order: c(j,i) from a value with i = 2 and j = 3 gives 3, 2. Names of
// the value that the target lacks are ignored, and a scalar fits only a target without indices.
bool NewTargetExtents(const TensorSection *target, bool isScalar, int vOrder,
                      const int vDims[], const IndexName vNames[], int dims[])
{
    if (isScalar) {
        return target->nIndices == 0;
    }
    for (int k = 0; k < target->nIndices; k++) {
        const int m = FindIn(vOrder, vNames, target->indices[k].name);
        if (m < 0) {
            return false;
        }
        dims[k] = vDims[m];
    }
    return true;
}

// A new tensor has no old elements for another operator to combine with, and no extent for an
// index set to select from.
bool MayCreateTarget(const TensorStatement *st)
{
    const TensorSection *target = st->target.get();
    if (strcmp(st->op, "=") != 0 || !DistinctNames(target)) {
        return false;
    }
    for (const SectionIndex &index : target->indices) {
        if (!index.set.ranges.empty()) {
            return false;
        }
    }
    return true;
}

// The parser takes any word as a function name and checks only the number of arguments, so an
// unknown name is caught here.
int FindExprFunction(Tcl_Interp *interp, IndexName func, Tensor_ApplyFuncProc **proc,
                     bool *pure, int *vector)
{
    if (!FindApplyFunc(func->c_str(), proc, pure, vector)) {
        return RaiseError(interp, ErrCode("LOOKUP", *func),
                          "unknown function \"", *func, "\" in tensor::expr");
    }
    return TCL_OK;
}

// Accepts an expression of exactly one term with two factors joined by ".*" or "./". a(i) .* b(i)
// qualifies; a third factor or an added term does not. The pointers handed back still belong to
// the statement.
bool FusedFactors(const TensorStatement *st, const TensorFactor **a, const TensorFactor **b,
                  int *op)
{
    const TensorExpr *e = st->expr.get();
    const TensorTerm *t = &e->term;
    if (e->next || !t->next || t->next->next || (t->op != kOpElemMul && t->op != kOpElemDiv)) {
        return false;
    }
    *a = &t->factor;
    *b = &t->next->factor;
    *op = t->op;
    return true;
}

// True when the target has all its names in the product and at least one product name is left to
// sum over. For product names i, j, target c(i) gives kept true, false and returns true; c(i,j)
// leaves nothing to sum and returns false. kept is filled in either case.
bool SummedInProduct(const TensorSection *target, const BroadcastNames &plan, bool kept[])
{
    bool any = false;
    for (int c = 0; c < plan.order; c++) {
        kept[c] = false;
        for (const SectionIndex &index : target->indices) {
            kept[c] = kept[c] || index.name == plan.names[c];
        }
        any = any || !kept[c];
    }
    // Every target name must be among the product's, or the store refuses
    // the value as the unfused evaluation would give it.
    for (const SectionIndex &index : target->indices) {
        bool found = false;
        for (int c = 0; c < plan.order; c++) {
            found = found || index.name == plan.names[c];
        }
        if (!found) {
            return false;
        }
    }
    return any;
}

