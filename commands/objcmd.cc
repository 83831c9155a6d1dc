// objcmd.cc --
//
//	The object command of every tensor: dispatch of its words, the
//	optional section prefix, the queries and the usage text.

#include "cmdInt.h"

// Runs every command of the form "t word ...", with the tensor record arriving as client data.
// TensorObjCmd starts from bounds lo..hi that cover the whole tensor, then tries the queries, the
// whole-tensor subcommands, an optional "section" prefix that narrows the bounds, the data
// subcommands and last the operators. That order has meaning: queries and whole-tensor words are
// recognised only as the first word, while data subcommands and operators may follow a section.
// The usage text and the channel check also serve the code that parses operands.
void TensorObjUsage(Tcl_Interp *interp, const char *name)
{
    static const char *const lines[] = {
        " order\n", " type\n", " dimensions\n", " flipindices <index_list>\n",
        " permuteindices <index_list>\n", " <cross_section> write <file>\n",
        " <cross_section> op operand\n",
    };
    Tcl_Obj *msg = Tcl_NewStringObj("Usage:\n", -1);
    for (const char *line : lines) {
        Tcl_AppendStringsToObj(msg, "\t", name, line, nullptr);
    }
    Tcl_AppendStringsToObj(msg,
        "The cross-section is optional. Legal valuse for \"op\"\n",
        "are =, +=, -=, *=, /=, <, <=, >, >=, ==, and !=.\n",
        "Legal forms for the operand are\n",
        "\ttensor <tensor> cross_section\n", "\tarray <array>\n",
        "\tscalar <value>\n", "\tfile <file_name>\n",
        "\tcontraction <tensor> <index-pair>\n",
        "\tmultensor <tensor> <tensor> <index-pair>\n",
        "\touter <tensor> <tensor>\n", nullptr);
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", name));
}

Tcl_Channel GetModeChannel(Tcl_Interp *interp, Tcl_Obj *name, int modeMask,
                           const char *adjective)
{
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(name), &mode);
    if (chan == nullptr) {
        // On either failure the caller gets null with the message already set, so it only has to
        // return TCL_ERROR.
        RaiseError(interp, ErrCode("IO", name), "Channel \"", name, "\" is not open");
        return nullptr;
    }
    // Each bit in modeMask must be present, but extra ones do no harm: a channel open for both
    // reading and writing passes a test for TCL_READABLE.
    if ((mode & modeMask) != modeMask) {
        RaiseError(interp, ErrCode("IO", name), "Channel \"", name, "\" is not ", adjective);
        return nullptr;
    }
    return chan;
}

namespace {

using WholeSubcmd = int (*)(Tcl_Interp *, Tensor *, int, Tcl_Obj *const[]);
using SectionSubcmd = int (*)(Tcl_Interp *, Tensor *, const int[], const int[],
                              int, int, Tcl_Obj *const[]);

// t order | type | is_empty | dimensions
int Query(Tcl_Interp *interp, Tensor *t, int which, int objc)
{
    // Indexed by which, so the rows must follow the order of the queries table in TensorObjCmd, as
    // must the cases of the switch below.
    static const char *const tooMany[] = {
        "tensor order command accepts no arguments",
        "tensor type command accepts no arguments",
        "tensor is_empty command accepts no arguments",
        "tensor dimensions command accepts no arguments",
    };
    if (objc != 2) {
        return RaiseError(interp, ErrCode("ARGS"), tooMany[which]);
    }
    Tcl_Obj *result;
    switch (which) {
    case 0:
        result = Tcl_NewIntObj(t->order);
        break;
    case 1:
        result = Tcl_NewStringObj(type_to_name[t->type], -1);
        break;
    case 2:
        // Emptiness is judged by missing storage, not by the dimensions.
        result = Tcl_NewBooleanObj(t->data == nullptr);
        break;
    default:
        // An order of 0 gives an empty list.
        result = Tcl_NewListObj(0, nullptr);
        for (int i = 0; i < t->order; i++) {
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(t->dims[i]));
        }
        break;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// These handlers receive no bounds, so their words do not work after a section: "t section cs
// swap" misses this table and ends in the usage text.
const struct { const char *word; WholeSubcmd proc; } wholeSubcmds[] = {
    {"flipindices", SubcmdFlipIndices}, {"permuteindices", SubcmdPermuteIndices},
    {"reshape", SubcmdReshape},         {"swap", SubcmdSwap},
    {"permute", SubcmdPermute},         {"delete", SubcmdDelete},
    {"insert", SubcmdInsert},
};

// These handlers receive the bounds and p, the position of their own word, so they find their
// arguments relative to p with or without a section prefix.
const struct { const char *word; SectionSubcmd proc; } dataSubcmds[] = {
    {"write", SubcmdWrite},           {"writechannel", SubcmdWriteChannel},
    {"minmax", SubcmdMinMax},         {"saturate", SubcmdSaturate},
    {"substitute", SubcmdSubstitute}, {"sequence", SubcmdSequence},
    {"put", SubcmdPut},               {"apply", SubcmdApply},
    {"listindices", SubcmdListIndices},
};

} // namespace

int TensorObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[])
{
    Tensor *t = static_cast<Tensor *>(clientData);
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    // Set before any dispatch, so forms without a section act on the whole tensor.
    WholeSection(t, lo, hi);
    // The bare command returns the contents of the tensor. This also ensures that objv[1] exists
    // below.
    if (objc < 2) {
        return TensorPutSection(interp, t, lo, hi);
    }
    const char *word = Tcl_GetString(objv[1]);
    static const char *const queries[] = {"order", "type", "is_empty", "dimensions"};
    for (int q = 0; q < 4; q++) {
        if (strcmp(word, queries[q]) == 0) {
            return Query(interp, t, q, objc);
        }
    }
    for (const auto &s : wholeSubcmds) {
        if (strcmp(word, s.word) == 0) {
            return s.proc(interp, t, objc, objv);
        }
    }
    int p = 1;
    if (strcmp(word, "section") == 0) {
        if (objc == 2) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "\"section\" must be followed by a tensor cross-section");
        }
        // The bounds still cover the whole tensor when this call reads the cross-section.
        if (TensorGetSectionIndex(interp, objv[2], t, lo, hi) != TCL_OK) {
            return TCL_ERROR;
        }
        // In "t section cs = scalar 5" the operator is objv[3]; without the prefix it is objv[1],
        // hence the start at 1.
        p = 3;
        // A section with nothing after it returns those elements. Without this return, objv[p]
        // below would lie past the last word.
        if (objc == 3) {
            return TensorPutSection(interp, t, lo, hi);
        }
    }
    // A section subcommand or an operator; words beginning with s name only
    // the s-subcommands.
    const char *w = Tcl_GetString(objv[p]);
    for (const auto &s : dataSubcmds) {
        if (strcmp(w, s.word) == 0) {
            return s.proc(interp, t, lo, hi, p, objc, objv);
        }
    }
    // No operator begins with s, so the operator parser would refuse such a word too.
    if (w[0] == 's') {
        TensorObjUsage(interp, Tcl_GetString(objv[0]));
        return TCL_ERROR;
    }
    // Whatever is left must be an operator; SubcmdOperator answers an unknown word with the usage
    // text.
    return SubcmdOperator(interp, t, lo, hi, p, objc, objv);
}
