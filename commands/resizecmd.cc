// resizecmd.cc --
//
//	The words of the "resize" operand kind: a source tensor, the extents
//	(or factors) of the indices to resample, and the options. They are
//	parsed into a ResizeRequest and handed to ops/resize.cc in one call.

#include "toolboxcmd.h"
#include "../ops/resize.h"

namespace {

// Turns the words after the resize kind into one ResizeRequest and returns the status of
// TensorResize. ResizeOperand first settles whether sizes or factors were given, as that fixes
// where the options start. It then reads the numbers, the options and last the index list, which
// needs both the count of numbers and the source tensor. Either form ends as the same pair of
// arrays, a target extent and a scale for each index to resample. Errors found here leave a
// message in the interpreter and return before T is handed on.
const char *const resizeUsage =
    "wrong # args: should be \"resize name sizes|-factor factors "
    "?-method nearest|bilinear|area? ?-indices list? ?-type type?\"";

const char *const optionNames[] = {"-method", "-indices", "-type", nullptr};
// These values are positions in optionNames, because FindName's result is switched on directly;
// the two must be kept in the same order.
enum { OPT_METHOD, OPT_INDICES, OPT_TYPE };

// Compares whole words, so abbreviations do not match. The table must end in nullptr, and the
// position returned doubles as the enum value of the name.
int FindName(const char *word, const char *const table[])
{
    for (int i = 0; table[i] != nullptr; i++) {
        if (strcmp(word, table[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// "unknown what "word": did you mean ...?" or "... must be a, b, or c".
int UnknownName(Tcl_Interp *interp, const char *what, Tcl_Obj *word, const char *const table[],
                int nNames)
{
    // A null result means no name was close enough to suggest, and the full list is given instead.
    const char *closest = ClosestWord(Tcl_GetString(word), table, nNames);
    if (closest != nullptr) {
        return RaiseError(interp, ErrCode("ARGS", word), "unknown ", what, " \"", word,
                          "\": did you mean \"", closest, "\"?");
    }
    std::string names;
    for (int i = 0; i < nNames; i++) {
        // The test for the first name comes before the one for the last, so a table of one name
        // gets no "or". The three option names come out as "-method, -indices, or -type".
        names += i == 0 ? "" : i == nNames - 1 ? ", or " : ", ";
        names += table[i];
    }
    return RaiseError(interp, ErrCode("ARGS", word), "unknown ", what, " \"", word,
                      "\": must be ", names);
}

// The numbers of the sizes or factors list.
int GetNumbers(Tcl_Interp *interp, Tcl_Obj *list, bool factors, int *n, double values[],
               Tcl_Obj *words[])
{
    Tcl_Size len;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &len, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (len < 1) {
        return RaiseError(interp, ErrCode("ARGS"), "resize needs at least one ",
                          factors ? "factor" : "size");
    }
    // This bound has to hold before the loop, which writes into the caller's arrays of
    // TENSOR_MAX_ORDER entries.
    if (len > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("SHAPE"), "resize has more ",
                          factors ? "factors" : "sizes", " than a tensor has indices");
    }
    for (int i = 0; i < len; i++) {
        // The word itself is kept, without taking a reference, so that later messages can quote
        // the factor as it was typed.
        words[i] = items[i];
        if (factors) {
            if (Tcl_GetDoubleFromObj(interp, items[i], &values[i]) != TCL_OK) {
                return TCL_ERROR;
            }
            if (!(values[i] > 0) || !std::isfinite(values[i])) {
                return RaiseError(interp, ErrCode("VALUE", items[i]), "resize factor \"",
                                  items[i], "\" at position ", i,
                                  " is not a positive finite number");
            }
        } else {
            int size;
            if (Tcl_GetIntFromObj(interp, items[i], &size) != TCL_OK) {
                return TCL_ERROR;
            }
            if (size < 1) {
                return RaiseError(interp, ErrCode("VALUE", items[i]), "resize size ", size,
                                  " at position ", i, " is not positive");
            }
            // A double holds every int exactly, so ResizeOperand can cast the size back without
            // loss.
            values[i] = size;
        }
    }
    *n = static_cast<int>(len);
    return TCL_OK;
}

// The -indices list: n distinct index numbers of t.
int GetResizeIndices(Tcl_Interp *interp, Tcl_Obj *list, const Tensor *t, int n, int indices[])
{
    Tcl_Size len;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(interp, list, &len, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    // Equal lengths also bound the writes below: n was already limited to TENSOR_MAX_ORDER by
    // GetNumbers.
    if (len != n) {
        return RaiseError(interp, ErrCode("ARGS"), "resize has ", n,
                          n == 1 ? " size or factor for " : " sizes or factors for ",
                          static_cast<int>(len), len == 1 ? " index" : " indices");
    }
    for (int i = 0; i < n; i++) {
        if (Tcl_GetIntFromObj(interp, items[i], &indices[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        // Checked before the index is used to read src->dims. Negative numbers are refused, not
        // counted from the end.
        if (indices[i] < 0 || indices[i] >= t->order) {
            return RaiseError(interp, ErrCode("SHAPE", indices[i]), "Index ", indices[i],
                              " at position ", i, " is out of range");
        }
        // Compares with the earlier entries only, so the later of two equal ones is reported: {0 2
        // 0} names position 2.
        for (int j = 0; j < i; j++) {
            if (indices[j] == indices[i]) {
                return RaiseError(interp, ErrCode("SHAPE", indices[i]), "Index ", indices[i],
                                  " at position ", i, " is a duplicate");
            }
        }
    }
    return TCL_OK;
}

// The options after the sizes, from objv[pos] on; -indices is only kept
// (in *indicesObj), as it is read against the count of sizes.
int GetResizeOptions(Tcl_Interp *interp, int pos, int objc, Tcl_Obj *const objv[],
                     ResizeRequest *req, Tcl_Obj **indicesObj)
{
    // Words are taken in pairs. An option given twice is not an error; the later value replaces
    // the earlier one.
    for (; pos < objc; pos += 2) {
        const int opt = FindName(Tcl_GetString(objv[pos]), optionNames);
        if (opt < 0) {
            // The count 3 leaves out the closing nullptr of optionNames.
            return UnknownName(interp, "resize option", objv[pos], optionNames, 3);
        }
        if (pos + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"), optionNames[opt],
                              " must be followed by a value");
        }
        Tcl_Obj *value = objv[pos + 1];
        switch (opt) {
        case OPT_METHOD:
            if ((req->method = FindName(Tcl_GetString(value), resizeMethodNames)) < 0) {
                return UnknownName(interp, "resize method", value, resizeMethodNames,
                                   RESIZE_NMETHODS);
            }
            break;
        case OPT_INDICES:
            *indicesObj = value;
            break;
        default:
            // What remains here is OPT_TYPE. TCL_EXACT refuses abbreviated type names, in line
            // with the exact matching of the other words.
            if (Tcl_GetIndexFromObjStruct(interp, value, tensor_type_trans, sizeof(char *),
                                          "Unknown tensor type", TCL_EXACT,
                                          &req->type) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

} // namespace

// resize name sizes ?-method m? ?-indices list? ?-type t?
// resize name -factor factors ?-method m? ?-indices list? ?-type t?
int ResizeOperand(Tcl_Interp *interp, int p, int objc, Tcl_Obj *const objv[], Tensor *T)
{
    // Makes sure that objv[p + 3] exists before it is compared with "-factor".
    if (objc < p + 4) {
        return RaiseError(interp, ErrCode("ARGS"), resizeUsage);
    }
    const bool factors = strcmp(Tcl_GetString(objv[p + 3]), "-factor") == 0;
    // The list sits just before the options in both forms, at p + 3 for sizes and p + 4 after
    // "-factor", so objv[optPos - 1] finds it either way.
    const int optPos = p + (factors ? 5 : 4);
    // The first test catches "-factor" with no list after it; the second catches an option word
    // without its value.
    if (objc < optPos || (objc - optPos) % 2 != 0) {
        return RaiseError(interp, ErrCode("ARGS"), resizeUsage);
    }
    Tensor *src = Tensor_Lookup(interp, Tcl_GetString(objv[p + 2]));
    if (src == nullptr) {
        return RaiseError(interp, ErrCode("LOOKUP", objv[p + 2]), "No such tensor \"",
                          objv[p + 2], "\"");
    }
    ResizeRequest req;
    double values[TENSOR_MAX_ORDER];
    Tcl_Obj *words[TENSOR_MAX_ORDER];
    Tcl_Obj *indicesObj = nullptr;
    if (GetNumbers(interp, objv[optPos - 1], factors, &req.n, values, words) != TCL_OK ||
        GetResizeOptions(interp, optPos, objc, objv, &req, &indicesObj) != TCL_OK) {
        return TCL_ERROR;
    }
    if (indicesObj != nullptr) {
        if (GetResizeIndices(interp, indicesObj, src, req.n, req.indices) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (req.n > src->order) {
        // Without -indices the numbers apply to the leading indices, so more numbers than the
        // order would read past the tensor's extents.
        return RaiseError(interp, ErrCode("SHAPE"), "resize has ", req.n,
                          req.n == 1 ? " size or factor" : " sizes or factors",
                          " for a tensor of order ", src->order);
    } else {
        // Two sizes for a tensor of order 3 select indices 0 and 1; index 2 is not part of the
        // request.
        for (int k = 0; k < req.n; k++) {
            req.indices[k] = k;
        }
    }
    for (int k = 0; k < req.n; k++) {
        const int extent = src->dims[req.indices[k]];
        if (!factors) {
            req.sizes[k] = static_cast<int>(values[k]);
            // The scale is new extent over old: going from 4 to 8 gives 2.
            req.inv[k] = values[k] / extent;
            continue;
        }
        // cv::resize's extent for a factor: rounded half to even.
        const double size = std::nearbyint(extent * values[k]);
        // An extent of 1 with factor 0.5 gives 0.5, which rounds to 0 and is refused. An index
        // that is already empty may stay empty.
        if (extent > 0 && size < 1) {
            return RaiseError(interp, ErrCode("VALUE", words[k]), "resize factor ",
                              words[k], " leaves index ", req.indices[k],
                              " of extent ", extent, " empty");
        }
        // Has to come before the cast, as converting a double beyond int's range is undefined. It
        // also catches a product that overflowed to infinity.
        if (size > INT32_MAX) {
            return RaiseError(interp, ErrCode("SHAPE"), "resize factor ",
                              words[k], " makes index ", req.indices[k],
                              " too long");
        }
        req.sizes[k] = static_cast<int>(size);
        // The factor is kept as given, not recomputed from the rounded extent: 5 by 0.5 gives 2.5,
        // rounded to 2, yet the scale stays 0.5 and not 0.4.
        req.inv[k] = values[k];
    }
    return TensorResize(interp, src, req, T);
}
