// toolboxcmd.cc --
//
//	The words of the operand kinds that sort (sort, argsort, partition),
//	accumulate (cumsum, cumprod, diff) and start tensors (linspace,
//	arange, identity, eye, diag, full), and of the order statistics and
//	NaN-skipping functions of "reduce". Each parses its words and makes
//	one call into ops/sort.cc, ops/cumulative.cc, ops/order.cc or
//	ops/ranges.cc.

#include "toolboxcmd.h"
#include "../ops/numops.h"
#include "../ops/toolbox.h"

#include <string>

namespace {

// Reads the words of one operand kind into plain values, refuses those that do not fit, and
// returns the status of the numeric routine that fills T. In these functions objv[p + 1] is the
// kind and its operands start at p + 2; a function that serves several kinds looks at the kind
// word again to tell them apart. Names are looked up in tables whose positions serve as the codes
// passed on. IsOrderReduction has to accept a word before OrderReduceOperand is given it.
// Histogram and bincount take pieces, whose temporary holders must outlive the tensor pointers
// taken from them.
int WrongArgs(Tcl_Interp *interp, const char *usage)
{
    return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"", usage, "\"");
}

// Matches the whole word exactly and returns its position, or -1. The scan stops at the table's
// closing nullptr, so a table without one would be overrun.
int FindWord(const char *w, const char *const table[])
{
    for (int n = 0; table[n] != nullptr; n++) {
        if (strcmp(w, table[n]) == 0) {
            return n;
        }
    }
    return -1;
}

// On failure the message and error code are already set, so a caller needs no more than to return
// TCL_ERROR.
Tensor *LookupSource(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tensor *t = Tensor_Lookup(interp, Tcl_GetString(name));
    if (t == nullptr) {
        RaiseError(interp, ErrCode("LOOKUP", name), "No such tensor \"", name, "\"");
    }
    return t;
}

// The one index of an operation along an index: a list of exactly one.
int GetOneIndex(Tcl_Interp *interp, Tcl_Obj *word, const Tensor *t, const char *what,
                int *index)
{
    // The word may list several indices, so there is room for as many as a tensor can have before
    // the count is judged.
    int n, indices[TENSOR_MAX_ORDER];
    if (GetIndexList(interp, word, t, "SHAPE", &n, indices) != TCL_OK) {
        return TCL_ERROR;
    }
    // This refuses an empty list as well as a longer one, so indices[0] is set when it is read.
    if (n != 1) {
        return RaiseError(interp, ErrCode("SHAPE"), what, " works along exactly one index");
    }
    *index = indices[0];
    return TCL_OK;
}

// kind name index ...: the source tensor and its index.
int GetSourceAndIndex(Tcl_Interp *interp, int p, Tcl_Obj *const objv[], Tensor **tPtr,
                      int *index)
{
    // The tensor comes first because the index word is read against it.
    if ((*tPtr = LookupSource(interp, objv[p + 2])) == nullptr) {
        return TCL_ERROR;
    }
    // The kind word is passed as the subject of the message, as in "cumsum works along exactly one
    // index".
    return GetOneIndex(interp, objv[p + 3], *tPtr, Tcl_GetString(objv[p + 1]), index);
}

// Appends ", a, b, or c" style lists of a table to msg.
void AppendNames(Tcl_Obj *msg, const char *const table[], bool first, bool last)
{
    // The names are counted first so that the loop can tell which is the last and put "or" before
    // it.
    int n = 0;
    while (table[n] != nullptr) {
        n++;
    }
    for (int i = 0; i < n; i++) {
        // The two flags let several tables run on as one list: names a and b with first set, then
        // c and d with last set, give "a, b, c, or d".
        const char *sep = first && i == 0 ? "" : last && i == n - 1 ? ", or " : ", ";
        Tcl_AppendStringsToObj(msg, sep, table[i], nullptr);
    }
}

} // namespace

// Tells whether the function word of a reduction belongs to OrderReduceOperand. The word is
// treated as a list, since a quantile or method may follow the name, and just its first element is
// compared.
bool IsOrderReduction(Tcl_Obj *word)
{
    Tcl_Size n;
    Tcl_Obj **items;
    // The null interpreter keeps a malformed list from leaving a message: it is a plain "no" here.
    // The count is tested before items[0] is read.
    if (Tcl_ListObjGetElements(nullptr, word, &n, &items) != TCL_OK || n < 1) {
        return false;
    }
    return FindWord(Tcl_GetString(items[0]), orderFnNames) >= 0;
}

// Builds one message from both tables of reduction names and returns TCL_ERROR, so a caller can
// return its result directly.
int UnknownReduction(Tcl_Interp *interp, Tcl_Obj *word)
{
    Tcl_Obj *msg = Tcl_ObjPrintf("unknown reduction \"%s\": must be ", Tcl_GetString(word));
    // No "or" yet, because the names of the second table continue this list.
    AppendNames(msg, reduceFnNames, true, false);
    AppendNames(msg, orderFnNames, false, true);
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", word));
    return TCL_ERROR;
}

// reduce {fn ?q? ?method?} name indexList, for the functions of orderFnNames
int OrderReduceOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    (void)objc;
    Tcl_Size nWords;
    Tcl_Obj **words;
    if (Tcl_ListObjGetElements(interp, objv[p + 2], &nWords, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    // Neither words[0] nor fn is checked here: this relies on IsOrderReduction having found a
    // first element that is in orderFnNames.
    const int fn = FindWord(Tcl_GetString(words[0]), orderFnNames);
    const std::string name = orderFnNames[fn];
    // These defaults are also what is passed on for functions that take no quantile.
    double q = 0.5;
    int method = QUANTILE_LINEAR;
    if (!OrderTakesQ(fn)) {
        if (nWords != 1) {
            return WrongArgs(interp, name.c_str());
        }
    } else {
        if (nWords < 2 || nWords > 3) {
            // The joined string is a temporary that lives until the call has returned, which is
            // long enough for the message to be built from it.
            return WrongArgs(interp, ("{" + name + " q ?method?}").c_str());
        }
        if (GetValueFromObj(interp, words[1], &q) != TCL_OK) {
            return TCL_ERROR;
        }
        const bool percent = fn == ORDER_PERCENTILE || fn == ORDER_NANPERCENTILE;
        // From here on both spellings are fractions: a percentile of 95 becomes 0.95, and one
        // range check serves both.
        if (percent) {
            q /= 100;
        }
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(q >= 0 && q <= 1)) {
            return RaiseError(interp, ErrCode("VALUE", words[1]),
                              percent ? "Percentiles must be in the range [0, 100]"
                                      : "Quantiles must be in the range [0, 1]");
        }
        // The search runs when a third word is present; otherwise method stays QUANTILE_LINEAR.
        if (nWords == 3 &&
            (method = FindWord(Tcl_GetString(words[2]), quantileMethodNames)) < 0) {
            Tcl_Obj *msg = Tcl_ObjPrintf("unknown method \"%s\": must be ",
                                         Tcl_GetString(words[2]));
            AppendNames(msg, quantileMethodNames, true, true);
            Tcl_SetObjResult(interp, msg);
            SetErrorCode(interp, ErrCode("ARGS", words[2]));
            return TCL_ERROR;
        }
    }
    // The source is looked up after the function words, so a bad quantile or method is reported
    // ahead of an unknown tensor.
    Tensor *a = LookupSource(interp, objv[p + 3]);
    if (a == nullptr) {
        return TCL_ERROR;
    }
    int n, indices[TENSOR_MAX_ORDER];
    if (GetIndexList(interp, objv[p + 4], a, "SHAPE", &n, indices) != TCL_OK) {
        return TCL_ERROR;
    }
    return OrderReduceTensor(interp, a, fn, q, method, n, indices, T);
}

// sort name index | argsort name index | partition name index k
int SortOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    const char *kind = Tcl_GetString(objv[p + 1]);
    const bool partition = strcmp(kind, "partition") == 0;
    // The count must match exactly, which also guarantees that the words read below exist.
    if (objc != p + (partition ? 5 : 4)) {
        // With partition ruled out, the first letter is enough to tell argsort from sort. A
        // further kind starting with "a" would need a full comparison here and in the call below.
        return WrongArgs(interp, partition ? "partition name index k"
                                 : kind[0] == 'a' ? "argsort name index" : "sort name index");
    }
    Tensor *t;
    int index, k = 0;
    // The && keeps objv[p + 4] from being read for the two sorts, which have no such word; their k
    // stays 0.
    if (GetSourceAndIndex(interp, p, objv, &t, &index) != TCL_OK ||
        (partition && Tcl_GetIntFromObj(interp, objv[p + 4], &k) != TCL_OK)) {
        return TCL_ERROR;
    }
    return SortAlong(interp, t, index, partition ? SORT_PARTITION
                                       : kind[0] == 'a' ? SORT_ARGS : SORT_VALUES, k, T);
}

// cumsum name index | cumprod name index | diff name index ?n?
int CumulativeOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    const char *kind = Tcl_GetString(objv[p + 1]);
    const bool diff = strcmp(kind, "diff") == 0;
    // A fifth word is accepted for diff alone, so the later test of the count needs no second look
    // at the kind.
    if (objc != p + 4 && !(diff && objc == p + 5)) {
        return WrongArgs(interp, diff ? "diff name index ?n?"
                                 : strcmp(kind, "cumsum") == 0 ? "cumsum name index"
                                                               : "cumprod name index");
    }
    Tensor *t;
    // One difference is the default for diff; cumsum and cumprod pass the same 1 along.
    int index, n = 1;
    if (GetSourceAndIndex(interp, p, objv, &t, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (objc == p + 5) {
        if (Tcl_GetIntFromObj(interp, objv[p + 4], &n) != TCL_OK) {
            return TCL_ERROR;
        }
        // Zero is allowed.
        if (n < 0) {
            return RaiseError(interp, ErrCode("VALUE", objv[p + 4]),
                              "diff: n must not be negative");
        }
    }
    return CumulativeAlong(interp, t, index, diff ? CUM_DIFF
                                           : strcmp(kind, "cumsum") == 0 ? CUM_SUM : CUM_PROD,
                           n, T);
}

// linspace start stop num ?endpoint?
int LinspaceOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 5 && objc != p + 6) {
        return WrongArgs(interp, "linspace start stop num ?endpoint?");
    }
    double start, stop;
    // The end point is included unless the last word turns it off. It is an int because
    // Tcl_GetBooleanFromObj stores its answer in one.
    int num, endpoint = 1;
    // The words are read from left to right and the first bad one ends the chain. The count test
    // keeps the optional word from being read when it is absent.
    if (GetValueFromObj(interp, objv[p + 2], &start) != TCL_OK ||
        GetValueFromObj(interp, objv[p + 3], &stop) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[p + 4], &num) != TCL_OK ||
        (objc == p + 6 && Tcl_GetBooleanFromObj(interp, objv[p + 5], &endpoint) != TCL_OK)) {
        return TCL_ERROR;
    }
    // A count of zero passes and is left to FillLinspace.
    if (num < 0) {
        return RaiseError(interp, ErrCode("VALUE", objv[p + 4]),
                          "linspace: num must not be negative");
    }
    return FillLinspace(interp, start, stop, num, endpoint != 0, T);
}

// arange stop | arange start stop ?step?
int ArangeOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    const int nParams = objc - (p + 2);
    if (nParams < 1 || nParams > 3) {
        return WrongArgs(interp, "arange ?start? stop ?step?");
    }
    // The slots are start, stop and step, preset to the values used when a word is left out.
    double v[3] = {0.0, 0.0, 1.0};
    for (int i = 0; i < nParams; i++) {
        // A single parameter is the stop, not the start: "arange 5" gives 0, 5, 1, while "arange 2
        // 8" gives 2, 8, 1.
        double *slot = &v[nParams == 1 ? 1 : i];
        if (GetValueFromObj(interp, objv[p + 2 + i], slot) != TCL_OK) {
            return TCL_ERROR;
        }
        // Checked for each word, so that the message can quote the one at fault.
        if (!std::isfinite(*slot)) {
            return RaiseError(interp, ErrCode("VALUE", objv[p + 2 + i]), "arange: parameter \"",
                              objv[p + 2 + i], "\" is not a finite number");
        }
    }
    // The default step is 1, so this can arise from an explicit third parameter only. Steps of
    // zero would not move from start toward stop.
    if (v[2] == 0) {
        return RaiseError(interp, ErrCode("VALUE"), "arange: step must not be zero");
    }
    return FillArange(interp, v[0], v[1], v[2], T);
}

// A non-negative extent of a matrix.
int GetExtent(Tcl_Interp *interp, Tcl_Obj *word, int *n)
{
    if (Tcl_GetIntFromObj(interp, word, n) != TCL_OK) {
        return TCL_ERROR;
    }
    // Zero is a valid extent and passes.
    if (*n < 0) {
        return RaiseError(interp, ErrCode("SHAPE"), "negative tensor indices not allowed");
    }
    return TCL_OK;
}

// identity n | eye n ?m? ?k?
int EyeOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    const bool identity = strcmp(Tcl_GetString(objv[p + 1]), "identity") == 0;
    if (identity ? objc != p + 3 : objc > p + 5) {
        return WrongArgs(interp, identity ? "identity n" : "eye n ?m? ?k?");
    }
    int n, m, k = 0;
    if (GetExtent(interp, objv[p + 2], &n) != TCL_OK) {
        return TCL_ERROR;
    }
    // Set before the optional words are read, so a missing second extent makes the matrix square.
    // "identity n" thus ends in the same call as "eye n".
    m = n;
    // The second word is an extent and must not be negative; the third is read as a plain int and
    // may be.
    if ((objc > p + 3 && GetExtent(interp, objv[p + 3], &m) != TCL_OK) ||
        (objc > p + 4 && Tcl_GetIntFromObj(interp, objv[p + 4], &k) != TCL_OK)) {
        return TCL_ERROR;
    }
    return FillEye(interp, n, m, k, T);
}

// diag name ?k?
int DiagOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 3 && objc != p + 4) {
        return WrongArgs(interp, "diag name ?k?");
    }
    Tensor *t = LookupSource(interp, objv[p + 2]);
    int k = 0;
    // A failed lookup has already left its message, and the || then skips the optional word.
    if (t == nullptr ||
        (objc == p + 4 && Tcl_GetIntFromObj(interp, objv[p + 3], &k) != TCL_OK)) {
        return TCL_ERROR;
    }
    return TakeDiag(interp, t, k, T);
}

// full sizes value
int FullOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    if (objc != p + 4) {
        return WrongArgs(interp, "full sizes value");
    }
    int order, dims[TENSOR_MAX_ORDER];
    double value;
    // The sizes are read before the value, so if both are bad the message is about the sizes.
    if (TensorGetDims(interp, objv[p + 2], &order, dims) != TCL_OK ||
        GetValueFromObj(interp, objv[p + 3], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    return FillFull(interp, order, dims, value, T);
}

namespace {

// The shape of a tensor as a Tcl list, for messages.
std::string ShapeText(const Tensor *t)
{
    // Extents are separated by spaces, as in {2 3}; a tensor of order 0 gives {}.
    std::string s = "{";
    for (int k = 0; k < t->order; k++) {
        s += (k ? " " : "") + std::to_string(t->dims[k]);
    }
    return s + "}";
}

// The option words after the fixed ones, each with its value: the position
// in table of each word into *which and its value word into values[which].
int GetOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
               const char *const table[], const char *usage, Tcl_Obj *values[])
{
    // The caller must have made sure that objc is at least first; both callers test their minimum
    // count before coming here.
    if ((objc - first) % 2 != 0) {
        return WrongArgs(interp, usage);
    }
    for (int i = first; i < objc; i += 2) {
        int which;
        // The flag 0 lets Tcl accept unique abbreviations, so "-r" stands for "-range".
        if (Tcl_GetIndexFromObj(interp, objv[i], table, "option", 0, &which) != TCL_OK) {
            return TCL_ERROR;
        }
        // Slots of absent options are not written, so the caller presets them to nullptr. A
        // repeated option keeps its last value.
        values[which] = objv[i + 1];
    }
    return TCL_OK;
}

// The bins word of a histogram: a count, a tensor of edges, {name section
// cs}, or a list of at least two edges; and -range, which goes with a
// count.
int GetHistogramBins(Tcl_Interp *interp, Tcl_Obj *word, Tcl_Obj *range, HistogramBins *bins)
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, word, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    const Tensor *edges = nullptr;
    TempTensor hold;
    // A tensor's name wins over a number: if a tensor is called 10, the word 10 means its elements
    // as edges, not ten bins.
    if (n == 1 && Tensor_Lookup(interp, Tcl_GetString(word)) == nullptr) {
        if (Tcl_GetIntFromObj(interp, word, &bins->count) != TCL_OK) {
            return TCL_ERROR;
        }
        if (bins->count < 1) {
            return RaiseError(interp, ErrCode("VALUE", word),
                              "histogram: the bin count must be positive");
        }
    } else if (n == 1 || (n == 3 && strcmp(Tcl_GetString(items[1]), "section") == 0)) {
        // The middle word "section" is what separates a piece of a tensor from a plain list of
        // three edges.
        if (ResolvePiece(interp, word, &hold, &edges) != TCL_OK) {
            return TCL_ERROR;
        }
        if (edges->order != 1) {
            return RaiseError(interp, ErrCode("SHAPE"), "histogram: the bin edges must have "
                              "order 1, not ", edges->order);
        }
        // The edges are copied out as doubles whatever the tensor's type, so bins does not depend
        // on hold, which ends with this function.
        DispatchType(edges->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            const T *e = static_cast<const T *>(edges->data);
            for (int i = 0; i < edges->dims[0]; i++) {
                bins->edges.push_back(LoadAs<T>(e[i]));
            }
        });
    } else {
        // Sized up front so that each number can be parsed straight into its place.
        bins->edges.resize(static_cast<size_t>(n));
        for (Tcl_Size i = 0; i < n; i++) {
            if (Tcl_GetDoubleFromObj(interp, items[i], &bins->edges[i]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    // A count that was read is at least 1, so 0 here means that edges were given. This relies on
    // count being 0 when the function is entered.
    if (bins->count == 0) {
        if (range != nullptr) {
            return RaiseError(interp, ErrCode("ARGS", "-range"),
                              "histogram: -range goes with a bin count, not with edges");
        }
        return CheckHistogramEdges(interp, bins->edges);
    }
    if (range == nullptr) {
        return TCL_OK;
    }
    // n and items are reused for the range; the elements of the bins word are no longer needed.
    if (Tcl_ListObjGetElements(interp, range, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (n != 2) {
        return RaiseError(interp, ErrCode("ARGS", "-range"),
                          "histogram: -range takes a list {lo hi}");
    }
    bins->ranged = true;
    if (Tcl_GetDoubleFromObj(interp, items[0], &bins->lo) != TCL_OK ||
        Tcl_GetDoubleFromObj(interp, items[1], &bins->hi) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// histogram piece bins ?-range {lo hi}? ?-weights piece?
// histogram_edges piece bins ?-range {lo hi}?
int HistogramOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    // Tcl may remember a table's address in the word it matched, so both tables are static and
    // outlive the call.
    static const char *const options[] = {"-range", "-weights", nullptr};
    // "-range" is at position 0 in both tables, so values[0] is the range for either kind. With
    // this table values[1] stays null, and no weights are looked up.
    static const char *const rangeOnly[] = {"-range", nullptr};
    const bool edgesOnly = strcmp(Tcl_GetString(objv[p + 1]), "histogram_edges") == 0;
    const char *usage = edgesOnly ? "histogram_edges piece bins ?-range {lo hi}?"
                                  : "histogram piece bins ?-range {lo hi}? ?-weights piece?";
    Tcl_Obj *values[2] = {nullptr, nullptr};
    if (objc < p + 4) {
        return WrongArgs(interp, usage);
    }
    if (GetOptions(interp, objc, objv, p + 4, edgesOnly ? rangeOnly : options, usage,
                   values) != TCL_OK) {
        return TCL_ERROR;
    }
    // Declared at function level because data and weights may point into these holders until the
    // last call below.
    TempTensor dataHold, weightHold;
    const Tensor *data, *weights = nullptr;
    HistogramBins bins;
    if (ResolvePiece(interp, objv[p + 2], &dataHold, &data) != TCL_OK ||
        GetHistogramBins(interp, objv[p + 3], values[0], &bins) != TCL_OK ||
        (values[1] != nullptr &&
         ResolvePiece(interp, values[1], &weightHold, &weights) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The orders are compared first, so memcmp covers the same number of extents on both sides. {2
    // 3} and {3 2} differ even though they hold equally many elements.
    if (weights != nullptr && (weights->order != data->order ||
                               memcmp(weights->dims, data->dims,
                                      sizeof(int) * static_cast<size_t>(data->order)) != 0)) {
        return RaiseError(interp, ErrCode("SHAPE"), "histogram: the weights' shape ",
                          ShapeText(weights), " is not the data's ", ShapeText(data));
    }
    // Both kinds pass through here before they part, so the edges returned by histogram_edges are
    // settled by the same step that histogram uses.
    if (HistogramEdges(interp, data, &bins) != TCL_OK) {
        return TCL_ERROR;
    }
    if (edgesOnly) {
        return EdgesTensor(interp, bins, T);
    }
    return TensorHistogram(interp, data, bins, weights, T);
}

// bincount vector ?-minlength n? ?-weights vector?
int BincountOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    static const char *const options[] = {"-minlength", "-weights", nullptr};
    const char *usage = "bincount vector ?-minlength n? ?-weights vector?";
    // One slot for each option, in table order: the minimum length, then the weights.
    Tcl_Obj *values[2] = {nullptr, nullptr};
    if (objc < p + 3) {
        return WrongArgs(interp, usage);
    }
    if (GetOptions(interp, objc, objv, p + 3, options, usage, values) != TCL_OK) {
        return TCL_ERROR;
    }
    int minLength = 0;
    if (values[0] != nullptr) {
        if (Tcl_GetIntFromObj(interp, values[0], &minLength) != TCL_OK) {
            return TCL_ERROR;
        }
        if (minLength < 0) {
            return RaiseError(interp, ErrCode("VALUE", values[0]),
                              "bincount: minlength must not be negative");
        }
    }
    // The holders stay in scope until TensorBincount returns, since x and weights may refer to
    // what they own.
    TempTensor hold, weightHold;
    const Tensor *x, *weights = nullptr;
    if (ResolvePiece(interp, objv[p + 2], &hold, &x) != TCL_OK ||
        (values[1] != nullptr &&
         ResolvePiece(interp, values[1], &weightHold, &weights) != TCL_OK)) {
        return TCL_ERROR;
    }
    // Also makes x->dims[0] meaningful for the comparison with the weights that follows.
    if (x->order != 1) {
        return RaiseError(interp, ErrCode("SHAPE"), "bincount takes a tensor of order 1, not ",
                          x->order);
    }
    // The order is tested before dims[0] is read, so weights of order 0 are refused without
    // looking at an extent they do not have.
    if (weights != nullptr && (weights->order != 1 || weights->dims[0] != x->dims[0])) {
        return RaiseError(interp, ErrCode("SHAPE"), "bincount: the weights' shape ",
                          ShapeText(weights), " is not the values' ", ShapeText(x));
    }
    return TensorBincount(interp, x, minLength, weights, T);
}
