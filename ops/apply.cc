// apply.cc --
//
//	Applied functions: a process-wide table from names to functions of one
//	double, filled lazily with functions of the mathematics library,
//	and the operation that maps a cross-section through one of them.

#include "numops.h"

#include <algorithm>
#include <string>
#include <vector>

#include <mutex>
#include <shared_mutex>

namespace {

struct ApplyFuncDef {
    const char *name;
    Tensor_ApplyFuncProc *func;
    // The vector kernel (KernelTable::applyRun) that maps contiguous
    // doubles as func does, bit for bit, or -1.
    int vector = -1;
};

// Lambdas rather than the library's own addresses: <cmath> overloads these
// names, and a captureless lambda converts to a plain function pointer.
const ApplyFuncDef defApplyFuncs[] = {
    {"sin", [](double x) { return std::sin(x); }},
    {"cos", [](double x) { return std::cos(x); }},
    {"tan", [](double x) { return std::tan(x); }},
    {"asin", [](double x) { return std::asin(x); }},
    {"acos", [](double x) { return std::acos(x); }},
    {"atan", [](double x) { return std::atan(x); }},
    {"sinh", [](double x) { return std::sinh(x); }},
    {"cosh", [](double x) { return std::cosh(x); }},
    {"tanh", [](double x) { return std::tanh(x); }},
    {"sqrt", [](double x) { return std::sqrt(x); }, 0},
    {"exp", [](double x) { return std::exp(x); }},
    {"log", [](double x) { return std::log(x); }},
    {"log10", [](double x) { return std::log10(x); }},
    {"floor", [](double x) { return std::floor(x); }, 2},
    {"fabs", [](double x) { return std::fabs(x); }, 1},
    {"abs", [](double x) { return std::fabs(x); }, 1},
    {"ceil", [](double x) { return std::ceil(x); }, 3},
    {"round", [](double x) { return std::round(x); }},
    {"trunc", [](double x) { return std::trunc(x); }, 4},
    {"cbrt", [](double x) { return std::cbrt(x); }},
    {"exp2", [](double x) { return std::exp2(x); }},
    {"expm1", [](double x) { return std::expm1(x); }},
    {"log2", [](double x) { return std::log2(x); }},
    {"log1p", [](double x) { return std::log1p(x); }},
    {"asinh", [](double x) { return std::asinh(x); }},
    {"acosh", [](double x) { return std::acosh(x); }},
    {"atanh", [](double x) { return std::atanh(x); }},
    {"erf", [](double x) { return std::erf(x); }},
    {"erfc", [](double x) { return std::erfc(x); }},
    {"tgamma", [](double x) { return std::tgamma(x); }},
    // lgamma_r: the value of lgamma without its write of the global
    // signgam, so that the workers may share it.
    {"lgamma", [](double x) {
         int sign;
         return lgamma_r(x, &sign);
     }},
    {nullptr, nullptr},
};

// Shared by every interpreter of the process, in every thread, and never
// emptied: filled with the defaults once, whichever thread comes first;
// read under a shared lock (Tcl_FindHashEntry changes nothing) and written
// under an exclusive one.
Tcl_HashTable funcTransTable;
std::once_flag funcTransTableFilled;
std::shared_mutex funcTransLock;

void AddApplyFuncDefaults()
{
    std::call_once(funcTransTableFilled, [] {
        Tcl_InitHashTable(&funcTransTable, TCL_STRING_KEYS);
        for (const ApplyFuncDef *def = defApplyFuncs; def->name != nullptr; def++) {
            int isNew;
            Tcl_HashEntry *entry = Tcl_CreateHashEntry(&funcTransTable, def->name, &isNew);
            Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(def->func));
        }
    });
}

} // namespace

// The default whose function func is, or NULL: those are pure and may run
// on any thread, while one a compiled extension added may not.
static const ApplyFuncDef *DefaultFunc(Tensor_ApplyFuncProc *func)
{
    for (const ApplyFuncDef *def = defApplyFuncs; def->name != nullptr; def++) {
        if (def->func == func) {
            return def;
        }
    }
    return nullptr;
}

/*
 * Tensor_AddApplyFunc --
 *
 *	Enters func under name for "apply", replacing any function known by
 *	that name, the defaults included. A NULL func makes the name unknown.
 *
 * Side effects:
 *	Fills the table with the defaults first if no call has done so yet.
 */
extern "C" void Tensor_AddApplyFunc(const char *name, Tensor_ApplyFuncProc *func) noexcept
{
    AddApplyFuncDefaults();
    std::unique_lock<std::shared_mutex> hold(funcTransLock);
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&funcTransTable, name, &isNew);
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(func));
}

bool FindApplyFunc(const char *name, Tensor_ApplyFuncProc **func, bool *pure, int *vector)
{
    AddApplyFuncDefaults();
    Tensor_ApplyFuncProc *found = nullptr;
    {
        std::shared_lock<std::shared_mutex> hold(funcTransLock);
        Tcl_HashEntry *entry = Tcl_FindHashEntry(&funcTransTable, name);
        if (entry != nullptr) {
            found = reinterpret_cast<Tensor_ApplyFuncProc *>(Tcl_GetHashValue(entry));
        }
    }
    if (found == nullptr) {
        return false;
    }
    const ApplyFuncDef *def = DefaultFunc(found);
    *func = found;
    *pure = def != nullptr;
    *vector = def != nullptr ? def->vector : -1;
    return true;
}

/*
 * TensorApplyFunc --
 *
 *	Replaces every element of the cross-section lo..hi by the named
 *	function of its value, stored with the element type's rule.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message when the name is unknown. An empty
 *	cross-section succeeds without looking at the name. A function that
 *	throws (one written in C++) stops the loop as a cancellation does, with
 *	the storage error, the elements before it mapped.
 */
extern "C" int TensorApplyFunc(Tcl_Interp *interp, Tensor *tensor,
                               const int lo[], const int hi[], const char *name) noexcept
{
    if (tensor->data == nullptr || SectionIsEmpty(tensor->order, lo, hi)) {
        return TCL_OK;
    }
    Tensor_ApplyFuncProc *func;
    bool pure;
    int vector;
    if (!FindApplyFunc(name, &func, &pure, &vector)) {
        return RaiseError(interp, ErrCode("LOOKUP", name),
                          "unknown function \"", name, "\" in tensor apply");
    }
    return CatchAtFrame(interp, nullptr, [&] {
        return ApplyToSection(interp, tensor, lo, hi, func, pure, vector);
    });
}

Tcl_Obj *ApplyFuncNames()
{
    AddApplyFuncDefaults();
    std::vector<std::string> names;
    std::shared_lock<std::shared_mutex> hold(funcTransLock);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&funcTransTable, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        if (Tcl_GetHashValue(entry) != nullptr) {
            names.emplace_back(static_cast<const char *>(Tcl_GetHashKey(&funcTransTable, entry)));
        }
    }
    std::sort(names.begin(), names.end());
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &name : names) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.c_str(), -1));
    }
    return list;
}
