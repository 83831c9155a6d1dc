// tensorget_fuzz.cc --
//
//	TensorGet on arbitrary list text. The first byte picks the element
//	type, the rest is the value. A success must give a well-formed record
//	whose written form reads back to the same element count; a failure
//	must leave one message and no storage.

#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    Tcl_Obj *value = Tcl_NewStringObj(reinterpret_cast<const char *>(data + 1),
                                      static_cast<int>(size - 1));
    Tcl_IncrRefCount(value);
    Tensor t;
    memset(&t, 0, sizeof t);
    t.type = data[0] % 6;
    Tcl_SetObjResult(interp, Tcl_NewStringObj("before", -1));
    if (TensorGet(interp, value, &t) == TCL_OK) {
        CheckRecord(&t);
        FUZZ_CHECK(t.order < TENSOR_MAX_ORDER);
        // The probe of one-item levels is silent.
        FUZZ_CHECK(strcmp(Tcl_GetStringResult(interp), "before") == 0);
        TensorPut(interp, &t);
        Tcl_Obj *written = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(written);
        Tensor back;
        memset(&back, 0, sizeof back);
        back.type = t.type;
        FUZZ_CHECK(TensorGet(interp, written, &back) == TCL_OK);
        FUZZ_CHECK(Tensor_NElements(&back) == Tensor_NElements(&t));
        Tensor_FreeData(&back);
        Tcl_DecrRefCount(written);
        Tensor_FreeData(&t);
    } else {
        CheckErrorMessage(interp);
        FUZZ_CHECK(t.data == nullptr);
    }
    Tcl_ResetResult(interp);
    Tcl_DecrRefCount(value);
    return 0;
}
