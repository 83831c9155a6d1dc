// create.cc --
//
//	tensor::create: a new tensor from a size, a nested list, a file or an
//	open channel, and the command that stands for it.

#include "cmdInt.h"

namespace {

void CreateUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord)
{
    RaiseError(interp, ErrCode("ARGS"), "usage: \n\t", cmdWord, " tensorname ?opts?",
               "\nwhere legal options are:\n", "\t-type tensor_type\n",
               "\t-size <vector>\n", "\t-initial <init_value_matrix>\n",
               "\t-initfile <file_name>\n", "\t-initchannel <channel>\n",
               "You must use exactly one -size, -initial, -initfile, or -initchannel option");
}

int ReadFromChannel(Tcl_Interp *interp, Tensor *t, const std::string &name)
{
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, name.c_str(), &mode);
    if (chan == nullptr) {
        return RaiseError(interp, ErrCode("IO", name), "\"", name, "\" is not an open I/O channel");
    }
    if (!(mode & TCL_READABLE)) {
        return RaiseError(interp, ErrCode("IO", name),
                          "channel \"", name, "\" is not open for reading");
    }
    HeldChannel hold(chan);
    if (TensorRead(interp, t, chan) != TCL_OK) {
        Tcl_Obj *nameObj = Tcl_NewStringObj(name.c_str(), -1);
        Tcl_IncrRefCount(nameObj);
        NameIoFault(interp, nameObj);
        Tcl_DecrRefCount(nameObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// tensor::create tensorName option value ?option value ...?
int TensorCreateCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc <= 3) {
        CreateUsage(interp, objv[0]);
        return TCL_ERROR;
    }
    NewTensor rec;
    if (rec.Make(interp, objv[1]) != TCL_OK) {
        return TCL_ERROR;
    }
    Tensor *t = rec.get();
    t->type = TENSOR_DOUBLE;
    t->order = -1;

    enum { NONE, SIZE, INITIAL, INITFILE, INITCHANNEL } source = NONE;
    Tcl_Obj *sourceObj = nullptr;
    static const struct { const char *option; const char *missing; } sources[] = {
        {"-size", "-size must be followed by an array of numbers"},
        {"-initial", "-initial must be followed by an array of numbers"},
        {"-initfile", "-initfile must be followed by a file name"},
        {"-initchannel", "-initchannel must be followed by a channel name"},
    };
    for (int i = 2; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        bool hasValue = i + 1 < objc;
        if (strcmp(opt, "-type") == 0) {
            if (!hasValue) {
                Tcl_Obj *msg = Tcl_NewStringObj("-type must be followed by one of:\n", -1);
                for (int k = 0; tensor_type_trans[k] != nullptr; k++) {
                    Tcl_AppendStringsToObj(msg, "\t", tensor_type_trans[k], "\n", nullptr);
                }
                Tcl_SetObjResult(interp, msg);
                SetErrorCode(interp, ErrCode("TYPE"));
                return TCL_ERROR;
            }
            if (Tcl_GetIndexFromObjStruct(interp, objv[i + 1], tensor_type_trans,
                                          sizeof(char *), "Unknown tensor type",
                                          TCL_EXACT, &t->type) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        int which = -1;
        for (int k = 0; k < 4; k++) {
            if (strcmp(opt, sources[k].option) == 0) {
                which = k;
            }
        }
        if (which < 0) {
            return RaiseError(interp, ErrCode("ARGS"), "Unknown option \"", objv[i], "\"");
        }
        if (source != NONE) {
            return RaiseError(interp, ErrCode("ARGS"), "only one of -size, -initial, -initfile, "
                              "and -initchannel may be used in a single tensor command");
        }
        if (!hasValue) {
            return RaiseError(interp, ErrCode("ARGS"), sources[which].missing);
        }
        source = static_cast<decltype(source)>(SIZE + which);
        sourceObj = objv[i + 1];
        if (source == SIZE &&
            TensorGetDims(interp, sourceObj, &t->order, t->dims) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int result = TCL_ERROR;
    switch (source) {
    case NONE:
        return RaiseError(interp, ErrCode("ARGS"), "tensor command must have exactly one -size, "
                          "-initial, -initfile, or -initchannel option");
    case SIZE:
        result = Tensor_AllocData(interp, t);
        break;
    case INITIAL:
        result = TensorGet(interp, sourceObj, t);
        break;
    case INITFILE:
        result = ReadTensorFile(interp, t, sourceObj);
        break;
    case INITCHANNEL:
        result = ReadFromChannel(interp, t, Tcl_GetString(sourceObj));
        break;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    rec.Register(interp, objv[1]);
    return TCL_OK;
}
