// filtercmd.cc --
//
//	The words of the filter operand kinds: the source, the kind's own
//	parameter (a kernel, sigmas, window sizes or an index), then options.
//	Each parses its words and makes one call into ops/filters.cc.

#include "filtercmd.h"
#include "../ops/filters.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Turns the words of one filter operand into a checked call of a filter routine that is given T
// for its result. FilterOperand fills a single FilterWords in three steps: ReadWords finds the
// kind and sorts the option words, ReadIndices settles which indices are filtered, and ReadOptions
// converts the shared options. The order matters, as each later step uses what an earlier one
// stored. Gaussian, Gradient and Window then convert the parameter of their kinds, while convolve,
// correlate and laplace go straight to their routine. A word that fails a check ends the operand
// before any filter is called.
enum FilterKind {
    F_CONVOLVE, F_CORRELATE, F_GAUSSIAN, F_UNIFORM, F_SOBEL, F_PREWITT, F_LAPLACE, F_MEDIAN,
    F_MINIMUM, F_MAXIMUM
};

// The kinds in the order of FilterKind, and the words after each.
const struct { const char *word, *usage; } filterKinds[] = {
    {"convolve", "name kernel"},       {"correlate", "name kernel"},
    {"gaussian_filter", "name sigma"}, {"uniform_filter", "name size"},
    {"sobel", "name axis"},            {"prewitt", "name axis"},
    {"laplace", "name"},               {"median_filter", "name size"},
    {"minimum_filter", "name size"},   {"maximum_filter", "name size"},
};

// Each value is a bit number in KindOptions, a position in optionNames and a position in
// FilterWords::values, so all of them must keep one order. A further option also needs the 8
// raised in FilterWords and in the loops of ReadWords.
enum Option { O_BOUNDARY, O_CVAL, O_INDICES, O_ORIGIN, O_OUTPUT, O_TYPE, O_ORDER, O_TRUNCATE };
const char *const optionNames[] = {"-boundary", "-cval", "-indices", "-origin",
                                   "-output", "-type", "-order", "-truncate"};

// The options each kind takes, as bits of Option.
unsigned KindOptions(int kind)
{
    const unsigned common = 1u << O_BOUNDARY | 1u << O_CVAL | 1u << O_INDICES | 1u << O_TYPE;
    switch (kind) {
    case F_CONVOLVE:
    case F_CORRELATE: return common | 1u << O_ORIGIN | 1u << O_OUTPUT;
    case F_GAUSSIAN: return common | 1u << O_ORDER | 1u << O_TRUNCATE;
    case F_UNIFORM:
    case F_MEDIAN:
    case F_MINIMUM:
    case F_MAXIMUM: return common | 1u << O_ORIGIN;
    // Sobel, prewitt and laplace come here: they take the four shared options and nothing else.
    default: return common;
    }
}

// "unknown what "word": did you mean "w"?" for a word close to one of
// names, else the list of them.
int UnknownWord(Tcl_Interp *interp, const char *what, Tcl_Obj *word,
                const std::vector<const char *> &names)
{
    const char *closest =
        ClosestWord(Tcl_GetString(word), names.data(), static_cast<int>(names.size()));
    if (closest != nullptr) {
        return RaiseError(interp, ErrCode("ARGS", word), "unknown ", what, " \"", word,
                          "\": did you mean \"", closest, "\"?");
    }
    std::string list;
    for (size_t i = 0; i < names.size(); i++) {
        // Two names give "a or b", three give "a, b, or c": the comma before "or" appears only
        // from three names on.
        list += i == 0 ? "" : i + 1 == names.size() ? (i == 1 ? " or " : ", or ") : ", ";
        list += names[i];
    }
    return RaiseError(interp, ErrCode("ARGS", word), "unknown ", what, " \"", word,
                      "\": must be ", list);
}

// Takes exact matches only, from a table that must end in a null pointer. The result is the
// position in the table, so reordering a table changes what its words mean. On a miss *index keeps
// its old value, and the names gathered on the way are the choices UnknownWord offers.
int FindName(Tcl_Interp *interp, const char *what, Tcl_Obj *word, const char *const table[],
             int *index)
{
    std::vector<const char *> names;
    for (int i = 0; table[i] != nullptr; i++) {
        if (strcmp(Tcl_GetString(word), table[i]) == 0) {
            *index = i;
            return TCL_OK;
        }
        names.push_back(table[i]);
    }
    return UnknownWord(interp, what, word, names);
}

// The numbers of a list, one or one per filtered index, spread to all.
template <typename N, typename Get>
int GetPerIndex(Tcl_Interp *interp, const char *kind, const char *what, Tcl_Obj *list,
                int nAxes, N values[], Get get)
{
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty list fails here too whenever at least one index is filtered.
    if (n != 1 && n != nAxes) {
        return RaiseError(interp, ErrCode("SHAPE"), kind, ": ", static_cast<int>(n), " ", what,
                          " values for ", nAxes, " filtered indices");
    }
    for (int k = 0; k < nAxes; k++) {
        // values[k] belongs to opt.axes[k], not to index k of the tensor. With -indices {2 0} the
        // sizes {3 5} give 3 to index 2 and 5 to index 0, while the single size 3 gives 3 to both.
        if (get(items[n == 1 ? 0 : k], &values[k]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// The words of one filter operand, parsed: the source, the kernel, the
// kind's parameter and each option's word by Option.
struct FilterWords {
    // Position in filterKinds, and so a FilterKind; ReadWords counts it up from 0.
    int kind = 0;
    const char *name = nullptr;
    const Tensor *a = nullptr;
    // Stays null except for convolve and correlate; ReadIndices takes its kernel rules from that.
    const Tensor *kernel = nullptr;
    // Null for laplace, which has no parameter word.
    Tcl_Obj *param = nullptr;
    // Null marks an option that was not given, whose default then stands.
    Tcl_Obj *values[8] = {};
    FilterOptions opt;
    // Passed to ResolvePiece along with a and kernel. As members they live until the filter has
    // returned, so a tensor held here outlasts its use.
    TempTensor holdA, holdK;
};

// The words up to the options, and the option words, checked against
// the kind's.
int ReadWords(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], FilterWords &w)
{
    w.name = Tcl_GetString(objv[p + 1]);
    // The search has no end test: the caller must pass a word that stands in filterKinds.
    while (strcmp(w.name, filterKinds[w.kind].word) != 0) {
        w.kind++;
    }
    // The kind is at p + 1 and the source at p + 2, so options start at p + 3 for laplace and at p
    // + 4 for kinds with a parameter. With p = 1, "gaussian_filter a 2 -order 1" fills objv[2] to
    // objv[6]; first is 5 and one pair follows.
    const int first = p + (w.kind == F_LAPLACE ? 3 : 4);
    if (objc < first || (objc - first) % 2 != 0) {
        return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"", w.name, " ",
                          filterKinds[w.kind].usage, " ?-option value ...?\"");
    }
    const unsigned allowed = KindOptions(w.kind);
    for (int i = first; i < objc; i += 2) {
        int o = 0;
        // An option that exists but is not allowed for this kind is passed over like an unknown
        // one, so the error suggests only words the kind accepts.
        while (o < 8 && !((allowed & 1u << o) &&
                          strcmp(Tcl_GetString(objv[i]), optionNames[o]) == 0)) {
            o++;
        }
        if (o == 8) {
            std::vector<const char *> names;
            for (int k = 0; k < 8; k++) {
                if (allowed & 1u << k) {
                    names.push_back(optionNames[k]);
                }
            }
            return UnknownWord(interp, "option", objv[i], names);
        }
        // When an option is repeated, the last value wins.
        w.values[o] = objv[i + 1];
    }
    if (w.kind != F_LAPLACE) {
        w.param = objv[p + 3];
    }
    // Tensors are resolved only after all option names have passed, so a misspelt option is
    // reported first.
    if (ResolvePiece(interp, objv[p + 2], &w.holdA, &w.a) != TCL_OK ||
        ((w.kind == F_CONVOLVE || w.kind == F_CORRELATE) &&
         ResolvePiece(interp, objv[p + 3], &w.holdK, &w.kernel) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (w.a->order < 1) {
        return RaiseError(interp, ErrCode("SHAPE"), w.name,
                          " needs a tensor of order 1 or more");
    }
    return TCL_OK;
}

// The filtered indices: -indices, else the kernel's many first or all.
int ReadIndices(Tcl_Interp *interp, FilterWords &w)
{
    FilterOptions &opt = w.opt;
    const Tensor *a = w.a, *kernel = w.kernel;
    if (w.values[O_INDICES] != nullptr) {
        if (GetIndexList(interp, w.values[O_INDICES], a, "SHAPE", &opt.nAxes, opt.axes) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        for (int k = 0; k < opt.nAxes; k++) {
            if (opt.axes[k] < 0 || opt.axes[k] >= a->order) {
                return RaiseError(interp, ErrCode("SHAPE"), "Index #", k, " is out of range");
            }
            // Searches only the entries before k: for {0 2 0} the repeat is found at k = 2 and
            // reported as Index #2. Without repeats, nAxes cannot exceed the order of the tensor.
            if (std::find(opt.axes, opt.axes + k, opt.axes[k]) != opt.axes + k) {
                return RaiseError(interp, ErrCode("SHAPE"), "Index #", k,
                                  " is a duplicate of a previous index");
            }
        }
    } else {
        opt.nAxes = kernel != nullptr ? kernel->order : a->order;
        // Must come before the loop below, which writes nAxes entries of opt.axes. A kernel of
        // order 2 on a tensor of order 3 passes and filters indices 0 and 1.
        if (kernel != nullptr && (kernel->order < 1 || kernel->order > a->order)) {
            return RaiseError(interp, ErrCode("SHAPE"), "a kernel of order ", kernel->order,
                              " does not fit a tensor of order ", a->order);
        }
        for (int k = 0; k < opt.nAxes; k++) {
            opt.axes[k] = k;
        }
    }
    if (kernel != nullptr) {
        // Can fail only with -indices, since otherwise nAxes was taken from the kernel.
        if (kernel->order != opt.nAxes) {
            return RaiseError(interp, ErrCode("SHAPE"), "a kernel of order ", kernel->order,
                              " for ", opt.nAxes, " filtered indices");
        }
        if (Tensor_NElements(kernel) == 0) {
            return RaiseError(interp, ErrCode("SHAPE"), "the kernel is empty");
        }
    }
    return TCL_OK;
}

// -boundary, -output, -cval, -type and -origin.
int ReadOptions(Tcl_Interp *interp, FilterWords &w)
{
    FilterOptions &opt = w.opt;
    Tcl_Obj *const *values = w.values;
    if ((values[O_BOUNDARY] != nullptr &&
         FindName(interp, "boundary", values[O_BOUNDARY], boundaryNames, &opt.boundary) !=
             TCL_OK) ||
        (values[O_OUTPUT] != nullptr &&
         FindName(interp, "output", values[O_OUTPUT], outputModeNames, &opt.output) !=
             TCL_OK) ||
        (values[O_CVAL] != nullptr &&
         Tcl_GetDoubleFromObj(interp, values[O_CVAL], &opt.cval) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (values[O_TYPE] != nullptr &&
        Tcl_GetIndexFromObjStruct(interp, values[O_TYPE], tensor_type_trans, sizeof(char *),
                                  "Unknown tensor type", TCL_EXACT, &opt.type) != TCL_OK) {
        return TCL_ERROR;
    }
    // GetPerIndex needs opt.nAxes, which is why ReadIndices has to run first.
    if (values[O_ORIGIN] != nullptr) {
        return GetPerIndex(interp, w.name, "origin", values[O_ORIGIN], opt.nAxes, opt.origin,
                           [&](Tcl_Obj *o, int *v) { return Tcl_GetIntFromObj(interp, o, v); });
    }
    return TCL_OK;
}

// A number of a list, not negative and finite; what names it.
int GetNonNegative(Tcl_Interp *interp, Tcl_Obj *o, const char *what, double *v)
{
    if (Tcl_GetDoubleFromObj(interp, o, v) != TCL_OK) {
        return TCL_ERROR;
    }
    // Written as a negated >= so that NaN, for which every comparison is false, is refused as
    // well. Zero passes.
    if (!(*v >= 0) || std::isinf(*v)) {
        return RaiseError(interp, ErrCode("VALUE", o), "gaussian_filter: ", what, " ", o,
                          " is not a finite number >= 0");
    }
    return TCL_OK;
}

// gaussian_filter name sigmas ?-order n? ?-truncate t? ...
int Gaussian(Tcl_Interp *interp, FilterWords &w, Tensor *T)
{
    double sigma[TENSOR_MAX_ORDER], truncate = 4.0;
    // Without -order every filtered index keeps order 0.
    int order[TENSOR_MAX_ORDER] = {};
    auto getOrder = [&](Tcl_Obj *o, int *v) {
        if (Tcl_GetIntFromObj(interp, o, v) != TCL_OK) {
            return TCL_ERROR;
        }
        if (*v < 0) {
            return RaiseError(interp, ErrCode("VALUE", o), "gaussian_filter: order ", o,
                              " is negative");
        }
        return TCL_OK;
    };
    if (GetPerIndex(interp, w.name, "sigma", w.param, w.opt.nAxes, sigma,
                    [&](Tcl_Obj *o, double *v) {
                        return GetNonNegative(interp, o, "sigma", v);
                    }) != TCL_OK ||
        (w.values[O_ORDER] != nullptr &&
         GetPerIndex(interp, w.name, "order", w.values[O_ORDER], w.opt.nAxes, order,
                     getOrder) != TCL_OK) ||
        (w.values[O_TRUNCATE] != nullptr &&
         GetNonNegative(interp, w.values[O_TRUNCATE], "truncate", &truncate) != TCL_OK)) {
        return TCL_ERROR;
    }
    return GaussianFilter(interp, w.a, sigma, order, truncate, w.opt, T);
}

// sobel name axis ... | prewitt name axis ...
int Gradient(Tcl_Interp *interp, FilterWords &w, Tensor *T)
{
    int axis;
    if (Tcl_GetIntFromObj(interp, w.param, &axis) != TCL_OK) {
        return TCL_ERROR;
    }
    const FilterOptions &opt = w.opt;
    // The axis is an index number of the tensor, not a position in opt.axes: with -indices {0 2},
    // axis 2 is accepted and axis 1 refused.
    if (std::find(opt.axes, opt.axes + opt.nAxes, axis) == opt.axes + opt.nAxes) {
        return RaiseError(interp, ErrCode("SHAPE"), w.name, ": index ", w.param,
                          " is not one of the filtered indices");
    }
    return GradientFilter(interp, w.a, axis, w.kind == F_SOBEL, opt, T);
}

// uniform_filter, median_filter, minimum_filter, maximum_filter name sizes ...
int Window(Tcl_Interp *interp, FilterWords &w, Tensor *T)
{
    int size[TENSOR_MAX_ORDER];
    auto getSize = [&](Tcl_Obj *o, int *v) {
        if (Tcl_GetIntFromObj(interp, o, v) != TCL_OK) {
            return TCL_ERROR;
        }
        if (*v < 1) {
            return RaiseError(interp, ErrCode("VALUE", o), w.name, ": size ", o,
                              " is not positive");
        }
        // Past this, the padded extents could leave the int range.
        if (*v > (1 << 24)) {
            return RaiseError(interp, ErrCode("VALUE", o), w.name, ": size ", o,
                              " is too large");
        }
        return TCL_OK;
    };
    if (GetPerIndex(interp, w.name, "size", w.param, w.opt.nAxes, size, getSize) != TCL_OK) {
        return TCL_ERROR;
    }
    if (w.kind == F_UNIFORM) {
        return UniformFilter(interp, w.a, size, w.opt, T);
    }
    // Maximum is the fallback, so a new kind that reaches Window needs its own case here, or it
    // would run as a maximum filter.
    return RankFilter(interp, w.a, size,
                      w.kind == F_MEDIAN ? RANK_MEDIAN
                      : w.kind == F_MINIMUM ? RANK_MINIMUM : RANK_MAXIMUM,
                      w.opt, T);
}

} // namespace

// kind name parameter ?-option value ...?
int FilterOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    FilterWords w;
    // The || chain runs the steps from left to right and stops at the first that fails.
    if (ReadWords(interp, p, objc, objv, w) != TCL_OK || ReadIndices(interp, w) != TCL_OK ||
        ReadOptions(interp, w) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (w.kind) {
    case F_CONVOLVE:
    case F_CORRELATE:
        // Both kinds share one routine; the flag, true for convolve, tells them apart.
        return CorrelateFilter(interp, w.a, w.kernel, w.kind == F_CONVOLVE, w.opt, T);
    case F_GAUSSIAN:
        return Gaussian(interp, w, T);
    case F_SOBEL:
    case F_PREWITT:
        return Gradient(interp, w, T);
    case F_LAPLACE:
        return LaplaceFilter(interp, w.a, w.opt, T);
    // The uniform, median, minimum and maximum filters, which all take window sizes.
    default:
        return Window(interp, w, T);
    }
}
