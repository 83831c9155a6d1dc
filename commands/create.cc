// create.cc --
//
//	tensor::create: a new tensor from a size, a nested list, a file, an
//	open channel, an operand or another tensor's shape, and the command
//	that stands for it.

#include "cmdInt.h"
#include "../io/formats.h"

#include <memory>
#include <vector>

namespace {

void CreateUsage(Tcl_Interp *interp, Tcl_Obj *cmdWord)
{
    RaiseError(interp, ErrCode("ARGS"), "usage: \n\t", cmdWord, " tensorname ?opts?",
               "\nwhere legal options are:\n", "\t-type tensor_type\n",
               "\t-size <vector>\n", "\t-initial <init_value_matrix>\n",
               "\t-initfile <file_name>\n", "\t-initchannel <channel>\n",
               "\t-from {<operand_kind> ?<arg> ...?}\n", "\t-like <tensor>\n",
               "You must use exactly one -size, -initial, -initfile, -initchannel, -from, "
               "or -like option");
}

// -initchannel: read into type when .npy, -1 for the file's type.
int ReadFromChannel(Tcl_Interp *interp, Tensor *t, const std::string &name, int type)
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
    if (TensorReadAs(interp, t, chan, type) != TCL_OK) {
        Tcl_Obj *nameObj = Tcl_NewStringObj(name.c_str(), -1);
        Tcl_IncrRefCount(nameObj);
        NameIoFault(interp, nameObj);
        Tcl_DecrRefCount(nameObj);
        return TCL_ERROR;
    }
    return TCL_OK;
}

enum Source { NONE, SIZE, INITIAL, INITFILE, INITCHANNEL, FROM, LIKE };

// The options of one tensor::create: the element type, and the one source
// with its word (for -size, the extents already read).
struct CreateOptions {
    int type = TENSOR_DOUBLE;
    bool typeGiven = false;
    Source source = NONE;
    Tcl_Obj *sourceObj = nullptr;
    int order = -1;
    int dims[TENSOR_MAX_ORDER] = {0};
};

int TypeOption(Tcl_Interp *interp, int i, int objc, Tcl_Obj *const objv[], CreateOptions *o)
{
    if (i + 1 >= objc) {
        Tcl_Obj *msg = Tcl_NewStringObj("-type must be followed by one of:\n", -1);
        for (int k = 0; tensor_type_trans[k] != nullptr; k++) {
            Tcl_AppendStringsToObj(msg, "\t", tensor_type_trans[k], "\n", nullptr);
        }
        Tcl_SetObjResult(interp, msg);
        SetErrorCode(interp, ErrCode("TYPE"));
        return TCL_ERROR;
    }
    o->typeGiven = true;
    return Tcl_GetIndexFromObjStruct(interp, objv[i + 1], tensor_type_trans, sizeof(char *),
                                     "Unknown tensor type", TCL_EXACT, &o->type);
}

// Reads the option words of tensor::create from objv[2], checking each as
// it comes, so the first fault is the one reported.
int ParseCreateOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], CreateOptions *o)
{
    static const struct { const char *option; const char *missing; } sources[] = {
        {"-size", "-size must be followed by an array of numbers"},
        {"-initial", "-initial must be followed by an array of numbers"},
        {"-initfile", "-initfile must be followed by a file name"},
        {"-initchannel", "-initchannel must be followed by a channel name"},
        {"-from", "-from must be followed by an operand"},
        {"-like", "-like must be followed by a tensor name"},
    };
    for (int i = 2; i < objc; i += 2) {
        const char *opt = Tcl_GetString(objv[i]);
        if (strcmp(opt, "-type") == 0) {
            if (TypeOption(interp, i, objc, objv, o) != TCL_OK) {
                return TCL_ERROR;
            }
            continue;
        }
        int which = -1;
        for (int k = 0; k < 6; k++) {
            if (strcmp(opt, sources[k].option) == 0) {
                which = k;
            }
        }
        if (which < 0) {
            return RaiseError(interp, ErrCode("ARGS"), "Unknown option \"", objv[i], "\"");
        }
        if (o->source != NONE) {
            // The message from before -from and -like, for the options it names.
            return RaiseError(interp, ErrCode("ARGS"), o->source >= FROM || which >= 4
                              ? "only one of -size, -initial, -initfile, -initchannel, -from "
                                "and -like may be used in a single tensor command"
                              : "only one of -size, -initial, -initfile, "
                                "and -initchannel may be used in a single tensor command");
        }
        if (i + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"), sources[which].missing);
        }
        o->source = static_cast<Source>(SIZE + which);
        o->sourceObj = objv[i + 1];
        if (o->source == SIZE &&
            TensorGetDims(interp, o->sourceObj, &o->order, o->dims) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// -from {kind ?arg ...?}: the operand as the operator forms build it, in
// its own type, or converted to the type -type gave.
int CreateFrom(Tcl_Interp *interp, Tensor *t, const CreateOptions &o, Tcl_Obj *cmdWord)
{
    // A private copy of the list, whose elements no script run by the
    // operand (a reflected channel) can free.
    Tcl_Obj *listCopy = Tcl_DuplicateObj(o.sourceObj);
    Tcl_IncrRefCount(listCopy);
    std::unique_ptr<Tcl_Obj, void (*)(Tcl_Obj *)> listRef(listCopy, [](Tcl_Obj *obj) {
        Tcl_DecrRefCount(obj);
    });
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, listCopy, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    std::vector<Tcl_Obj *> words(items, items + n);
    words.insert(words.begin(), cmdWord);
    TempTensor operand;
    if (BuildOperand(interp, 0, n + 1, words.data(), operand.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!o.typeGiven || operand->type == o.type) {
        operand.MoveInto(t);
        return TCL_OK;
    }
    t->type = o.type;
    t->order = operand->order;
    memcpy(t->dims, operand->dims, sizeof(t->dims));
    if (Tensor_AllocData(interp, t) != TCL_OK) {
        return TCL_ERROR;
    }
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    WholeSection(t, lo, hi);
    return TensorCopySection(interp, t, lo, hi, operand.get(), lo, hi);
}

// -like T: T's extents, zero-filled, in T's type unless -type gave one.
int CreateLike(Tcl_Interp *interp, Tensor *t, const CreateOptions &o)
{
    const Tensor *like = Tensor_Lookup(interp, Tcl_GetString(o.sourceObj));
    if (like == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", o.sourceObj), "No such tensor \"",
                          o.sourceObj, "\"");
    }
    t->type = o.typeGiven ? o.type : like->type;
    t->order = like->order;
    memcpy(t->dims, like->dims, sizeof(t->dims));
    return Tensor_AllocData(interp, t);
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
    CreateOptions o;
    if (ParseCreateOptions(interp, objc, objv, &o) != TCL_OK) {
        return TCL_ERROR;
    }
    Tensor *t = rec.get();
    t->type = o.type;
    t->order = o.order;
    memcpy(t->dims, o.dims, sizeof(t->dims));
    int result = TCL_ERROR;
    switch (o.source) {
    case NONE:
        return RaiseError(interp, ErrCode("ARGS"), "tensor command must have exactly one -size, "
                          "-initial, -initfile, or -initchannel option");
    case SIZE:
        result = Tensor_AllocData(interp, t);
        break;
    case INITIAL:
        result = TensorGet(interp, o.sourceObj, t);
        break;
    case INITFILE:
        result = ReadTensorFile(interp, t, o.sourceObj, o.typeGiven ? o.type : -1);
        break;
    case INITCHANNEL:
        result = ReadFromChannel(interp, t, Tcl_GetString(o.sourceObj),
                                 o.typeGiven ? o.type : -1);
        break;
    case FROM:
        result = CreateFrom(interp, t, o, objv[0]);
        break;
    case LIKE:
        result = CreateLike(interp, t, o);
        break;
    }
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    rec.Register(interp, objv[1]);
    return TCL_OK;
}

