// objcmd.cc --
//
//	The object command of every tensor: dispatch of its words, the
//	optional section prefix, the queries and the usage text.

#include "cmdInt.h"

#include <algorithm>
#include <vector>

// The forms of a tensor command, as they are typed after its name.
static const char *const usageForms[] = {
    " order", " type", " is_empty", " dimensions",
    " flipindices <indices>",
    " permuteindices <permutation>",
    " reshape <sizes>",
    " swap <dim> <slices>",
    " permute <dim> <slices>",
    " delete <dim> <slices>",
    " insert <count> <dim> before|after <pos>",
    " ?section <cs>?",
    " ?section <cs>? write <file> ?<format>?",
    " ?section <cs>? writechannel <channel> ?<format>?",
    " ?section <cs>? minmax ?-indices?",
    " ?section <cs>? saturate <low> <high>",
    " ?section <cs>? substitute <table>",
    " ?section <cs>? sequence",
    " ?section <cs>? put into <array> ?if <cmpop> <number>? ?-offset <offsets>?",
    " ?section <cs>? apply <function>",
    " ?section <cs>? listindices ?<components>? where <cmpop> <operand>",
    " ?section <cs>? <op> <operand>",
};

// The operand kinds after an operator, with their words.
static const char *const usageOperands[] = {
    "scalar <number>",
    "array <value>",
    "tensor <tensor> ?section <cs>?",
    "file <file>",
    "channel <channel>",
    "contraction <tensor> <indices>",
    "multensor <tensor> <tensor> {<p> <q>}",
    "outer <tensor> <tensor>",
    "boolean <tensor> ?section <cs>? <cmpop> scalar <number>",
    "boolean <tensor> ?section <cs>? <cmpop> tensor <tensor> ?section <cs>?",
    "reduce <reduction> <tensor> <indices>",
    "random uniform|normal ?<a> <b>?",
    "random integer <lo> <hi>",
    "sort <tensor> <index>",
    "argsort <tensor> <index>",
    "partition <tensor> <index> <k>",
    "cumsum <tensor> <index>",
    "cumprod <tensor> <index>",
    "diff <tensor> <index> ?<n>?",
    "concat <dim> <piece> ?<piece>?",
    "stack <dim> <piece> ?<piece>?",
    "tile <counts> <piece>",
    "repeat <counts> <dim> <piece>",
    "linspace <start> <stop> <n> ?<endpoint>?",
    "arange ?<start>? <stop> ?<step>?",
    "identity <n>",
    "eye <n> ?<m>? ?<k>?",
    "diag <tensor> ?<k>?",
    "full <sizes> <number>",
    "histogram <piece> <bins> ?-range {<lo> <hi>}? ?-weights <piece>?",
    "histogram_edges <piece> <bins> ?-range {<lo> <hi>}?",
    "bincount <vector> ?-minlength <n>? ?-weights <vector>?",
    "resize <tensor> <sizes> ?-method nearest|bilinear|area? ?-indices <indexlist>? "
    "?-type <type>?",
    "resize <tensor> -factor <factors> ?-method nearest|bilinear|area? "
    "?-indices <indexlist>? ?-type <type>?",
    "convolve|correlate <piece> <kernel> ?<options>?",
    "gaussian_filter <piece> <sigmas> ?<options>?",
    "uniform_filter <piece> <sizes> ?<options>?",
    "median_filter <piece> <sizes> ?<options>?",
    "minimum_filter <piece> <sizes> ?<options>?",
    "maximum_filter <piece> <sizes> ?<options>?",
    "sobel|prewitt <piece> <index> ?<options>?",
    "laplace <piece> ?<options>?",
};

// The words a tensor command knows first, for the suggestion after an
// unknown one.
static const char *const knownWords[] = {
    "order", "type", "is_empty", "dimensions", "flipindices", "permuteindices", "reshape",
    "swap", "permute", "delete", "insert", "section", "write", "writechannel", "minmax",
    "saturate", "substitute", "sequence", "put", "apply", "listindices",
};

// Leaves the whole text as the interpreter's result, with an error code, but returns nothing, so
// the caller has to return TCL_ERROR itself. unknown may be NULL, which leaves out the suggestion
// at the end.
void TensorObjUsage(Tcl_Interp *interp, const char *name, Tcl_Obj *unknown)
{
    Tcl_Obj *msg = Tcl_NewStringObj("Usage:\n", -1);
    for (const char *form : usageForms) {
        // Each form starts with its own space, so the tensor's name is put directly in front of
        // it.
        Tcl_AppendStringsToObj(msg, "\t", name, form, "\n", nullptr);
    }
    Tcl_AppendStringsToObj(msg,
        "where <op> is one of =, +=, -=, *=, /=, <, <=, >, >=, == and !=,\n",
        "<cmpop> one of the comparisons, and <operand> one of\n", nullptr);
    for (const char *form : usageOperands) {
        Tcl_AppendStringsToObj(msg, "\t", form, "\n", nullptr);
    }
    Tcl_AppendStringsToObj(msg, "A cross-section item is *, <i>, {<lo> <hi>} or "
                           "{<lo> <hi> <step>}; an index may be end or end-<n>.", nullptr);
    // The number of words is taken from the table itself, so a word added to knownWords is
    // considered without any other change here.
    const char *closest = unknown == nullptr ? nullptr
        : ClosestWord(Tcl_GetString(unknown), knownWords,
                      static_cast<int>(sizeof(knownWords) / sizeof(knownWords[0])));
    if (closest != nullptr) {
        Tcl_AppendStringsToObj(msg, "\nunknown subcommand \"", Tcl_GetString(unknown),
                               "\": did you mean \"", closest, "\"?", nullptr);
    }
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", name));
}

namespace {

// Levenshtein distance, for the suggestion of a mistyped word.
int EditDistance(const char *a, const char *b)
{
    // One row of the distance table is enough. After i letters of a, row[j] is the distance
    // between those i letters and the first j letters of b. The first row, for no letters of a, is
    // therefore 0, 1, 2 and so on, and an empty a gives the length of b.
    const size_t n = strlen(b);
    std::vector<int> row(n + 1);
    for (size_t j = 0; j <= n; j++) {
        row[j] = static_cast<int>(j);
    }
    for (size_t i = 1; a[i - 1] != '\0'; i++) {
        // diag keeps the previous row's value at j - 1, which the loop is about to overwrite and
        // which the substitution case still needs.
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= n; j++) {
            const int up = row[j];
            // The three candidates are dropping a letter of a, adding a letter of b, and pairing
            // the two letters at a cost of 0 or 1. Swapped neighbours have no case of their own
            // and cost 2, as "tyep" does against "type".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
        }
    }
    return row[n];
}

} // namespace

// Tries two rules in turn: a word that is the beginning of exactly one table entry gets that
// entry, otherwise the entry with the smallest edit distance under the limit wins. The result
// points into words, so it lives as long as the table does; NULL means that nothing is close
// enough.
const char *ClosestWord(const char *word, const char *const words[], int nWords)
{
    // Close means at most two edits, and fewer than the word has letters, so
    // that a short word is not "close" to everything.
    const int len = static_cast<int>(strlen(word));
    // This is an exclusive limit, since a distance must be below it to count: a word of five
    // letters accepts distances up to 2, one of two letters only 1, and an empty word accepts
    // nothing.
    int best = std::min(3, len);
    const char *closest = nullptr;
    // A word cut short is most likely the one it begins.
    int nPrefixed = 0;
    for (int i = 0; i < nWords; i++) {
        // Equality over len letters means the entry is at least that long, so reading
        // words[i][len] stays inside it; the test there leaves out an entry equal to the word. A
        // single letter is not tried as a beginning.
        if (len >= 2 && strncmp(words[i], word, size_t(len)) == 0 && words[i][len] != '\0') {
            closest = words[i];
            nPrefixed++;
        }
    }
    // Only a unique beginning decides. "sat" gives "saturate", but "perm" begins both "permute"
    // and "permuteindices" and goes on to the distances, where "permute" is 3 edits away and so
    // gets no suggestion either.
    if (nPrefixed == 1) {
        return closest;
    }
    // Several matching beginnings have left the last of them here, which must not pass for a
    // result of the distance search.
    closest = nullptr;
    for (int i = 0; i < nWords; i++) {
        // A word that is known but misplaced gets no suggestion of itself.
        const int d = EditDistance(word, words[i]);
        if (d == 0) {
            return nullptr;
        }
        // The comparison is strict, so of several entries at the same distance the first in the
        // table is kept.
        if (d < best) {
            best = d;
            closest = words[i];
        }
    }
    return closest;
}

// Returns the open channel of that name, or NULL with a message and an IO error code in the
// interpreter. The adjective only completes the message and has to agree with the mode bits asked
// for.
Tcl_Channel GetModeChannel(Tcl_Interp *interp, Tcl_Obj *name, int modeMask,
                           const char *adjective)
{
    int mode;
    Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(name), &mode);
    if (chan == nullptr) {
        RaiseError(interp, ErrCode("IO", name), "Channel \"", name, "\" is not open");
        return nullptr;
    }
    // All the bits of modeMask must be present, so a mask that asks for both reading and writing
    // refuses a channel open for just one of them.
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
    // Indexed by which, so the order must stay that of the queries table in TensorObjCmd and of
    // the cases below.
    static const char *const tooMany[] = {
        "tensor order command accepts no arguments",
        "tensor type command accepts no arguments",
        "tensor is_empty command accepts no arguments",
        "tensor dimensions command accepts no arguments",
    };
    // The two words are the tensor's name and the query itself.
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
        // A tensor counts as empty when it has no storage; its extents are not looked at.
        result = Tcl_NewBooleanObj(t->data == nullptr);
        break;
    default:
        // A tensor of order 0 gives an empty list.
        result = Tcl_NewListObj(0, nullptr);
        for (int i = 0; i < t->order; i++) {
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewIntObj(t->dims[i]));
        }
        break;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

// These act on the tensor as a whole and take no bounds. TensorObjCmd looks them up only as the
// first word, so they are not recognized after a section prefix: "swap" there ends in the usage
// text.
const struct { const char *word; WholeSubcmd proc; } wholeSubcmds[] = {
    {"flipindices", SubcmdFlipIndices}, {"permuteindices", SubcmdPermuteIndices},
    {"reshape", SubcmdReshape},         {"swap", SubcmdSwap},
    {"permute", SubcmdPermute},         {"delete", SubcmdDelete},
    {"insert", SubcmdInsert},
};

// The handlers get the bounds and the position p of their own word, so the same one serves "t
// write ..." with p = 1 and "t section cs write ..." with p = 3. They must find their arguments
// relative to p.
const struct { const char *word; SectionSubcmd proc; } dataSubcmds[] = {
    {"write", SubcmdWrite},           {"writechannel", SubcmdWriteChannel},
    {"minmax", SubcmdMinMax},         {"saturate", SubcmdSaturate},
    {"substitute", SubcmdSubstitute}, {"sequence", SubcmdSequence},
    {"put", SubcmdPut},               {"apply", SubcmdApply},
    {"listindices", SubcmdListIndices},
};

// A section subcommand or an operator on the target lo..hi; objv[p] is its
// word. Words beginning with s name only the s-subcommands.
int DispatchSection(Tcl_Interp *interp, Tensor *t, const int lo[], const int hi[], int p,
                    int objc, Tcl_Obj *const objv[])
{
    const char *w = Tcl_GetString(objv[p]);
    for (const auto &s : dataSubcmds) {
        if (strcmp(w, s.word) == 0) {
            return s.proc(interp, t, lo, hi, p, objc, objv);
        }
    }
    // Without this test a mistyped subcommand such as "satrate" would go on to SubcmdOperator as
    // if it were an operator. A new operator beginning with s would have to be let through here.
    if (w[0] == 's') {
        TensorObjUsage(interp, Tcl_GetString(objv[0]), objv[p]);
        return TCL_ERROR;
    }
    return SubcmdOperator(interp, t, lo, hi, p, objc, objv);
}

/*
 * MapIndexResult --
 *
 *	Rewrites the index lists in the interpreter result (of minmax -indices
 *	or listindices on a copy of a stepped section) as indices of the
 *	tensor: component k's value v becomes lo[k] + v * step[k]. comps is
 *	the components listed, NULL for every index. minmax's -1 of an empty
 *	section stays.
 */
int MapIndexResult(Tcl_Interp *interp, int order, const int lo[], const int step[],
                   Tcl_Obj *comps)
{
    // which[c] is the tensor index that the number at position c of a result entry belongs to.
    // With comps {2 0}, the first number is mapped with lo[2] and step[2], the second with lo[0]
    // and step[0].
    std::vector<int> which;
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_Size nItems;
    Tcl_Obj **items;
    if (comps != nullptr) {
        Tcl_Size n;
        Tcl_Obj **words;
        if (Tcl_ListObjGetElements(interp, comps, &n, &words) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int c = 0; c < n; c++) {
            int k;
            if (Tcl_GetIntFromObj(interp, words[c], &k) != TCL_OK) {
                return TCL_ERROR;
            }
            which.push_back(k);
        }
    } else {
        for (int k = 0; k < order; k++) {
            which.push_back(k);
        }
    }
    if (which.empty() || Tcl_ListObjGetElements(interp, result, &nItems, &items) != TCL_OK) {
        return TCL_OK;
    }
    // For a section that starts at 2 with step 3, position 4 of the copy becomes 2 + 4 * 3 = 14.
    // An object that is not an integer, or is negative, is passed on unchanged, which is how the
    // -1 survives.
    auto mapOne = [&](Tcl_Obj *obj, int c) -> Tcl_Obj * {
        int v;
        // No interpreter is passed, so a failed conversion cannot overwrite the result whose items
        // are still being read.
        if (Tcl_GetIntFromObj(nullptr, obj, &v) != TCL_OK || v < 0) {
            return obj;
        }
        const int k = which[size_t(c)];
        return Tcl_NewIntObj(lo[k] + v * step[k]);
    };
    Tcl_Obj *mapped = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < nItems; i++) {
        // With one component the entries are plain numbers, so each is mapped itself and the new
        // list stays flat too.
        if (which.size() == 1) {
            Tcl_ListObjAppendElement(nullptr, mapped, mapOne(items[i], 0));
            continue;
        }
        Tcl_Size n;
        Tcl_Obj **parts;
        Tcl_ListObjGetElements(nullptr, items[i], &n, &parts);
        Tcl_Obj *index = Tcl_NewListObj(0, nullptr);
        for (int c = 0; c < n && c < int(which.size()); c++) {
            Tcl_ListObjAppendElement(nullptr, index, mapOne(parts[c], c));
        }
        Tcl_ListObjAppendElement(nullptr, mapped, index);
    }
    // Set only after the loop, because this releases the old result, which items points into.
    Tcl_SetObjResult(interp, mapped);
    return TCL_OK;
}

/*
 * SteppedSection --
 *
 *	t section cs word ... where cs steps: the operations walk boxes, so
 *	the word works on a copy of the section's elements, in its order
 *	and with an extent per index, and what it changed goes back.
 *
 * Side effects:
 *	The section's elements, unless the word only reads them.
 */
int SteppedSection(Tcl_Interp *interp, Tensor *t, const int lo[], const int hi[],
                   const int step[], int objc, Tcl_Obj *const objv[])
{
    // The word can read operands while it runs, and t is used again afterwards for the shape check
    // and the scatter, so it is held until the function returns.
    TclPreserved<Tensor> keep(t);
    TempTensor copy;
    if (GatherSection(interp, copy.get(), t, lo, hi, step, objc > 3) != TCL_OK) {
        return TCL_ERROR;
    }
    int cLo[TENSOR_MAX_ORDER], cHi[TENSOR_MAX_ORDER];
    // From here on the copy has bounds of its own, starting afresh; lo, hi and step still describe
    // where its elements belong in t.
    WholeSection(copy.get(), cLo, cHi);
    if (objc == 3) {
        return TensorPutSection(interp, copy.get(), cLo, cHi);
    }
    const char *w = Tcl_GetString(objv[3]);
    if (strcmp(w, "put") == 0) {
        // Array element names are the tensor's own indices.
        return PutInto(interp, t, lo, hi, step, 3, objc, objv);
    }
    const int order = t->order;
    // The shape that lo, hi and step were parsed against, saved before the word runs so that a
    // change can be noticed afterwards.
    int dims[TENSOR_MAX_ORDER];
    memcpy(dims, t->dims, sizeof(dims));
    // On failure nothing is scattered back, so changes the word had already made to the copy are
    // dropped with it.
    if (DispatchSection(interp, copy.get(), cLo, cHi, 3, objc, objv) != TCL_OK) {
        return TCL_ERROR;
    }
    // Index positions come back as the copy's and are mapped to t's.
    if (strcmp(w, "minmax") == 0 || strcmp(w, "listindices") == 0) {
        return MapIndexResult(interp, t->order, lo, step, w[0] == 'm' || objc < 5 ||
                              strcmp(Tcl_GetString(objv[4]), "where") == 0
                              ? nullptr : objv[4]);
    }
    // Any word not named here is taken to have changed the copy and leads to a scatter, so a new
    // subcommand that only reads should be added.
    const bool readOnly = strcmp(w, "write") == 0 || strcmp(w, "writechannel") == 0 ||
                          strcmp(w, "minmax") == 0 || ComparisonCode(w) != 0;
    if (readOnly) {
        return TCL_OK;
    }
    // The bounds hold only for the shape saved above. Had an index of extent 10 shrunk to 4
    // meanwhile, a section reaching up to 9 would be written outside the tensor. The order is
    // compared first, so that the extents are compared over the same number of indices.
    if (t->order != order || memcmp(t->dims, dims, sizeof(int) * size_t(order)) != 0) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "tensor changed shape while its operand was read");
    }
    ScatterSection(copy.get(), t, lo, hi, step);
    return TCL_OK;
}

} // namespace

// The command behind each tensor's name. The first word is tried as a query, then as a
// whole-tensor subcommand; failing both, it is either the section prefix or a word for
// DispatchSection. A section that steps takes the way through SteppedSection, since the other
// handlers know only a lower and an upper bound per index.
int TensorObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[])
{
    Tensor *t = static_cast<Tensor *>(clientData);
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    // The bounds start out as the entire tensor, so the words without a section prefix run through
    // the same handlers as those with one.
    WholeSection(t, lo, hi);
    // The bare name returns the tensor's contents.
    if (objc < 2) {
        return TensorPutSection(interp, t, lo, hi);
    }
    const char *word = Tcl_GetString(objv[1]);
    // The position in this table is the number that Query switches on, so the two must be changed
    // together.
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
    // No prefix: the word is at position 1 and works on the whole tensor.
    if (strcmp(word, "section") != 0) {
        return DispatchSection(interp, t, lo, hi, 1, objc, objv);
    }
    if (objc == 2) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "\"section\" must be followed by a tensor cross-section");
    }
    int step[TENSOR_MAX_ORDER];
    // Replaces the whole-tensor bounds with those of the cross-section; from here on lo and hi
    // mean the section.
    if (GetSteppedSection(interp, objv[2], t, lo, hi, step) != TCL_OK) {
        return TCL_ERROR;
    }
    if (IsStepped(t->order, step)) {
        return SteppedSection(interp, t, lo, hi, step, objc, objv);
    }
    // A prefix with no word after it returns the elements of the section. This has to come before
    // the dispatch, which reads objv[3].
    if (objc == 3) {
        return TensorPutSection(interp, t, lo, hi);
    }
    // The name, "section" and the cross-section take positions 0 to 2, so the word is at 3.
    return DispatchSection(interp, t, lo, hi, 3, objc, objv);
}
