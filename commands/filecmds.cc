// filecmds.cc --
//
//	The "write" and "writechannel" subcommands: the target cross-section
//	written as a tensor file to a file the command opens or to an open
//	channel; and the reading of a named tensor file.

#include "cmdInt.h"

namespace {

// Reads the optional format word at objv[at]: "binary" (the default) or
// "ascii"/"text".
int GetFileFormat(Tcl_Interp *interp, int at, int objc, Tcl_Obj *const objv[],
                  int *binary)
{
    *binary = 1;
    if (at >= objc) {
        return TCL_OK;
    }
    const char *word = Tcl_GetString(objv[at]);
    if (strcmp(word, "binary") == 0) {
        return TCL_OK;
    }
    if (strcmp(word, "ascii") == 0 || strcmp(word, "text") == 0) {
        *binary = 0;
        return TCL_OK;
    }
    return RaiseError(interp, ErrCode("IO", objv[at]),
                      "Unknown tensor file format \"", objv[at], "\"");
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

// Writes lo..hi. A reflected channel or transform runs scripts as its
// buffers fill, and one that reshapes or deletes the tensor would leave
// the writer reading freed storage; such channels get a copy of the
// section, laid out as the writer lays out a section anyway.
int WriteTarget(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                Tcl_Channel chan, int binary)
{
    if (DriversRunNoScripts(chan)) {
        return TensorWriteSection(interp, tensor, lo, hi, chan, binary);
    }
    TempTensor copy;
    if (CopySectionOut(interp, copy.get(), tensor, lo, hi, true) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorWrite(interp, copy.get(), chan, binary);
}

} // namespace

int ReadTensorFile(Tcl_Interp *interp, Tensor *t, Tcl_Obj *path)
{
    OpenedChannel file(Tcl_FSOpenFileChannel(interp, path, "r", 0777));
    if (file.get() == nullptr) {
        return RaiseError(interp, ErrCode("IO", path), "Could not read file \"", path, "\"");
    }
    return TensorRead(interp, t, file.get());
}

// t ?section cs? write fileName ?binary|ascii|text?
int SubcmdWrite(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                int p, int objc, Tcl_Obj *const objv[])
{
    if (objc <= p + 1) {
        return RaiseError(interp, ErrCode("ARGS"), "Missing file for tensor write");
    }
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"), "Too many args follow file for tensor write");
    }
    int binary;
    if (GetFileFormat(interp, p + 2, objc, objv, &binary) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *path = objv[p + 1];
    OpenedChannel file(Tcl_FSOpenFileChannel(interp, path, "w", 0777));
    if (file.get() == nullptr) {
        return RaiseError(interp, ErrCode("IO", path),
                          "Couldn't open file \"", path, "\" for writing");
    }
    if (WriteTarget(interp, tensor, lo, hi, file.get(), binary) != TCL_OK) {
        return TCL_ERROR;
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

// t ?section cs? writechannel channelName ?binary|ascii|text?
int SubcmdWriteChannel(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                       const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc <= p + 1) {
        return RaiseError(interp, ErrCode("ARGS"), "Missing channel for tensor writechannel");
    }
    if (objc > p + 3) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "Too many args follow channel for tensor writechannel");
    }
    int binary;
    if (GetFileFormat(interp, p + 2, objc, objv, &binary) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Channel chan = GetModeChannel(interp, objv[p + 1], TCL_WRITABLE, "writable");
    if (chan == nullptr) {
        return TCL_ERROR;
    }
    HeldChannel hold(chan);
    return WriteTarget(interp, tensor, lo, hi, chan, binary);
}
