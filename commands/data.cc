// data.cc --
//
//	The data subcommands of a tensor command that work on the target
//	cross-section: minmax, saturate, substitute, sequence, put into, apply
//	and listindices. Each parses its words and makes one operation call.

#include "cmdInt.h"

#include <climits>

namespace {

// Returns TCL_ERROR itself, so a subcommand with a wrong word count can set the usage text and
// leave in one return statement. The text is built for objv[0], the name the tensor command was
// called by.
int Usage(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    TensorObjUsage(interp, Tcl_GetString(objv[0]));
    return TCL_ERROR;
}

// Reads the substitution table named by word: a "double" tensor's own
// storage, or a copy in copy. An empty table is refused, since every element
// would need an entry that does not exist.
int GetSubstTable(Tcl_Interp *interp, const Tensor *target, Tcl_Obj *word,
                  TclBlock<double> &copy, const double **table, int *n)
{
    static const char *const emptyTable = "tensor substitution table must not be empty";
    // The tensor lookup comes before the list parse, so a word that names a tensor is read as that
    // tensor even when it would also pass as a one-element list of numbers.
    const Tensor *src = Tensor_Lookup(interp, Tcl_GetString(word));
    if (src == nullptr) {
        Tcl_Obj **items;
        Tcl_Size nItems;
        if (Tcl_ListObjGetElements(interp, word, &nItems, &items) != TCL_OK) {
            return TCL_ERROR;
        }
        *n = static_cast<int>(nItems);
        if (*n == 0) {
            return RaiseError(interp, ErrCode("SHAPE"), emptyTable);
        }
        if (!copy.Alloc(*n)) {
            return RaiseError(interp, ErrCode("MEMORY"), "out of storage");
        }
        // table is set only once every item has converted. It then points into copy, which belongs
        // to the caller and must outlive each use of table.
        for (int i = 0; i < *n; i++) {
            if (GetValueFromObj(interp, items[i], &copy.get()[i]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        *table = copy.get();
        return TCL_OK;
    }
    if (src->order != 1) {
        return RaiseError(interp, ErrCode("SHAPE"),
                          "tensor substitution table must be order-1 tensor");
    }
    *n = src->dims[0];
    if (*n == 0) {
        return RaiseError(interp, ErrCode("SHAPE"), emptyTable);
    }
    // The target's own storage as its table would change under the walk.
    if (src->type == TENSOR_DOUBLE && src != target) {
        *table = static_cast<const double *>(src->data);
        return TCL_OK;
    }
    if (!copy.Alloc(*n)) {
        return RaiseError(interp, ErrCode("MEMORY"), "out of storage");
    }
    // Reached by a table of another element type, and by a "double" tensor that is its own target.
    // Both are turned into doubles in copy, so the walk reads values that its own writes cannot
    // alter.
    DispatchType(src->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elem = static_cast<const T *>(src->data);
        for (int i = 0; i < *n; i++) {
            copy.get()[i] = LoadAs<T>(elem[i]);
        }
    });
    *table = copy.get();
    return TCL_OK;
}

} // namespace

// t ?section cs? minmax ?-indices?
int SubcmdMinMax(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                 const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    // p is the position of the subcommand word, so the count checks hold with and without a
    // section prefix. "t minmax -indices" has p = 1 and the option at objv[2]; "t section cs
    // minmax -indices" has p = 3 and the option at objv[4].
    int withIndices = 0;
    if (objc > p + 1) {
        if (strcmp(Tcl_GetString(objv[p + 1]), "-indices") != 0) {
            return RaiseError(interp, ErrCode("ARGS"), "Illegal option to minmax tensor command");
        }
        if (objc > p + 2) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "extraneous arguments follow minmax tensor command");
        }
        withIndices = 1;
    }
    return TensorMinMax(interp, tensor, lo, hi, withIndices);
}

// t ?section cs? saturate low high
int SubcmdSaturate(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                   const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    double low, high;
    if (objc != p + 3) {
        return Usage(interp, objv);
    }
    // Both bounds are read before the operation starts, so a bad number in either leaves the
    // elements as they were.
    if (GetValueFromObj(interp, objv[p + 1], &low) != TCL_OK ||
        GetValueFromObj(interp, objv[p + 2], &high) != TCL_OK) {
        return TCL_ERROR;
    }
    TensorSaturate(tensor, lo, hi, low, high);
    return TCL_OK;
}

// t ?section cs? substitute table
int SubcmdSubstitute(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                     const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc != p + 2) {
        return Usage(interp, objv);
    }
    // Declared at this level because table may point into its storage until TensorSubst returns.
    // When the table is another "double" tensor, copy stays unused and table points at that
    // tensor's data.
    TclBlock<double> copy;
    const double *table = nullptr;
    int n = 0;
    if (GetSubstTable(interp, tensor, objv[p + 1], copy, &table, &n) != TCL_OK) {
        return TCL_ERROR;
    }
    TensorSubst(tensor, lo, hi, n, table);
    return TCL_OK;
}

// t ?section cs? sequence
int SubcmdSequence(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                   const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc != p + 1) {
        return Usage(interp, objv);
    }
    TensorSequ(tensor, lo, hi);
    return TCL_OK;
}

// t ?section cs? put into array ?if op number? ?-offset list ...?
int SubcmdPut(Tcl_Interp *interp, Tensor *tensor, const int lo[],
              const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    // A null step means that no index is stepped, so PutInto writes the section lo..hi in a single
    // call.
    return PutInto(interp, tensor, lo, hi, nullptr, p, objc, objv);
}

namespace {

// The words of "put into" after the section: the array, the comparison
// that picks the elements put (opIndex 0, "true", for all of them) and
// the offset added to each index in the element names.
struct PutWords {
    // Borrowed from objv, with no reference taken, so it is good only while the command's words
    // are.
    Tcl_Obj *arrayName = nullptr;
    int opIndex = 0;
    double value = 0.0;
    int offset[TENSOR_MAX_ORDER] = {0};
};

// Reads "into array ?if op number? ?-offset list ...?" from objv[p + 1].
int ParsePutWords(Tcl_Interp *interp, const Tensor *tensor, int p, int objc,
                  Tcl_Obj *const objv[], PutWords *words)
{
    // The shortest form is "t put into a": with p = 1 it has objc = 4, which is p + 3.
    if (objc < p + 3) {
        return Usage(interp, objv);
    }
    if (strcmp(Tcl_GetString(objv[p + 1]), "into") != 0) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "\"put\" must be followed by \"into\" and an array name");
    }
    words->arrayName = objv[p + 2];
    int i = p + 3;
    // The condition is recognised only straight after the array name. An "if" that follows an
    // -offset falls to the option loop and is refused there as an unknown option.
    if (i < objc && strcmp(Tcl_GetString(objv[i]), "if") == 0) {
        if (i + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "\"if\" must be followed by a comparison operator");
        }
        // TCL_EXACT refuses abbreviated operators. The index found in CompOpTab is stored directly
        // as opIndex.
        if (Tcl_GetIndexFromObjStruct(interp, objv[i + 1], CompOpTab, sizeof(char *),
                                      "illegal comparison operator", TCL_EXACT,
                                      &words->opIndex) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 2 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "comparison operator must be followed by a number");
        }
        if (GetValueFromObj(interp, objv[i + 2], &words->value) != TCL_OK) {
            return TCL_ERROR;
        }
        // Steps over "if", the operator and the number. In "t put into a if > 5 -offset {1 1}" the
        // "if" is at 4, so the options start at 7.
        i += 3;
    }
    // Options come in pairs. Each -offset overwrites the entry of every index, so when it is
    // repeated the last one counts.
    for (; i < objc; i += 2) {
        if (strcmp(Tcl_GetString(objv[i]), "-offset") != 0) {
            return RaiseError(interp, ErrCode("ARGS"), "unknown option \"", objv[i],
                              "\" of tensor \"put into\" command");
        }
        if (i + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"),
                              "-offset must be followed by an index offset");
        }
        Tcl_Size n;
        Tcl_Obj **items;
        if (Tcl_ListObjGetElements(interp, objv[i + 1], &n, &items) != TCL_OK) {
            return TCL_ERROR;
        }
        // Besides matching one offset to each index, this check bounds the loop below, which
        // writes into an array of TENSOR_MAX_ORDER entries.
        if (n != tensor->order) {
            return RaiseError(interp, ErrCode("SHAPE"),
                              "offset vector length doesn't match tensor order");
        }
        for (int k = 0; k < n; k++) {
            if (Tcl_GetIntFromObj(interp, items[k], &words->offset[k]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    return TCL_OK;
}

// A stepped section goes out as boxes: one value of every stepped index at
// a time, the other indices whole. The array gets the same elements; only
// the order it is written in differs.
int PutSteppedBoxes(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
                    const int step[], const PutWords &words)
{
    // Writing array elements can run traces, and a trace may delete the tensor's command. Holding
    // the record defers its release, so the shape test after each call still reads live memory.
    TclPreserved<Tensor> keep(tensor);
    int subLo[TENSOR_MAX_ORDER], subHi[TENSOR_MAX_ORDER];
    memcpy(subLo, lo, sizeof(subLo));
    memcpy(subHi, hi, sizeof(subHi));
    // The first box: each stepped index is pinned to its low value, while an index of step 1 keeps
    // its full range and is never moved by the loop below.
    for (int k = 0; k < tensor->order; k++) {
        if (step[k] != 1) {
            subHi[k] = subLo[k];
        }
    }
    // The shape at the start, kept to compare with after each box, because lo, hi and step
    // describe positions in this shape only.
    const int order = tensor->order;
    int dims[TENSOR_MAX_ORDER];
    memcpy(dims, tensor->dims, sizeof(dims));
    for (;;) {
        TensorPutIntoArray(interp, tensor, subLo, subHi, words.arrayName, words.opIndex,
                           words.value, words.offset);
        // A trace on the array may have reshaped the tensor meanwhile.
        if (tensor->order != order || memcmp(tensor->dims, dims, sizeof(int) * size_t(order))) {
            // The test also follows the last box, so a reshape during the final writes is reported
            // too. Elements already put stay in the array.
            return RaiseError(interp, ErrCode("SHAPE"),
                              "tensor changed shape while its elements were put");
        }
        // Advances the stepped indices like an odometer, the last one fastest. With lo {0 0}, hi
        // {2 3} and step {2 3} the boxes start at (0,0), (0,3), (2,0) and (2,3).
        int k = tensor->order - 1;
        for (; k >= 0; k--) {
            if (step[k] == 1) {
                continue;
            }
            // The end is found by equality, which serves steps of either sign but needs hi[k] to
            // be lo[k] plus a whole number of steps: from 0 by 2, a hi of 4 is met after 0, 2, 4.
            if (subLo[k] != hi[k]) {
                subLo[k] += step[k];
                subHi[k] = subLo[k];
                break;
            }
            // This index has run through its values, so it goes back to its start and the carry
            // passes to the next stepped index on the left.
            subLo[k] = subHi[k] = lo[k];
        }
        // No index was left to advance, so all boxes are done. With no stepped index at all this
        // holds after the first pass.
        if (k < 0) {
            return TCL_OK;
        }
    }
}

} // namespace

int PutInto(Tcl_Interp *interp, Tensor *tensor, const int lo[], const int hi[],
            const int step[], int p, int objc, Tcl_Obj *const objv[])
{
    PutWords words;
    if (ParsePutWords(interp, tensor, p, objc, objv, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    if (step == nullptr) {
        TensorPutIntoArray(interp, tensor, lo, hi, words.arrayName, words.opIndex, words.value,
                           words.offset);
    } else if (PutSteppedBoxes(interp, tensor, lo, hi, step, words) != TCL_OK) {
        return TCL_ERROR;
    }
    // Drops whatever the array writes left as the result, so a successful put returns an empty
    // string.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// t ?section cs? apply function
int SubcmdApply(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc == p + 1) {
        return RaiseError(interp, ErrCode("ARGS"), "\"apply\" must be followed by a function name");
    }
    if (objc > p + 2) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "extraneous arguments follow apply tensor command");
    }
    return TensorApplyFunc(interp, tensor, lo, hi, Tcl_GetString(objv[p + 1]));
}

// t ?section cs? listindices ?components? where op kind operand...
int SubcmdListIndices(Tcl_Interp *interp, Tensor *tensor, const int lo[],
                      const int hi[], int p, int objc, Tcl_Obj *const objv[])
{
    if (objc < p + 2) {
        return RaiseError(interp, ErrCode("ARGS"), "Usage: tensor ?sectionSpec? listindices ",
                          "?componentList? where comparisonOp operand");
    }
    TclBlock<int> comps;
    int nComps;
    int q = p + 1;
    // Without a component list every index is reported in its own order: an order-3 tensor gets 0,
    // 1, 2.
    if (strcmp(Tcl_GetString(objv[q]), "where") == 0) {
        nComps = tensor->order;
        if (!comps.Alloc(nComps)) {
            return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
        }
        for (int k = 0; k < nComps; k++) {
            comps.get()[k] = k;
        }
    } else {
        Tcl_Obj **items;
        Tcl_Size nItems;
        if (Tcl_ListObjGetElements(interp, objv[q], &nItems, &items) != TCL_OK) {
            return TCL_ERROR;
        }
        nComps = static_cast<int>(nItems);
        if (!comps.Alloc(nComps)) {
            return RaiseError(interp, ErrCode("MEMORY"), "out of memory");
        }
        for (int k = 0; k < nComps; k++) {
            if (Tcl_GetIntFromObj(interp, items[k], &comps.get()[k]) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        // q moves along the words from here. In "t listindices {2 0} where > scalar 5" the list is
        // at 2, "where" at 3 and the operator at 4.
        q++;
        if (q >= objc || strcmp(Tcl_GetString(objv[q]), "where") != 0) {
            return RaiseError(interp, ErrCode("ARGS"), "missing \"where\" keyword");
        }
    }
    q++;
    if (q >= objc) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "\"where\" should be followed by a comparison op");
    }
    // Code 0 means that the word is no comparison operator, unlike opIndex 0 in PutWords, which
    // picks every element.
    int code = ComparisonCode(Tcl_GetString(objv[q]));
    if (code == 0) {
        return RaiseError(interp, ErrCode("ARGS"), "unknown comparison operator \"", objv[q], "\"");
    }
    // RunOperand takes the position of the operator word, q, rather than p, and finds the operand
    // kind right after it. It frees the component block on every path, so release() gives up
    // ownership here to keep the block from being freed twice.
    return RunOperand(interp, tensor, lo, hi, OPCLASS_LIST, code, q, objc, objv,
                      comps.release(), nComps);
}
