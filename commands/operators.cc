// operators.cc --
//
//	The operator forms of a tensor command: an assignment or comparison
//	operator, then an operand kind and its words. The operand grammar is
//	shared with "listindices". Every tensor operand is built into a
//	temporary before the target is touched, so an operand may name the
//	target itself.

#include "cmdInt.h"
#include "toolboxcmd.h"
#include "filtercmd.h"
#include "../core/storage.h"

#include <algorithm>
#include <vector>

namespace {

int Usage(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    TensorObjUsage(interp, Tcl_GetString(objv[0]));
    return TCL_ERROR;
}

// Maps an operator word to its code and class; false for a word that is
// none. The comparisons are CompOpTab's words; the arithmetic "=" (code
// 'c') and "+=", "-=", "*=", "/=".
bool ParseOperator(const char *w, int *code, int *opClass)
{
    if ((*code = ComparisonCode(w)) != 0) {
        *opClass = OPCLASS_COMPARE;
        return true;
    }
    *opClass = OPCLASS_ARITH;
    if (strcmp(w, "=") == 0) {
        *code = 'c';
        return true;
    }
    if (strlen(w) == 2 && w[1] == '=' && strchr("+-*/", w[0]) != nullptr) {
        *code = w[0];
        return true;
    }
    return false;
}

Tensor *LookupOperand(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tensor *t = Tensor_Lookup(interp, Tcl_GetString(name));
    if (t == nullptr) {
        RaiseError(interp, ErrCode("LOOKUP", name), "No such tensor \"", name, "\"");
    }
    return t;
}

// The words of a tensor operand: the tensor and its cross-section.
int ParseTensorOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                       Tensor **bPtr, int lo[], int hi[], int step[])
{
    for (int k = 0; k < TENSOR_MAX_ORDER; k++) {
        step[k] = 1;
    }
    Tensor *b = LookupOperand(interp, objv[p + 2]);
    if (b == nullptr) {
        return TCL_ERROR;
    }
    *bPtr = b;
    WholeSection(b, lo, hi);
    if (objc > p + 3) {
        if (strcmp(Tcl_GetString(objv[p + 3]), "section") != 0) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "Only a \"section\" directive may follow a tensor operand");
        }
        if (objc == p + 4) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "No section description follows \"section\" directive");
        }
        // Words after the cross-section are ignored.
        if (GetSteppedSection(interp, objv[p + 4], b, lo, hi, step) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The operand section lo..hi of *bPtr, with steps: when it steps, a copy
// of its elements in *bPtr's place, so that the operations see a box.
int UnstepOperand(Tcl_Interp *interp, TempTensor &copy, Tensor **bPtr, int lo[],
                  int hi[], const int step[])
{
    if (!IsStepped((*bPtr)->order, step)) {
        return TCL_OK;
    }
    if (GatherSection(interp, copy.get(), *bPtr, lo, hi, step, true) != TCL_OK) {
        return TCL_ERROR;
    }
    *bPtr = copy.get();
    WholeSection(copy.get(), lo, hi);
    return TCL_OK;
}

// tensor name ?section cs?
int TensorOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                  Tensor *T)
{
    Tensor *b;
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER], step[TENSOR_MAX_ORDER];
    if (ParseTensorOperand(interp, p, objc, objv, &b, lo, hi, step) != TCL_OK) {
        return TCL_ERROR;
    }
    if (IsStepped(b->order, step)) {
        return GatherSection(interp, T, b, lo, hi, step, false);
    }
    return CopySectionOut(interp, T, b, lo, hi, false);
}

// file name
int FileOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                Tensor *T)
{
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"), "Only one file name allowed");
    }
    return ReadTensorFile(interp, T, objv[p + 2]);
}

// channel name: read from its current position, left open.
int ChannelOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                   Tensor *T)
{
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"), "Only one file name allowed");
    }
    Tcl_Channel chan = GetModeChannel(interp, objv[p + 2], TCL_READABLE, "readable");
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    HeldChannel hold(chan);
    if (TensorRead(interp, T, chan) != TCL_OK) {
        return NameIoFault(interp, objv[p + 2]);
    }
    return TCL_OK;
}

} // namespace

/*
 * GetIndexList --
 *
 *	Reads the index list of a contraction or reduction of a: 1 to a's
 *	order indices into indices. Contraction and reduce have always classed
 *	an empty list differently, so the caller names the class.
 *
 * Results:
 *	TCL_OK with *nPtr set, or TCL_ERROR with a message.
 */
int GetIndexList(Tcl_Interp *interp, Tcl_Obj *list, const Tensor *a, const char *emptyClass,
                 int *nPtr, int indices[])
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n < 1) {
        return RaiseError(interp, ErrCode(emptyClass), "Empty index list");
    }
    if (n > a->order) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "Length of index list is greater than tensor order");
    }
    for (int i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &indices[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    *nPtr = n;
    return TCL_OK;
}

namespace {

// contraction name indexList
int ContractionOperand(Tcl_Interp *interp, int p, int objc,
                       Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 4) {
        return RaiseError(interp, ErrCode("ARGS"), "\"contraction\" keyword must be followed by "
                          "a tensor name and a list of indices");
    }
    Tensor *a = LookupOperand(interp, objv[p + 2]);
    if (a == nullptr) {
        return TCL_ERROR;
    }
    int n, indices[TENSOR_MAX_ORDER];
    if (GetIndexList(interp, objv[p + 3], a, "ARGS", &n, indices) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorContract(interp, a, n, indices, T);
}

// multensor nameA nameB {p q}
int MultensorOperand(Tcl_Interp *interp, int p, int objc,
                     Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 5) {
        return RaiseError(interp, ErrCode("ARGS"), "multensor operation must be followed by two "
                          "tensor operands and a pair of indices");
    }
    Tensor *operands[2];
    for (int i = 0; i < 2; i++) {
        if ((operands[i] = LookupOperand(interp, objv[p + 2 + i])) == nullptr) {
            return TCL_ERROR;
        }
    }
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, objv[p + 4], &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "tensors must be followed by a pair of indices");
    }
    int pair[2];
    for (int i = 0; i < 2; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &pair[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TensorMultiply(interp, operands, pair, T);
}

// outer nameA nameB
int OuterOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                 Tensor *T)
{
    if (objc != p + 4) {
        return RaiseError(interp, ErrCode("ARGS"), "outer product operation must be followed by "
                          "two tensor operands");
    }
    Tensor *operands[2];
    for (int i = 0; i < 2; i++) {
        if ((operands[i] = LookupOperand(interp, objv[p + 2 + i])) == nullptr) {
            return TCL_ERROR;
        }
    }
    return TensorOuterProduct(interp, operands, T);
}

// The left side of "boolean name ?section cs? cmpOp ...": the tensor, its
// section and the comparison code; *posPtr is left at the comparison word.
int ParseBooleanLeft(Tcl_Interp *interp, int p, Tcl_Obj *const objv[], Tensor **bPtr,
                     int bLo[], int bHi[], int bStep[], int *codePtr, int *posPtr)
{
    Tensor *b = LookupOperand(interp, objv[p + 2]);
    if (b == nullptr) {
        return TCL_ERROR;
    }
    WholeSection(b, bLo, bHi);
    std::fill_n(bStep, TENSOR_MAX_ORDER, 1);
    int pos = p + 3;
    if (strcmp(Tcl_GetString(objv[pos]), "section") == 0) {
        if (GetSteppedSection(interp, objv[pos + 1], b, bLo, bHi, bStep) != TCL_OK) {
            return TCL_ERROR;
        }
        pos += 2;
    }
    int opClass;
    if (!ParseOperator(Tcl_GetString(objv[pos]), codePtr, &opClass) ||
        opClass != OPCLASS_COMPARE) {
        return Usage(interp, objv);
    }
    *bPtr = b;
    *posPtr = pos;
    return TCL_OK;
}

// The right side "tensor name ?section cs?" of a boolean operand, from its
// "tensor" word at objv[pos] to the end of the words.
int ParseBooleanRight(Tcl_Interp *interp, int pos, int objc, Tcl_Obj *const objv[],
                      Tensor **dPtr, int dLo[], int dHi[], int dStep[])
{
    if (pos + 1 >= objc) {
        return RaiseError(interp, ErrCode("ARGS"), "\"tensor\" must be followed by a tensor name");
    }
    Tensor *d = Tensor_Lookup(interp, Tcl_GetString(objv[pos + 1]));
    if (d == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", objv[pos + 1]),
                          "\"", objv[pos + 1], "\" is not a tensor");
    }
    WholeSection(d, dLo, dHi);
    std::fill_n(dStep, TENSOR_MAX_ORDER, 1);
    pos += 2;
    if (pos < objc) {
        if (strcmp(Tcl_GetString(objv[pos]), "section") != 0) {
            return RaiseError(interp, ErrCode("ARGS"), "Extraneous arguments after tensor");
        }
        if (pos + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "\"section\" must be followed by a tensor cross-section");
        }
        if (GetSteppedSection(interp, objv[pos + 1], d, dLo, dHi, dStep) != TCL_OK) {
            return TCL_ERROR;
        }
        if (pos + 2 < objc) {
            return RaiseError(interp, ErrCode("ARGS"), "Extraneous arguments after tensor");
        }
    }
    *dPtr = d;
    return TCL_OK;
}

// boolean name ?section cs? cmpOp scalar number
// boolean name ?section cs? cmpOp tensor name ?section cs?
int BooleanOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                   Tensor *T)
{
    static const char *const noOperand =
        "comparison operator must be followed by \"scalar\" or \"tensor\"";
    if (objc < p + 6) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "\"boolean\" clause syntax is \"boolean <tensor> "
                          "?<section>? <comparisonOp> <operand>\"");
    }
    Tensor *b;
    int bLo[TENSOR_MAX_ORDER], bHi[TENSOR_MAX_ORDER], bStep[TENSOR_MAX_ORDER];
    int code, pos;
    if (ParseBooleanLeft(interp, p, objv, &b, bLo, bHi, bStep, &code, &pos) != TCL_OK) {
        return TCL_ERROR;
    }
    if (++pos >= objc) {
        return RaiseError(interp, ErrCode("ARGS"), noOperand);
    }
    const char *kind = Tcl_GetString(objv[pos]);
    if (strcmp(kind, "scalar") == 0) {
        if (objc != pos + 2) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "\"scalar\" must be followed by a single number");
        }
        double value;
        if (GetValueFromObj(interp, objv[pos + 1], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        TempTensor bCopy;
        Tensor *bs = b;
        if (UnstepOperand(interp, bCopy, &bs, bLo, bHi, bStep) != TCL_OK) {
            return TCL_ERROR;
        }
        return TensorBoolScalar(interp, bs, bLo, bHi, static_cast<char>(code), value, T);
    }
    if (strcmp(kind, "tensor") != 0) {
        return RaiseError(interp, ErrCode("ARGS"), noOperand);
    }
    Tensor *d;
    int dLo[TENSOR_MAX_ORDER], dHi[TENSOR_MAX_ORDER], dStep[TENSOR_MAX_ORDER];
    if (ParseBooleanRight(interp, pos, objc, objv, &d, dLo, dHi, dStep) != TCL_OK) {
        return TCL_ERROR;
    }
    TempTensor bCopy, dCopy;
    Tensor *bs = b, *ds = d;
    if (UnstepOperand(interp, bCopy, &bs, bLo, bHi, bStep) != TCL_OK ||
        UnstepOperand(interp, dCopy, &ds, dLo, dHi, dStep) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorBoolTensor(interp, bs, bLo, bHi, ds, dLo, dHi, static_cast<char>(code), T);
}

// array nestedList
int ArrayOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[],
                 Tensor *T)
{
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "only a single argument must follow the \"array\" keyword");
    }
    T->type = TENSOR_DOUBLE;
    return TensorGet(interp, objv[p + 2], T);
}

using OperandProc = int (*)(Tcl_Interp *, int, int, Tcl_Obj *const[], Tensor *);

// The tensor operand kinds, in the order their words are compared; "scalar"
// comes before all of them and builds no tensor.
const struct { const char *word; OperandProc proc; } operandKinds[] = {
    {"array", ArrayOperand},             {"tensor", TensorOperand},
    {"file", FileOperand},               {"channel", ChannelOperand},
    {"contraction", ContractionOperand}, {"multensor", MultensorOperand},
    {"outer", OuterOperand},             {"boolean", BooleanOperand},
    {"reduce", ReduceOperand},
    {"sort", SortOperand},               {"argsort", SortOperand},
    {"partition", SortOperand},          {"cumsum", CumulativeOperand},
    {"cumprod", CumulativeOperand},      {"diff", CumulativeOperand},
    {"linspace", LinspaceOperand},       {"arange", ArangeOperand},
    {"identity", EyeOperand},            {"eye", EyeOperand},
    {"diag", DiagOperand},               {"full", FullOperand},
    {"concat", ConcatOperand},           {"stack", StackOperand},
    {"tile", TileOperand},               {"repeat", RepeatOperand},
    {"histogram", HistogramOperand},     {"histogram_edges", HistogramOperand},
    {"bincount", BincountOperand},
    {"resize", ResizeOperand},
    {"convolve", FilterOperand},         {"correlate", FilterOperand},
    {"gaussian_filter", FilterOperand},  {"uniform_filter", FilterOperand},
    {"sobel", FilterOperand},            {"prewitt", FilterOperand},
    {"laplace", FilterOperand},          {"median_filter", FilterOperand},
    {"minimum_filter", FilterOperand},   {"maximum_filter", FilterOperand},
};

OperandProc FindOperandKind(const char *kind)
{
    for (const auto &k : operandKinds) {
        if (strcmp(kind, k.word) == 0) {
            return k.proc;
        }
    }
    return nullptr;
}

int UnknownOperand(Tcl_Interp *interp, Tcl_Obj *kind)
{
    std::vector<const char *> kinds = {"scalar", "random"};
    for (const auto &k : operandKinds) {
        kinds.push_back(k.word);
    }
    const char *closest =
        ClosestWord(Tcl_GetString(kind), kinds.data(), static_cast<int>(kinds.size()));
    if (closest != nullptr) {
        return RaiseError(interp, ErrCode("ARGS"), "Unknown tensor operand type \"", kind,
                          "\": did you mean \"", closest, "\"?");
    }
    return RaiseError(interp, ErrCode("ARGS"), "Unknown tensor operand type \"", kind, "\"");
}

// The number of "scalar number", which must be the last word.
int ScalarWord(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], double *valuePtr)
{
    if (GetValueFromObj(interp, objv[p + 2], valuePtr) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "\"scalar\" keyword should be followed by only one argument");
    }
    return TCL_OK;
}

// The operation of opClass with code between the target section lo..hi
// and a number.
int RunScalar(Tcl_Interp *interp, Tensor *target, const int lo[], const int hi[], int opClass,
              int code, int *comps, int nComps, double value)
{
    switch (opClass) {
    case OPCLASS_ARITH:
        return TensorOpScalar(interp, target, lo, hi, code, value);
    case OPCLASS_COMPARE:
        return TensorCmpScalar(interp, target, lo, hi, code, value);
    default:
        return TensorListIndicesScalar(interp, target, lo, hi, comps, nComps, value, code);
    }
}

// The operation of opClass with code between the target section lo..hi
// and the whole operand built into operand.
int RunTensor(Tcl_Interp *interp, Tensor *target, const int lo[], const int hi[], int opClass,
              int code, int *comps, int nComps, TempTensor &operand)
{
    Tensor *T = operand.get();
    int tLo[TENSOR_MAX_ORDER], tHi[TENSOR_MAX_ORDER];
    WholeSection(T, tLo, tHi);
    switch (opClass) {
    case OPCLASS_ARITH:
        if (code == 'c' && target->data != nullptr && T->data != nullptr &&
            IsWholeSection(target, lo, hi) && SameLayout(target, T)) {
            // The copy would be these elements bit for bit: the target
            // takes the operand's storage instead, and its old storage
            // waits for the next operand of its size.
            operand.TradeStorage(target);
            KeepSpareStorage(T);
        } else if (TensorOpTensor(interp, target, lo, hi, code, T, tLo, tHi) != TCL_OK) {
            return TCL_ERROR;
        }
        // A producer may have left a value behind; assignment answers nothing.
        Tcl_ResetResult(interp);
        return TCL_OK;
    case OPCLASS_COMPARE:
        return TensorCmpTensor(interp, target, lo, hi, code, T, tLo, tHi);
    default:
        return TensorListIndicesTensor(interp, target, lo, hi, comps, nComps,
                                       code, T, tLo, tHi);
    }
}

} // namespace

/*
 * BuildOperand --
 *
 *	Builds the operand whose kind word is objv[p + 1], its words after it,
 *	into T (a record without storage) as the operator forms build it:
 *	"scalar" gives an order-0 double tensor. "random" takes its shape from
 *	a target and so is refused here.
 *
 * Results:
 *	TCL_OK with T holding the operand, or TCL_ERROR with a message.
 */
int BuildOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc < p + 3) {
        return RaiseError(interp, ErrCode("ARGS"), "an operand needs a kind and its arguments");
    }
    const char *kind = Tcl_GetString(objv[p + 1]);
    if (strcmp(kind, "scalar") == 0) {
        double value;
        if (ScalarWord(interp, p, objc, objv, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        T->type = TENSOR_DOUBLE;
        T->order = 0;
        if (Tensor_AllocData(interp, T) != TCL_OK) {
            return TCL_ERROR;
        }
        *static_cast<double *>(T->data) = value;
        return TCL_OK;
    }
    if (strcmp(kind, "random") == 0) {
        return RaiseError(interp, ErrCode("ARGS"), "a \"random\" operand takes the shape of "
                          "its target: create the tensor with -size, then assign it");
    }
    OperandProc produce = FindOperandKind(kind);
    if (produce == nullptr) {
        return UnknownOperand(interp, objv[p + 1]);
    }
    if (produce(interp, p, objc, objv, T) != TCL_OK) {
        return TCL_ERROR;
    }
    // A producer may have left a value behind.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * RunOperand --
 *
 *	Builds the operand whose kind word follows the operator at objv[p] and
 *	runs the operation of opClass with code between the target section
 *	lo..hi and that operand.
 *
 * Results:
 *	The operation's status; its result (nothing, a boolean or an index
 *	list) or one message.
 *
 * Side effects:
 *	Only the final operation changes the target. comps is released on
 *	every path, and so is the operand tensor.
 */
int RunOperand(Tcl_Interp *interp, Tensor *target, const int lo[],
               const int hi[], int opClass, int code, int p, int objc,
               Tcl_Obj *const objv[], int *comps, int nComps)
{
    TclPreserved<Tensor> keepTarget(target);
    TempTensor operand;
    TclBlock<int> compsOwner(comps);
    if (objc < p + 3) {
        return Usage(interp, objv);
    }
    const char *kind = Tcl_GetString(objv[p + 1]);
    if (strcmp(kind, "scalar") == 0) {
        double value;
        if (ScalarWord(interp, p, objc, objv, &value) != TCL_OK) {
            return TCL_ERROR;
        }
        return RunScalar(interp, target, lo, hi, opClass, code, comps, nComps, value);
    }
    if (opClass == OPCLASS_ARITH && strcmp(kind, "tensor") == 0) {
        // A tensor other than the target is combined in place of its copy:
        // the copy would hold the same elements in the same order.
        Tensor *b;
        int bLo[TENSOR_MAX_ORDER], bHi[TENSOR_MAX_ORDER], bStep[TENSOR_MAX_ORDER];
        if (ParseTensorOperand(interp, p, objc, objv, &b, bLo, bHi, bStep) != TCL_OK) {
            return TCL_ERROR;
        }
        if (b != target && !SameStorage(b, target) && !IsStepped(b->order, bStep)) {
            return TensorOpTensor(interp, target, lo, hi, code, b, bLo, bHi);
        }
    }
    OperandProc produce = FindOperandKind(kind);
    // "random" alone needs the target's shape.
    const bool random = strcmp(kind, "random") == 0;
    if (produce == nullptr && !random) {
        return UnknownOperand(interp, objv[p + 1]);
    }
    // Reading a channel may run scripts that reshape the target, and lo..hi
    // were chosen against the shape it had before.
    const int order = target->order;
    int dims[TENSOR_MAX_ORDER];
    memcpy(dims, target->dims, sizeof(dims));
    Tensor *T = operand.get();
    if ((random ? RandomOperand(interp, target, lo, hi, p, objc, objv, T)
                : produce(interp, p, objc, objv, T)) != TCL_OK) {
        return TCL_ERROR;
    }
    if (target->order != order ||
        memcmp(target->dims, dims, order * sizeof(int)) != 0) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "tensor changed shape while its operand was read");
    }
    return RunTensor(interp, target, lo, hi, opClass, code, comps, nComps, operand);
}

// t ?section cs? op kind operand...
int SubcmdOperator(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                   const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    int code, opClass;
    if (!ParseOperator(Tcl_GetString(objv[p]), &code, &opClass)) {
        TensorObjUsage(interp, Tcl_GetString(objv[0]), objv[p]);
        return TCL_ERROR;
    }
    return RunOperand(interp, tensor, lo, hi, opClass, code, p, objc, objv,
                      nullptr, 0);
}
