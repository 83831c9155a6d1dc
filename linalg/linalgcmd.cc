// linalgcmd.cc --
//
//	tensor::linalg: the frame that finds the subcommand, reads its tensor
//	names and options, and calls the one routine that does the work.

#include "linalgInt.h"

namespace {

// Routes a tensor::linalg call through a static table. The subcommand word picks a row, ParseArgs
// sorts the remaining words into a LinalgArgs by that row's name limits and options, LoadLapack
// runs, and the row's proc gets the parsed arguments. Parsing comes before the library is opened,
// so a malformed call fails without touching it. The same table supplies the text of the usage and
// bad-option messages. LinalgArgs holds borrowed pointers to the words in objv, so it must not
// outlive the command.
struct LinalgOption {
    const char *name;
    bool takesValue;
};

// One row of the dispatch table. name has to stay the first field, because
// Tcl_GetIndexFromObjStruct reads a char pointer at the start of a row and steps by the row size.
// Option slots left out of an initializer are zeroed, so a null option name marks an unused slot.
struct LinalgSubcmd {
    const char *name;
    int (*proc)(Tcl_Interp *interp, const LinalgArgs &args);
    int minNames, maxNames;
    // Name counts between the two that the subcommand refuses (svd takes
    // two or four).
    int refusedNames;
    const char *usage;
    LinalgOption options[3];
};

// Sorted, for the message that lists them.
const LinalgSubcmd subcmds[] = {
    {"cholesky", LinalgCholesky, 2, 2, 0, "A L", {}},
    {"cond", LinalgCond, 1, 1, 0, "A", {}},
    {"det", LinalgDet, 1, 1, 0, "A", {}},
    {"eig", LinalgEig, 3, 4, 0, "A wr wi ?vr?", {}},
    {"eigh", LinalgEigh, 2, 3, 0, "A w ?V?", {}},
    {"inv", LinalgInv, 2, 2, 0, "A Ai", {}},
    {"lstsq", LinalgLstsq, 3, 3, 0, "X y beta ?-rcond r? ?-residuals res? ?-singular s?",
     {{"-rcond", true}, {"-residuals", true}, {"-singular", true}}},
    {"matrix_power", LinalgMatrixPower, 3, 3, 0, "A n P", {}},
    {"norm", LinalgNorm, 1, 1, 0, "A ?-ord o?", {{"-ord", true}}},
    {"pinv", LinalgPinv, 2, 2, 0, "A Ap ?-rcond r?", {{"-rcond", true}}},
    {"qr", LinalgQr, 3, 3, 0, "X Q R ?-complete?", {{"-complete", false}}},
    {"rank", LinalgRank, 1, 1, 0, "A ?-tol t?", {{"-tol", true}}},
    {"solve", LinalgSolve, 3, 3, 0, "A b x ?-lower|-upper?", {{"-lower", false}, {"-upper", false}}},
    {"svd", LinalgSvd, 2, 4, 3, "X U s Vt ?-full?\" or \"tensor::linalg svd X s", {{"-full", false}}},
    {nullptr, nullptr, 0, 0, 0, nullptr, {}},
};

int Usage(Tcl_Interp *interp, const LinalgSubcmd *sub)
{
    // The usage text goes between quotes supplied here. svd's text carries a closing and an
    // opening quote in its middle, so it comes out as two separately quoted forms.
    return RaiseError(interp, ErrCode("ARGS"), "wrong # args: should be \"tensor::linalg ",
                      sub->name, " ", sub->usage, "\"");
}

// Every subcommand with its arguments, one a line.
int LinalgUsage(Tcl_Interp *interp)
{
    std::string text = "Usage:";
    // The row with a null name ends this walk and Tcl's own table search, so it must stay last.
    for (const LinalgSubcmd *sub = subcmds; sub->name != nullptr; sub++) {
        std::string usage = sub->usage;
        // svd's two forms, joined for its wrong # args message.
        const size_t joint = usage.find("\" or \"");
        if (joint != std::string::npos) {
            // The separator is six characters: quote, space, o, r, space, quote. Replacing it puts
            // svd's second form on its own line; that form already begins with tensor::linalg, so
            // no prefix is added.
            usage.replace(joint, 6, "\n\t");
        }
        text += std::string("\n\ttensor::linalg ") + sub->name + " " + usage;
    }
    return RaiseError(interp, ErrCode("ARGS"), text);
}

const LinalgOption *FindOption(const LinalgSubcmd *sub, const char *word)
{
    for (const LinalgOption &opt : sub->options) {
        // strcmp must not be given the null name of an unused slot. The match is exact, so an
        // abbreviated option is not found.
        if (opt.name != nullptr && strcmp(opt.name, word) == 0) {
            return &opt;
        }
    }
    return nullptr;
}

// Reached once one option has been recognised and a later word is not one, as in solve A b x
// -lower y. A stray word before the first option is counted as a tensor name instead.
int BadOption(Tcl_Interp *interp, const LinalgSubcmd *sub, Tcl_Obj *word)
{
    Tcl_Obj *msg = Tcl_ObjPrintf("bad option \"%s\" for tensor::linalg %s: ",
                                 Tcl_GetString(word), sub->name);
    int n = 0;
    while (n < 3 && sub->options[n].name != nullptr) {
        n++;
    }
    if (n == 0) {
        Tcl_AppendToObj(msg, "it takes none", -1);
    } else {
        // Tcl's own lists: "a", "a or b", "a, b, or c".
        Tcl_AppendToObj(msg, "must be ", -1);
        for (int i = 0; i < n; i++) {
            const char *sep = i == 0 ? "" : (n == 2 ? " or " : (i == n - 1 ? ", or " : ", "));
            Tcl_AppendStringsToObj(msg, sep, sub->options[i].name, nullptr);
        }
    }
    // msg starts with no references and the interpreter takes the first one here, so nothing has
    // to be released afterwards.
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("ARGS", word));
    return TCL_ERROR;
}

// Reads the words after the subcommand: tensor names up to the first word
// that is one of its options, then options.
int ParseArgs(Tcl_Interp *interp, const LinalgSubcmd *sub, int objc, Tcl_Obj *const objv[],
              LinalgArgs *args)
{
    int i = 2;
    // A misspelled option ahead of a real one lands among the names: det A -x yields two names
    // where one is the limit, and the count check below rejects it.
    for (; i < objc && FindOption(sub, Tcl_GetString(objv[i])) == nullptr; i++) {
        args->names.push_back(objv[i]);
    }
    const int n = static_cast<int>(args->names.size());
    // A refusedNames of 0 means no gap in the range. For svd the limits are 2 and 4 with 3
    // refused, so svd X U s fails although 3 lies between them.
    if (n < sub->minNames || n > sub->maxNames || (sub->refusedNames != 0 && n == sub->refusedNames)) {
        return Usage(interp, sub);
    }
    for (; i < objc; i++) {
        const LinalgOption *opt = FindOption(sub, Tcl_GetString(objv[i]));
        if (opt == nullptr) {
            return BadOption(interp, sub, objv[i]);
        }
        Tcl_Obj *value = nullptr;
        if (opt->takesValue) {
            if (i + 1 >= objc) {
                return RaiseError(interp, ErrCode("ARGS", objv[i]), "option \"", objv[i],
                                  "\" needs a value");
            }
            // Steps onto the value, so the loop does not read it again as an option. It is taken
            // as it stands, even when it spells one: after -residuals, the word -singular is
            // stored as the name.
            value = objv[++i];
        }
        // value stays null for a flag. An option given twice is accepted, and the later value
        // replaces the earlier.
        const char *name = opt->name;
        if (strcmp(name, "-full") == 0) {
            args->full = true;
        } else if (strcmp(name, "-complete") == 0) {
            args->complete = true;
        } else if (strcmp(name, "-ord") == 0) {
            args->ord = value;
        } else if (strcmp(name, "-rcond") == 0) {
            // A failed conversion leaves Tcl's own message in interp, so the error is passed on
            // unchanged. hasRcond is set after success, which lets a subcommand tell an explicit 0
            // from the initial 0.
            if (Tcl_GetDoubleFromObj(interp, value, &args->rcond) != TCL_OK) {
                return TCL_ERROR;
            }
            args->hasRcond = true;
        } else if (strcmp(name, "-lower") == 0) {
            args->lower = true;
        } else if (strcmp(name, "-upper") == 0) {
            args->upper = true;
        } else if (strcmp(name, "-residuals") == 0) {
            args->residuals = value;
        } else if (strcmp(name, "-singular") == 0) {
            args->singular = value;
        } else if (strcmp(name, "-tol") == 0) {
            if (Tcl_GetDoubleFromObj(interp, value, &args->tol) != TCL_OK) {
                return TCL_ERROR;
            }
            args->hasTol = true;
        }
    }
    return TCL_OK;
}

} // namespace

// tensor::linalg subcommand ?arg ...?
static int TensorLinalgCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return LinalgUsage(interp);
    }
    int index;
    // TCL_EXACT turns off unique-prefix matching, so chol does not select cholesky. On failure Tcl
    // has already left a message listing the names.
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], subcmds, sizeof(LinalgSubcmd), "subcommand",
                                  TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const LinalgSubcmd *sub = &subcmds[index];
    LinalgArgs args;
    if (ParseArgs(interp, sub, objc, objv, &args) != TCL_OK || LoadLapack(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return sub->proc(interp, args);
}

const PackageCommand linalgCommand = {"tensor::linalg", GuardedCmd<TensorLinalgCmd>};
