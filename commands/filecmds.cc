// filecmds.cc --
//
//	The "write" and "writechannel" subcommands: the target cross-section
//	written in a format of io/formats.cc (the tensor file by default) to a
//	file the command opens or to an open channel; and the reading of a
//	named tensor file.

#include "cmdInt.h"
#include "../io/formats.h"
#include "../io/image.h"

namespace {

// Reads the optional format word at objv[at] (binary, the default, when
// there is none) and checks that the format holds the target lo..hi in the
// shape the binary form records for it, before any file is opened.
int GetFileFormat(Tcl_Interp *interp, const Tensor *tensor, const int lo[], const int hi[],
                  int at, int objc, Tcl_Obj *const objv[], const WriteFormat **format)
{
    *format = FindWriteFormat(at < objc ? Tcl_GetString(objv[at]) : "binary");
    if (*format == nullptr) {
        return RaiseError(interp, ErrCode("IO", objv[at]),
                          "Unknown tensor file format \"", objv[at], "\"");
    }
    if ((*format)->check == nullptr) {
        return TCL_OK;
    }
    int dims[TENSOR_MAX_ORDER];
    for (int i = 0; i < tensor->order; i++) {
        dims[i] = hi[i] < lo[i] ? 0 : hi[i] - lo[i] + 1;
    }
    return (*format)->check(interp, tensor->type, tensor->order, dims);
}

// The words after the format word: none, or "-quality q" (1 to 100) for
// jpeg; *quality is -1 for the format's default. tooMany is the message for
// other words.
int GetWriteQuality(Tcl_Interp *interp, int at, int objc, Tcl_Obj *const objv[],
                    const char *tooMany, int *quality)
{
    *quality = -1;
    if (at >= objc) {
        return TCL_OK;
    }
    if (strcmp(Tcl_GetString(objv[at - 1]), "jpeg") != 0 || objc != at + 2 ||
        strcmp(Tcl_GetString(objv[at]), "-quality") != 0) {
        return RaiseError(interp, ErrCode("ARGS"), tooMany);
    }
    if (Tcl_GetIntFromObj(interp, objv[at + 1], quality) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*quality < 1 || *quality > 100) {
        return RaiseError(interp, ErrCode("VALUE", objv[at + 1]), "JPEG quality \"",
                          objv[at + 1], "\" is not from 1 to 100");
    }
    return TCL_OK;
}

// Owns a channel the command opened; closes it on every path.
class OpenedChannel {
public:
    explicit OpenedChannel(Tcl_Channel chan) : chan_(chan) {}
    ~OpenedChannel() { if (chan_ != nullptr) Tcl_Close(nullptr, chan_); }
    OpenedChannel(const OpenedChannel &) = delete;
    OpenedChannel &operator=(const OpenedChannel &) = delete;
    Tcl_Channel get() const { return chan_; }
    // Closes now, with Tcl's message in the result if the final flush
    // fails.
    int Close(Tcl_Interp *interp)
    {
        Tcl_Channel chan = chan_;
        chan_ = nullptr;
        return Tcl_Close(interp, chan);
    }
private:
    Tcl_Channel chan_;
};

// True when every driver in the channel's stack is one of Tcl's own that
// never runs a script while data is sent.
bool DriversRunNoScripts(Tcl_Channel chan)
{
    static const char *const quiet[] = {"file", "tty", "tcp", "pipe",
                                        "console", "serial", "zlib"};
    for (Tcl_Channel c = Tcl_GetTopChannel(chan); c != nullptr;
         c = Tcl_GetStackedChannel(c)) {
        const char *type = Tcl_GetChannelType(c)->typeName;
        bool known = false;
        for (const char *q : quiet) {
            known = known || strcmp(type, q) == 0;
        }
        if (!known) {
            return false;
        }
    }
    return true;
}

// Writes lo..hi in the format. A reflected channel or transform runs
// scripts as its buffers fill, and one that reshapes or deletes the tensor
// would leave the writer reading freed storage; such channels, and every
// section short of the whole, get a copy of the section in the shape the
// binary form records for it.
int WriteTarget(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                Tcl_Channel chan, const WriteFormat *format, int quality)
{
    auto write = [&](Tensor *t) {
        return quality < 0 ? format->write(interp, t, chan)
                           : WriteJpegQuality(interp, t, chan, quality);
    };
    if (DriversRunNoScripts(chan) && IsWholeSection(tensor, lo, hi)) {
        return write(tensor);
    }
    TempTensor copy;
    if (CopySectionOut(interp, copy.get(), tensor, lo, hi, true) != TCL_OK) {
        return TCL_ERROR;
    }
    return write(copy.get());
}

} // namespace

int NameIoFault(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1), *code = nullptr;
    Tcl_IncrRefCount(options);
    Tcl_IncrRefCount(key);
    Tcl_Obj *cls[2];
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr &&
        Tcl_ListObjIndex(nullptr, code, 0, &cls[0]) == TCL_OK && cls[0] != nullptr &&
        Tcl_ListObjIndex(nullptr, code, 1, &cls[1]) == TCL_OK && cls[1] != nullptr &&
        strcmp(Tcl_GetString(cls[0]), "TENSOR") == 0 && strcmp(Tcl_GetString(cls[1]), "IO") == 0) {
        SetErrorCode(interp, ErrCode("IO", name));
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return TCL_ERROR;
}

int ReadTensorFile(Tcl_Interp *interp, Tensor *t, Tcl_Obj *path, int type)
{
    OpenedChannel file(Tcl_FSOpenFileChannel(interp, path, "r", 0777));
    if (file.get() == nullptr) {
        return RaiseError(interp, ErrCode("IO", path), "Could not read file \"", path, "\"");
    }
    if (TensorReadAs(interp, t, file.get(), type) != TCL_OK) {
        return NameIoFault(interp, path);
    }
    return TCL_OK;
}

// t ?section cs? write fileName ?format? ?-quality q?
int SubcmdWrite(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                int p, int objc, Tcl_Obj *const objv[])
{
    if (objc <= p + 1) {
        return RaiseError(interp, ErrCode("ARGS"), "Missing file for tensor write");
    }
    const WriteFormat *format;
    int quality;
    if (GetWriteQuality(interp, p + 3, objc, objv, "Too many args follow file for tensor write",
                        &quality) != TCL_OK ||
        GetFileFormat(interp, tensor, lo, hi, p + 2, objc, objv, &format) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *path = objv[p + 1];
    OpenedChannel file(Tcl_FSOpenFileChannel(interp, path, "w", 0666));
    if (file.get() == nullptr) {
        return RaiseError(interp, ErrCode("IO", path),
                          "Couldn't open file \"", path, "\" for writing");
    }
    if (WriteTarget(interp, tensor, lo, hi, file.get(), format, quality) != TCL_OK) {
        return NameIoFault(interp, path);
    }
    // The output is buffered: a full disk shows only when the file is
    // flushed on closing, and must not pass as a finished write.
    Tcl_ResetResult(interp);
    if (file.Close(interp) != TCL_OK) {
        Tcl_Obj *why = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(why);
        RaiseError(interp, ErrCode("IO", path), "Error writing file \"", path, "\": ", why);
        Tcl_DecrRefCount(why);
        return TCL_ERROR;
    }
    return TCL_OK;
}

// t ?section cs? writechannel channelName ?format? ?-quality q?
int SubcmdWriteChannel(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                       const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc <= p + 1) {
        return RaiseError(interp, ErrCode("ARGS"), "Missing channel for tensor writechannel");
    }
    const WriteFormat *format;
    int quality;
    if (GetWriteQuality(interp, p + 3, objc, objv,
                        "Too many args follow channel for tensor writechannel",
                        &quality) != TCL_OK ||
        GetFileFormat(interp, tensor, lo, hi, p + 2, objc, objv, &format) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Channel chan = GetModeChannel(interp, objv[p + 1], TCL_WRITABLE, "writable");
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    HeldChannel hold(chan);
    if (WriteTarget(interp, tensor, lo, hi, chan, format, quality) != TCL_OK) {
        return NameIoFault(interp, objv[p + 1]);
    }
    return TCL_OK;
}
