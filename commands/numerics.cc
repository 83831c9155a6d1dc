// numerics.cc --
//
//	The words of the numerics: the "reduce" and "random" operand kinds, and
//	the tensor::info and tensor::config rows of reductions, random tensors
//	and apply functions. Each parses its words and makes one call into
//	ops/reduce.cc, ops/random.cc or ops/apply.cc.

#include "cmdInt.h"
#include "toolboxcmd.h"
#include "../core/storage.h"
#include "../ops/numops.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The number of the word in a table of names ending in NULL, or -1; on -1
// the message is "unknown what \"word\": must be a, b, or c".
int LookupWord(Tcl_Interp *interp, Tcl_Obj *word, const char *const table[],
               const char *what)
{
    // Words must match exactly, without abbreviations. After a failed search n holds the number of
    // names, which the message loop uses to find the last one.
    const char *w = Tcl_GetString(word);
    int n = 0;
    for (; table[n] != nullptr; n++) {
        if (strcmp(w, table[n]) == 0) {
            return n;
        }
    }
    Tcl_Obj *msg = Tcl_ObjPrintf("unknown %s \"%s\": must be ", what, w);
    for (int i = 0; i < n; i++) {
        // For three names the separators are "", ", " and ", or ". The test for i == 0 comes first
        // so that a table of one name gets no "or".
        Tcl_AppendStringsToObj(msg, i == 0 ? "" : i == n - 1 ? ", or " : ", ", table[i],
                               nullptr);
    }
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", word));
    return -1;
}

// A finite double parameter of a distribution.
int GetFiniteParam(Tcl_Interp *interp, const char *dist, Tcl_Obj *word, double *value)
{
    if (GetValueFromObj(interp, word, value) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!std::isfinite(*value)) {
        return RaiseError(interp, ErrCode("VALUE", word), "random ", dist, ": parameter \"",
                          word, "\" is not a finite number");
    }
    return TCL_OK;
}

// An integer bound of "random integer", within the int range.
int GetIntBound(Tcl_Interp *interp, Tcl_Obj *word, double *value)
{
    Tcl_WideInt n;
    if (Tcl_GetWideIntFromObj(interp, word, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    // Reading a wide integer first lets 3000000000 reach this range message. Both ends of the int
    // range are allowed, and a double holds each such value exactly.
    if (n < INT32_MIN || n > INT32_MAX) {
        return RaiseError(interp, ErrCode("VALUE", word), "random integer: bound \"", word,
                          "\" is outside the int range");
    }
    *value = static_cast<double>(n);
    return TCL_OK;
}

} // namespace

// reduce fn name indexList
int ReduceOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 5) {
        return RaiseError(interp, ErrCode("ARGS"), "\"reduce\" keyword must be followed "
                          "by a function, a tensor name and a list of indices");
    }
    const char *word = Tcl_GetString(objv[p + 2]);
    int fn = 0;
    while (reduceFnNames[fn] != nullptr && strcmp(word, reduceFnNames[fn]) != 0) {
        fn++;
    }
    if (reduceFnNames[fn] == nullptr) {
        return IsOrderReduction(objv[p + 2]) ? OrderReduceOperand(interp, p, objc, objv, T)
                                             : UnknownReduction(interp, objv[p + 2]);
    }
    Tensor *a = Tensor_Lookup(interp, Tcl_GetString(objv[p + 3]));
    if (a == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", objv[p + 3]), "No such tensor \"",
                          objv[p + 3], "\"");
    }
    int n, indices[TENSOR_MAX_ORDER];
    if (GetIndexList(interp, objv[p + 4], a, "SHAPE", &n, indices) != TCL_OK) {
        return TCL_ERROR;
    }
    return ReduceTensor(interp, a, fn, n, indices, T);
}

// random uniform ?lo hi? | random normal ?mean sd? | random integer lo hi
int RandomOperand(Tcl_Interp *interp, const Tensor *target, const int lo[], const int hi[],
                  int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    // Indexed by the distribution number, so the rows must keep the order of randomDistNames and
    // the RANDOM_ constants.
    static const char *const usage[RANDOM_NDISTS] = {
        "wrong # args: should be \"random uniform ?lo hi?\"",
        "wrong # args: should be \"random normal ?mean sd?\"",
        "wrong # args: should be \"random integer lo hi\"",
    };
    // objv[p + 2] exists because RunOperand has already required at least p + 3 words.
    const int dist = LookupWord(interp, objv[p + 2], randomDistNames, "distribution");
    if (dist < 0) {
        return TCL_ERROR;
    }
    // For "t = random uniform 0 5" p is 1 and objc is 6, which gives 2 parameters; without the
    // bounds it gives 0. Any other count is refused, and so is 0 for integer, which has no default
    // bounds.
    const int nParams = objc - (p + 3);
    if (nParams != 2 && (nParams != 0 || dist == RANDOM_INTEGER)) {
        return RaiseError(interp, ErrCode("ARGS"), usage[dist]);
    }
    // The defaults serve two distributions: lo 0 and hi 1 for uniform, mean 0 and sd 1 for normal.
    double a = 0.0, b = 1.0;
    const char *name = randomDistNames[dist];
    if (nParams == 2 && dist == RANDOM_INTEGER) {
        if (GetIntBound(interp, objv[p + 3], &a) != TCL_OK ||
            GetIntBound(interp, objv[p + 4], &b) != TCL_OK) {
            return TCL_ERROR;
        }
        // Equal bounds pass here, unlike for uniform.
        if (a > b) {
            return RaiseError(interp, ErrCode("VALUE"),
                              "random integer: lo must not be greater than hi");
        }
    } else if (nParams == 2) {
        if (GetFiniteParam(interp, name, objv[p + 3], &a) != TCL_OK ||
            GetFiniteParam(interp, name, objv[p + 4], &b) != TCL_OK) {
            return TCL_ERROR;
        }
        if (dist == RANDOM_UNIFORM && !(a < b)) {
            return RaiseError(interp, ErrCode("VALUE"), "random uniform: lo must be less than hi");
        }
        // Two finite bounds can still have an infinite width: -1e308 and 1e308 differ by 2e308,
        // beyond the range of a double.
        if (dist == RANDOM_UNIFORM && !std::isfinite(b - a)) {
            return RaiseError(interp, ErrCode("VALUE"),
                              "random uniform: hi - lo is too large for a double");
        }
        // An sd of zero is accepted.
        if (dist == RANDOM_NORMAL && b < 0.0) {
            return RaiseError(interp, ErrCode("VALUE"), "random normal: sd must not be negative");
        }
    }
    int secIndex[TENSOR_MAX_ORDER];
    T->type = TENSOR_DOUBLE;
    // The operand takes the shape of the target's section lo..hi, and its type is double whatever
    // the target's type. Order and dims must be set before the storage is allocated for them.
    TensorSectionDims(target->order, lo, hi, &T->order, T->dims, secIndex);
    T->data = nullptr;
    if (AllocTensorStorage(interp, T, false) != TCL_OK) {
        return TCL_ERROR;
    }
    return RandomFill(interp, T, dist, a, b);
}

// tensor::info functions
int InfoFunctions(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\ttensor::info functions");
    }
    Tcl_SetObjResult(interp, ApplyFuncNames());
    return TCL_OK;
}

// Runs the introspection command `cmd sub arg` at global level and appends
// the words of its result to *items.
static int IntrospectList(Tcl_Interp *interp, const char *cmd, const char *sub,
                          const std::string &arg, std::vector<std::string> *items)
{
    Tcl_Obj *words[3] = {Tcl_NewStringObj(cmd, -1), Tcl_NewStringObj(sub, -1),
                         Tcl_NewStringObj(arg.c_str(), -1)};
    for (Tcl_Obj *word : words) {
        Tcl_IncrRefCount(word);
    }
    const int code = Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(list);
    Tcl_Size n;
    Tcl_Obj **objv;
    const int listCode = Tcl_ListObjGetElements(interp, list, &n, &objv);
    for (int i = 0; listCode == TCL_OK && i < n; i++) {
        items->emplace_back(Tcl_GetString(objv[i]));
    }
    Tcl_DecrRefCount(list);
    return listCode;
}

// tensor::info tensors ?pattern?
//
// The registry is the interpreter's command table, so every namespace is
// searched, through Tcl's own introspection commands.
int InfoTensors(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\ttensor::info tensors ?pattern?");
    }
    // A pattern is matched against fully qualified names; one that does not
    // start with "::" is taken relative to the global namespace.
    std::string pattern = "*";
    if (objc == 3) {
        pattern = Tcl_GetString(objv[2]);
        if (pattern.compare(0, 2, "::") != 0) {
            pattern = "::" + pattern;
        }
    }
    std::vector<std::string> names;
    std::vector<std::string> pending = {"::"};
    while (!pending.empty()) {
        const std::string ns = pending.back();
        pending.pop_back();
        std::vector<std::string> commands;
        if (IntrospectList(interp, "::namespace", "children", ns, &pending) != TCL_OK ||
            IntrospectList(interp, "::info", "commands", (ns == "::" ? ns : ns + "::") + "*",
                           &commands) != TCL_OK) {
            return TCL_ERROR;
        }
        for (const std::string &name : commands) {
            Tcl_CmdInfo info;
            if (Tcl_GetCommandInfo(interp, name.c_str(), &info) &&
                info.objProc == tensorObjProc && info.objClientData != nullptr &&
                Tcl_StringMatch(name.c_str(), pattern.c_str())) {
                names.push_back(name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (const std::string &name : names) {
        Tcl_ListObjAppendElement(nullptr, result,
                                 Tcl_NewStringObj(name.data(), static_cast<int>(name.size())));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}
