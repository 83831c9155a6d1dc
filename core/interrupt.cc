// interrupt.cc --
//
//	Error codes of package errors, and the poll of cancellation and
//	interpreter limits that long loops make.

#include "tensorInt.h"

void SetErrorCode(Tcl_Interp *interp, const ErrCode &code)
{
    if (interp == nullptr) {
        return;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("TENSOR", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(code.cls, -1));
    for (const ErrCode::Detail &d : code.detail) {
        Tcl_Obj *item = nullptr;
        switch (d.kind) {
        case ErrCode::Detail::NONE: break;
        case ErrCode::Detail::STR: item = Tcl_NewStringObj(d.str, -1); break;
        case ErrCode::Detail::OBJ: item = d.obj; break;
        case ErrCode::Detail::INT: item = Tcl_NewIntObj(d.num); break;
        }
        if (item != nullptr) {
            Tcl_ListObjAppendElement(nullptr, list, item);
        }
    }
    Tcl_SetObjErrorCode(interp, list);
}

int CheckInterrupt(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return TCL_OK;
    }
    // A cancel from another thread (`interp cancel` there, thread::cancel)
    // arrives as an asynchronous handler that marks the interpreter; the
    // bytecode engine runs such handlers between commands, a long loop
    // here.
    if (Tcl_AsyncReady()) {
        int code = Tcl_AsyncInvoke(interp, TCL_OK);
        if (code != TCL_OK) {
            return code;
        }
    }
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_LimitExceeded(interp)) {
        return TCL_ERROR;
    }
    // Tcl_LimitCheck looks at the clock only on every granularity-th tick
    // of a counter that the bytecode engine advances and it does not: here
    // the clock is looked at on every check.
    int granularity = 1;
    if (Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME)) {
        granularity = Tcl_LimitGetGranularity(interp, TCL_LIMIT_TIME);
        Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
    }
    int code = Tcl_LimitCheck(interp);
    if (granularity != 1) {
        Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, granularity);
    }
    return code;
}
