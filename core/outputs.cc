// outputs.cc --
//
//	Staged output tensors: names checked up front, results held aside, and
//	all of them installed at once or none.

#include "outputs.h"

#include <string>

namespace {

// Refuses a name that another command holds, as tensor::create does.
int CheckOutputName(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, Tcl_GetString(name), &info) &&
        Tensor_Lookup(interp, Tcl_GetString(name)) == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", name), "A command named \"", name,
                          "\" already exists");
    }
    return TCL_OK;
}

// The command a name stands for, as Tcl resolves it: the full name of the
// command it finds, else the one Tensor_Register would create (an
// unqualified name in the global namespace, a relative qualified one in
// the current namespace), every run of two or more colons one separator.
// So "q", "::q" and ":::q" are one output.
std::string OutputKey(Tcl_Interp *interp, Tcl_Obj *name)
{
    const char *s = Tcl_GetString(name);
    Tcl_Command cmd = Tcl_FindCommand(interp, s, nullptr, 0);
    if (cmd != nullptr) {
        Tcl_Obj *full = Tcl_NewObj();
        Tcl_IncrRefCount(full);
        Tcl_GetCommandFullName(interp, cmd, full);
        std::string key = Tcl_GetString(full);
        Tcl_DecrRefCount(full);
        return key;
    }
    std::string key;
    if (strstr(s, "::") == nullptr) {
        key = "::";
    } else if (s[0] != ':' || s[1] != ':') {
        key = Tcl_GetCurrentNamespace(interp)->fullName;
        if (key != "::") {
            key += "::";
        }
    }
    for (const char *p = s; *p != '\0';) {
        if (p[0] == ':' && p[1] == ':') {
            while (*p == ':') {
                p++;
            }
            if (key.size() < 2 || key.compare(key.size() - 2, 2, "::") != 0) {
                key += "::";
            }
        } else {
            key += *p++;
        }
    }
    return key;
}

} // namespace

Outputs::~Outputs()
{
    for (Slot &slot : slots_) {
        Tensor_FreeData(&slot.staged);
    }
}

int Outputs::Add(Tcl_Interp *interp, Tcl_Obj *name)
{
    const std::string key = OutputKey(interp, name);
    for (const Slot &slot : slots_) {
        if (OutputKey(interp, slot.name) == key) {
            return RaiseError(interp, ErrCode("ARGS", name), "output \"", name,
                              "\" is named twice");
        }
    }
    if (CheckOutputName(interp, name) != TCL_OK) {
        return TCL_ERROR;
    }
    Slot slot;
    slot.name = name;
    memset(&slot.staged, 0, sizeof(Tensor));
    slot.staged.type = TENSOR_DOUBLE;
    slots_.push_back(slot);
    return TCL_OK;
}

int Outputs::Shape(Tcl_Interp *interp, int i, int order, const int dims[], double **data)
{
    Tensor *t = &slots_[static_cast<size_t>(i)].staged;
    Tensor_FreeData(t);
    t->order = order;
    int64_t n = 1;
    for (int k = 0; k < order; k++) {
        t->dims[k] = dims[k];
        n *= dims[k];
    }
    if (n * static_cast<int64_t>(sizeof(double)) > INT_MAX) {
        Tcl_Obj *name = slots_[static_cast<size_t>(i)].name;
        return RaiseError(interp, ErrCode("MEMORY", name), "result \"", name,
                          "\" would take more than 2147483647 bytes");
    }
    if (Tensor_AllocData(interp, t) != TCL_OK) {
        SetErrorCode(interp, ErrCode("MEMORY", slots_[static_cast<size_t>(i)].name));
        return TCL_ERROR;
    }
    *data = static_cast<double *>(t->data);
    return TCL_OK;
}

int Outputs::Commit(Tcl_Interp *interp)
{
    // Every check and allocation first, so that installing cannot fail
    // half-way.
    std::vector<Tensor *> target(slots_.size(), nullptr);
    std::vector<NewTensor> fresh(slots_.size());
    for (size_t i = 0; i < slots_.size(); i++) {
        if (CheckOutputName(interp, slots_[i].name) != TCL_OK) {
            return TCL_ERROR;
        }
        target[i] = Tensor_Lookup(interp, Tcl_GetString(slots_[i].name));
        if (target[i] == nullptr && !fresh[i].Alloc()) {
            return RaiseError(interp, ErrCode("MEMORY"), "not enough memory for ", who_);
        }
    }
    for (size_t i = 0; i < slots_.size(); i++) {
        Tensor *dst = target[i];
        if (dst != nullptr) {
            Tensor_FreeData(dst);
        } else {
            dst = fresh[i].get();
        }
        *dst = slots_[i].staged;
        slots_[i].staged.data = nullptr;
        if (target[i] == nullptr) {
            fresh[i].Register(interp, slots_[i].name);
        }
    }
    return TCL_OK;
}
