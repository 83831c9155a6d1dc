// interrupt.cc --
//
//	Error codes of package errors, the failure of a frame that caught an
//	exception, and the poll of cancellation and interpreter limits that
//	long loops make.

#include "tensorInt.h"

#include <exception>
#include <new>
#include <stdexcept>

// Called from CatchAtFrame's handler, where the exception is the current
// one. A length_error is a size the library cannot hold, so memory too.
int FrameFailure(Tcl_Interp *interp, const char *what) noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    } catch (const std::exception &e) {
        return RaiseError(interp, ErrCode("VALUE"), e.what());
    } catch (...) {
        return RaiseError(interp, ErrCode("VALUE"), "unexpected failure in ",
                          what != nullptr ? what : "tensor operation");
    }
    if (what == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    return RaiseError(interp, ErrCode("MEMORY"), "not enough memory to run ", what);
}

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

// Whether the time limit has passed: Tcl_LimitCheck looks at a limit only
// on every granularity-th tick of a counter that the bytecode engine
// advances, which a loop in C never does, so the poll looks itself.
static bool TimeLimitPassed(Tcl_Interp *interp)
{
    Tcl_Time limit, now;
    Tcl_LimitGetTime(interp, &limit);
    Tcl_GetTime(&now);
    return now.sec > limit.sec || (now.sec == limit.sec && now.usec > limit.usec);
}

int CheckInterrupt(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return TCL_OK;
    }
    // `interp cancel` from another thread (thread::cancel) marks an
    // asynchronous handler that sets the interpreter's cancel flag once it
    // runs, as the bytecode engine runs it between commands.
    if (Tcl_AsyncReady()) {
        int code = Tcl_AsyncInvoke(interp, TCL_OK);
        if (code == TCL_ERROR) {
            return TCL_ERROR;
        }
    }
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK) {
        return TCL_ERROR;
    }
    bool time = Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME) != 0;
    bool commands = Tcl_LimitTypeEnabled(interp, TCL_LIMIT_COMMANDS) != 0;
    if (!(time && TimeLimitPassed(interp)) && !commands) {
        return TCL_OK;
    }
    // Tcl_LimitCheck with both granularities at 1 looks at both limits now:
    // it runs their handlers, which may raise them, and fails with Tcl's
    // own message and code when they still hold. The command count moves
    // only where a script runs meanwhile (a reflected channel, a trace).
    int timeGranularity = Tcl_LimitGetGranularity(interp, TCL_LIMIT_TIME);
    int commandGranularity = Tcl_LimitGetGranularity(interp, TCL_LIMIT_COMMANDS);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, 1);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_COMMANDS, 1);
    int code = Tcl_LimitCheck(interp);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_TIME, timeGranularity);
    Tcl_LimitSetGranularity(interp, TCL_LIMIT_COMMANDS, commandGranularity);
    return code;
}

bool TakeInterrupt(Tcl_Interp *interp)
{
    if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) != TCL_OK) {
        return true;
    }
    if (!Tcl_LimitExceeded(interp) && !Tcl_AsyncReady()) {
        return false;
    }
    return CheckInterrupt(interp) != TCL_OK;
}
