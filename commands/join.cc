// join.cc --
//
//	The joining operand kinds (concat, stack, tile, repeat) and
//	tensor::split. Each operand word names a tensor, or is the list
//	{name section cs} for a cross-section of one; a cross-section is copied
//	out in its effective shape first, a whole tensor is read in place.

#include "cmdInt.h"
#include "../core/outputs.h"
#include "../ops/join.h"

#include <algorithm>
#include <vector>

// The tensor one operand word stands for: a tensor of that exact name, else
// a list {name} or {name section cs}, whose cross-section is copied into
// hold.
int ResolvePiece(Tcl_Interp *interp, Tcl_Obj *word, TempTensor *hold, const Tensor **out)
{
    if ((*out = Tensor_Lookup(interp, Tcl_GetString(word))) != nullptr) {
        return TCL_OK;
    }
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(nullptr, word, &n, &items) != TCL_OK || n < 1) {
        n = 1;
        items = &word;
    }
    Tensor *t = Tensor_Lookup(interp, Tcl_GetString(items[0]));
    if (t == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", items[0]), "No such tensor \"", items[0],
                          "\"");
    }
    if (n == 1) {
        *out = t;
        return TCL_OK;
    }
    if (n != 3 || strcmp(Tcl_GetString(items[1]), "section") != 0) {
        return RaiseError(interp, ErrCode("ARGS"), "operand \"", word,
                          "\" must be a tensor name or {name section cs}");
    }
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    if (TensorGetSectionIndex(interp, items[2], t, lo, hi) != TCL_OK ||
        CopySectionOut(interp, hold->get(), t, lo, hi, false) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = hold->get();
    return TCL_OK;
}

namespace {

// An index number: 0 or more (the operation checks it against the order).
int GetIndexWord(Tcl_Interp *interp, Tcl_Obj *word, const char *what, int *dim)
{
    if (Tcl_GetIntFromObj(interp, word, dim) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*dim < 0) {
        return RaiseError(interp, ErrCode("SHAPE"), what, " index ", *dim, " is negative");
    }
    return TCL_OK;
}

// The ints of a Tcl list (never a tensor name, unlike structure.cc's
// GetIntList).
int ReadIntVector(Tcl_Interp *interp, Tcl_Obj *list, std::vector<int> *values)
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    values->resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &(*values)[static_cast<size_t>(i)]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// concat dim operand ?operand ...?   and   stack dim operand ?operand ...?
int JoinOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T,
                bool stack)
{
    const char *word = stack ? "stack" : "concat";
    if (objc < p + 4) {
        return RaiseError(interp, ErrCode("ARGS"), "\"", word, "\" keyword must be followed by "
                          "an index and one or more tensor operands");
    }
    int dim;
    if (GetIndexWord(interp, objv[p + 2], word, &dim) != TCL_OK) {
        return TCL_ERROR;
    }
    const int n = objc - (p + 3);
    std::vector<TempTensor> holds(static_cast<size_t>(n));
    std::vector<const Tensor *> pieces(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        if (ResolvePiece(interp, objv[p + 3 + i], &holds[static_cast<size_t>(i)],
                         &pieces[static_cast<size_t>(i)]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TensorJoin(interp, n, pieces.data(), dim, stack, T);
}

} // namespace

int ConcatOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    return JoinOperand(interp, p, objc, objv, T, false);
}

int StackOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    return JoinOperand(interp, p, objc, objv, T, true);
}

// tile repsList operand
int TileOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 4) {
        return RaiseError(interp, ErrCode("ARGS"), "\"tile\" keyword must be followed by "
                          "a list of counts and a tensor operand");
    }
    std::vector<int> reps;
    TempTensor hold;
    const Tensor *src;
    if (ReadIntVector(interp, objv[p + 2], &reps) != TCL_OK ||
        ResolvePiece(interp, objv[p + 3], &hold, &src) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorTile(interp, src, static_cast<int>(reps.size()), reps.data(), T);
}

// repeat counts dim operand
int RepeatOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 5) {
        return RaiseError(interp, ErrCode("ARGS"), "\"repeat\" keyword must be followed by "
                          "a count or list of counts, an index and a tensor operand");
    }
    std::vector<int> counts;
    int dim;
    TempTensor hold;
    const Tensor *src;
    if (ReadIntVector(interp, objv[p + 2], &counts) != TCL_OK ||
        GetIndexWord(interp, objv[p + 3], "repeat", &dim) != TCL_OK ||
        ResolvePiece(interp, objv[p + 4], &hold, &src) != TCL_OK) {
        return TCL_ERROR;
    }
    if (counts.empty()) {
        return RaiseError(interp, ErrCode("ARGS"), "repeat needs at least one count");
    }
    return TensorRepeat(interp, src, dim, static_cast<int>(counts.size()), counts.data(), T);
}

/*
 * TensorSplitCmd --
 *
 *	tensor::split operand dim names ?-at positions?
 *
 *	Splits a tensor along index dim into one new tensor per name: equal
 *	parts, or with -at the pieces between the given positions, read as
 *	Python slice bounds (a negative one counts from the end, one past the
 *	extent is the extent, a piece whose bounds cross is empty).
 *
 * Results:
 *	An empty result, or one message.
 *
 * Side effects:
 *	Creates or replaces every named tensor together, or none.
 */
int TensorSplitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4 && !(objc == 6 && strcmp(Tcl_GetString(objv[4]), "-at") == 0)) {
        return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"tensor::split "
                          "tensor dim names ?-at positions?\"");
    }
    TempTensor hold;
    const Tensor *src;
    int dim;
    Tcl_Size nNames;
    Tcl_Obj **names;
    if (ResolvePiece(interp, objv[1], &hold, &src) != TCL_OK ||
        GetIndexWord(interp, objv[2], "split", &dim) != TCL_OK ||
        Tcl_ListObjGetElements(interp, objv[3], &nNames, &names) != TCL_OK) {
        return TCL_ERROR;
    }
    if (dim >= src->order) {
        return RaiseError(interp, ErrCode("SHAPE"), "split index ", dim,
                          " is out of range: the operand has order ", src->order);
    }
    if (nNames == 0) {
        return RaiseError(interp, ErrCode("ARGS"), "tensor::split needs at least one name");
    }
    const int ext = src->dims[dim];
    std::vector<int> bounds;
    if (objc == 6) {
        if (ReadIntVector(interp, objv[5], &bounds) != TCL_OK) {
            return TCL_ERROR;
        }
        if (static_cast<int>(bounds.size()) != nNames - 1) {
            return RaiseError(interp, ErrCode("ARGS"), "-at gives ",
                              static_cast<int>(bounds.size()), " positions for ", nNames,
                              " names: must be one fewer than the names");
        }
        for (int &b : bounds) {
            b = b < 0 ? std::max(0, b + ext) : std::min(b, ext);
        }
    } else {
        if (ext % nNames != 0) {
            return RaiseError(interp, ErrCode("SHAPE", dim), "extent ", ext, " of index ", dim,
                              " does not split into ", nNames, " equal parts");
        }
        for (int i = 1; i < nNames; i++) {
            bounds.push_back(ext / nNames * i);
        }
    }
    bounds.insert(bounds.begin(), 0);
    bounds.push_back(ext);
    Outputs outputs("tensor::split");
    for (int i = 0; i < nNames; i++) {
        if (outputs.Add(interp, names[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    for (int i = 0; i < nNames; i++) {
        const int start = bounds[static_cast<size_t>(i)];
        const int end = std::max(start, bounds[static_cast<size_t>(i) + 1]);
        TempTensor part;
        if (TensorSlices(interp, src, dim, start, end, part.get()) != TCL_OK) {
            return TCL_ERROR;
        }
        outputs.Take(i, &part);
    }
    return outputs.Commit(interp);
}
