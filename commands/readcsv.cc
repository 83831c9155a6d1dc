// readcsv.cc --
//
//	tensor::readcsv: a new tensor from a table of numbers in a
//	comma-separated file, named and registered as tensor::create does.

#include "cmdInt.h"
#include "../io/csv.h"

#include <sys/stat.h>

namespace {

const char kUsage[] = "usage: tensor::readcsv name fileName ?-type type? "
                      "?-delimiter char? ?-skiprows n? ?-columns list?";

// Reads the option words from objv[3] on.
int GetCsvOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], CsvOptions *opt)
{
    static const char *const names[] = {"-type", "-delimiter", "-skiprows", "-columns",
                                        nullptr};
    enum { TYPE, DELIMITER, SKIPROWS, COLUMNS };
    for (int i = 3; i < objc; i += 2) {
        int which;
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], names, sizeof(char *), "option",
                                      TCL_EXACT, &which) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return RaiseError(interp, ErrCode("ARGS"), Tcl_GetString(objv[i]),
                              " must be followed by a value");
        }
        Tcl_Obj *value = objv[i + 1];
        switch (which) {
        case TYPE:
            if (Tcl_GetIndexFromObjStruct(interp, value, tensor_type_trans, sizeof(char *),
                                          "Unknown tensor type", TCL_EXACT,
                                          &opt->type) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case DELIMITER: {
            Tcl_Size len;
            const char *s = Tcl_GetStringFromObj(value, &len);
            if (len != 1 || *s == '"' || *s == '\n' || *s == '\r') {
                return RaiseError(interp, ErrCode("ARGS", value), "Bad delimiter \"", value,
                                  "\": it must be one ASCII character other than a quote "
                                  "or a line end");
            }
            opt->delimiter = *s;
            break;
        }
        case SKIPROWS:
            if (Tcl_GetIntFromObj(interp, value, &opt->skipRows) != TCL_OK) {
                return TCL_ERROR;
            }
            if (opt->skipRows < 0) {
                return RaiseError(interp, ErrCode("VALUE", value),
                                  "-skiprows must not be negative");
            }
            break;
        case COLUMNS: {
            Tcl_Size n;
            Tcl_Obj **items;
            if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) {
                return TCL_ERROR;
            }
            opt->columns.clear();
            for (int k = 0; k < n; k++) {
                int c;
                if (Tcl_GetIntFromObj(interp, items[k], &c) != TCL_OK) {
                    return TCL_ERROR;
                }
                if (c < 0) {
                    return RaiseError(interp, ErrCode("VALUE", items[k]),
                                      "Bad column ", c, ": columns count from 0");
                }
                opt->columns.push_back(c);
            }
            break;
        }
        }
    }
    return TCL_OK;
}

} // namespace

// tensor::readcsv name fileName ?-type type? ?-delimiter char? ?-skiprows n?
//                 ?-columns list?
int TensorReadCsvCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return RaiseError(interp, ErrCode("ARGS"), kUsage);
    }
    NewTensor rec;
    if (rec.Make(interp, objv[1]) != TCL_OK) {
        return TCL_ERROR;
    }
    CsvOptions opt;
    if (GetCsvOptions(interp, objc, objv, &opt) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, objv[2], "r", 0777);
    if (chan == nullptr) {
        return RaiseError(interp, ErrCode("IO", objv[2]), "Could not read file \"", objv[2],
                          "\"");
    }
    // The file's size lets the reader make the storage once.
    TclBlock<Tcl_StatBuf> st(Tcl_AllocStatBuf());
    if (Tcl_FSStat(objv[2], st.get()) == 0 && S_ISREG(Tcl_GetModeFromStat(st.get()))) {
        opt.sizeHint = Tcl_GetSizeFromStat(st.get());
    }
    // Caught here as well as at the frame, so that the channel is closed.
    int result = CatchAtFrame(interp, "tensor::readcsv",
                              [&] { return ReadCsv(interp, rec.get(), chan, objv[2], opt); });
    Tcl_Close(nullptr, chan);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    rec.Register(interp, objv[1]);
    return TCL_OK;
}
