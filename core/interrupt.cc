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
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_LimitExceeded(interp)) {
        return TCL_ERROR;
    }
    return Tcl_LimitCheck(interp);
}
