// config.cc --
//
//	tensor::config, the package's options in the manner of fconfigure, and
//	tensor::info, what the package knows about itself. Each option and each
//	info subcommand is one row of a table here; its routines live with the
//	subsystem it belongs to.

#include "cmdInt.h"
#include "../ops/numops.h"
#include "../core/parallel.h"
#include "../kernels/kernels.h"

namespace {

// An option of tensor::config. get returns the value (ref count 0); check
// fails with a message on a value set would refuse, and changes nothing;
// set takes a new value that check passed. A set-only option's get reports
// what was last set.
struct ConfigOption {
    const char *name;
    Tcl_Obj *(*get)(Tcl_Interp *interp);
    int (*check)(Tcl_Interp *interp, Tcl_Obj *value);
    int (*set)(Tcl_Interp *interp, Tcl_Obj *value);
};

const ConfigOption configOptions[] = {
    {"-linalgthreads", LinalgThreadsGet, LinalgThreadsCheck, LinalgThreadsSet},
    {"-seed", RandomGetSeed, RandomCheckSeed, RandomSetSeed},
    {"-summation", SummationGet, SummationCheck, SummationSet},
    {"-threads", ParallelGetThreads, ParallelCheckThreads, ParallelSetThreads},
    {nullptr, nullptr, nullptr, nullptr},
};

const ConfigOption *FindOption(Tcl_Interp *interp, Tcl_Obj *word)
{
    const char *name = Tcl_GetString(word);
    for (const ConfigOption *opt = configOptions; opt->name != nullptr; opt++) {
        if (strcmp(opt->name, name) == 0) {
            return opt;
        }
    }
    Tcl_Obj *msg = Tcl_ObjPrintf("bad option \"%s\": must be", name);
    const char *sep = " ";
    int n = 0;
    for (const ConfigOption *opt = configOptions; opt->name != nullptr; opt++) {
        n++;
    }
    for (int i = 0; i < n; i++) {
        if (n > 1 && i == n - 1) {
            sep = n > 2 ? ", or " : " or ";
        }
        Tcl_AppendStringsToObj(msg, sep, configOptions[i].name, nullptr);
        sep = ", ";
    }
    if (n == 0) {
        Tcl_AppendToObj(msg, " none: the package has no options", -1);
    }
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", word));
    return nullptr;
}

// tensor::info subcommands: words from objv[2].
struct InfoSubcmd {
    const char *name;
    int (*proc)(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
    const char *args;
};

int InfoTypes(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)objv;
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage:\n\ttensor::info types");
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; type_to_name[i] != nullptr; i++) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(type_to_name[i], -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

const InfoSubcmd infoSubcmds[] = {
    {"build", InfoBuild, ""},
    {"functions", InfoFunctions, ""},
    {"linalg", LinalgInfo, ""},
    {"tensors", InfoTensors, " ?pattern?"},
    {"types", InfoTypes, ""},
    {nullptr, nullptr, nullptr},
};

int InfoUsage(Tcl_Interp *interp)
{
    Tcl_Obj *msg = Tcl_NewStringObj("Usage:", -1);
    for (const InfoSubcmd *sub = infoSubcmds; sub->name != nullptr; sub++) {
        Tcl_AppendStringsToObj(msg, "\n\ttensor::info ", sub->name, sub->args, nullptr);
    }
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS"));
    return TCL_ERROR;
}

} // namespace

// tensor::config ?option? ?value option value ...?
int TensorConfigCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 1) {
        Tcl_Obj *dict = Tcl_NewDictObj();
        for (const ConfigOption *opt = configOptions; opt->name != nullptr; opt++) {
            Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(opt->name, -1), opt->get(interp));
        }
        Tcl_SetObjResult(interp, dict);
        return TCL_OK;
    }
    if (objc == 2) {
        const ConfigOption *opt = FindOption(interp, objv[1]);
        if (opt == nullptr) {
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, opt->get(interp));
        return TCL_OK;
    }
    if (objc % 2 == 0) {
        std::string usage = "Usage:\n\ttensor::config ?option? ?value option value ...?\n"
                            "where legal options are:";
        for (const ConfigOption *opt = configOptions; opt->name != nullptr; opt++) {
            usage += std::string("\n\t") + opt->name;
        }
        return RaiseError(interp, ErrCode("ARGS"), usage);
    }
    // Every option and value is checked before any is set, so a bad pair
    // changes nothing.
    for (int i = 1; i < objc; i += 2) {
        const ConfigOption *opt = FindOption(interp, objv[i]);
        if (opt == nullptr || opt->check(interp, objv[i + 1]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    for (int i = 1; i < objc; i += 2) {
        if (FindOption(interp, objv[i])->set(interp, objv[i + 1]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// tensor::info subcommand ?arg ...?
int TensorInfoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return InfoUsage(interp);
    }
    const char *word = Tcl_GetString(objv[1]);
    for (const InfoSubcmd *sub = infoSubcmds; sub->name != nullptr; sub++) {
        if (strcmp(sub->name, word) == 0) {
            return sub->proc(interp, objc, objv);
        }
    }
    return InfoUsage(interp);
}
