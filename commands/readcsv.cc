// readcsv.cc --
//
//	tensor::readcsv: a new tensor from a table of numbers in a
//	comma-separated file, named and registered as tensor::create does.

#include "cmdInt.h"
#include "../io/csv.h"
#include "../io/numparse.h"

#include <sys/stat.h>

namespace {

// Sent when the tensor name or file name is absent; a bad option gets a message of its own from
// GetCsvOptions.
const char kUsage[] = "usage: tensor::readcsv name fileName ?-type type? "
                      "?-delimiter char? ?-skiprows n? ?-columns list? "
                      "?-missing value? ?-header varName?";

// Reads the option words from objv[3] on; *headerVar is the -header
// variable's name, or NULL.
int GetCsvOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], CsvOptions *opt,
                  Tcl_Obj **headerVar)
{
    // The index found in this table is switched on as the enum below, so both must keep the same
    // order; the null entry ends the table for Tcl.
    static const char *const names[] = {"-type",    "-delimiter", "-skiprows", "-columns",
                                        "-missing", "-header",    nullptr};
    enum { TYPE, DELIMITER, SKIPROWS, COLUMNS, MISSING, HEADER };
    // Held back until the loop ends, because how it is parsed depends on the element type, and
    // -type may come after -missing.
    Tcl_Obj *missing = nullptr;
    // Options come in word pairs, so i stays on an option name. A repeated option overrides the
    // earlier one.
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
            // The index of the matched word is stored directly as the element type, so the order
            // of tensor_type_trans must agree with the type codes.
            if (Tcl_GetIndexFromObjStruct(interp, value, tensor_type_trans, sizeof(char *),
                                          "Unknown tensor type", TCL_EXACT,
                                          &opt->type) != TCL_OK) {
                return TCL_ERROR;
            }
            break;
        case DELIMITER: {
            Tcl_Size len;
            const char *s = Tcl_GetStringFromObj(value, &len);
            // The length counts UTF-8 bytes, so an accented letter, which takes two, is refused
            // along with the empty string.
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
            // Without this, a second -columns would add to the first list instead of replacing it.
            opt->columns.clear();
            for (int k = 0; k < n; k++) {
                int c;
                if (Tcl_GetIntFromObj(interp, items[k], &c) != TCL_OK) {
                    return TCL_ERROR;
                }
                // Only the lower bound is tested here, as the file has not been opened yet. Order
                // and duplicates are kept: {2 0 2} is stored as 2, 0, 2.
                if (c < 0) {
                    return RaiseError(interp, ErrCode("VALUE", items[k]),
                                      "Bad column ", c, ": columns count from 0");
                }
                opt->columns.push_back(c);
            }
            break;
        }
        case MISSING:
            missing = value;
            break;
        case HEADER:
            *headerVar = value;
            break;
        }
    }
    // Tested after the loop because the two options may come in either order; an explicit
    // "-skiprows 0" is refused as well.
    if (*headerVar != nullptr && opt->skipRows == 0) {
        return RaiseError(interp, ErrCode("ARGS"),
                          "-header needs -skiprows: the header is the last line skipped");
    }
    opt->header = *headerVar != nullptr;
    if (missing != nullptr) {
        // Read as the fields are, whatever the option order: NaN is a value.
        Tcl_Size len;
        const char *s = Tcl_GetStringFromObj(missing, &len);
        const bool floating = opt->type == TENSOR_DOUBLE || opt->type == TENSOR_FLOAT;
        double d = 0.0;
        // A floating type parses the text into d, and any other type parses it into missingBits.
        if (floating ? !CsvDouble(s, static_cast<int>(len), &d)
                     : !CsvInt(s, static_cast<int>(len), &opt->missingBits)) {
            // This second parse only picks the message: text that reads as a number but not as an
            // integer is blamed on the element type.
            if (!floating && CsvDouble(s, static_cast<int>(len), &d)) {
                return RaiseError(interp, ErrCode("VALUE", missing), "Bad -missing value \"",
                                  missing, "\": the element type ",
                                  tensor_type_trans[opt->type], " holds only integers");
            }
            return RaiseError(interp, ErrCode("VALUE", missing), "Bad -missing value \"",
                              missing, "\": it must be a number");
        }
        opt->missing = true;
        // For an integer type d is still 0.0 here, and the value to use is in missingBits.
        opt->missingValue = d;
    }
    return TCL_OK;
}

} // namespace

// tensor::readcsv name fileName ?-type type? ?-delimiter char? ?-skiprows n?
//                 ?-columns list? ?-missing value? ?-header varName?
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
    Tcl_Obj *headerVar = nullptr;
    // Options are parsed before the file is opened, so a bad one can return with no channel to
    // close.
    if (GetCsvOptions(interp, objc, objv, &opt, &headerVar) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, objv[2], "r", 0777);
    if (chan == nullptr) {
        return RaiseError(interp, ErrCode("IO", objv[2]), "Could not read file \"", objv[2],
                          "\"");
    }
    // The file's size lets the reader make the storage once.
    TclBlock<Tcl_StatBuf> st(Tcl_AllocStatBuf());
    // Only a regular file has a size that tells how much there is to read. If the stat fails,
    // sizeHint is left as it was and the read goes on.
    if (Tcl_FSStat(objv[2], st.get()) == 0 && S_ISREG(Tcl_GetModeFromStat(st.get()))) {
        opt.sizeHint = Tcl_GetSizeFromStat(st.get());
    }
    // Caught here as well as at the frame, so that the channel is closed.
    std::vector<std::string> header;
    int result = CatchAtFrame(interp, "tensor::readcsv", [&] {
        return ReadCsv(interp, rec.get(), chan, objv[2], opt, &header);
    });
    // Closed before the result is tested, so success and failure share this one call. The null
    // interpreter keeps a close error from replacing the reader's message.
    Tcl_Close(nullptr, chan);
    if (result != TCL_OK) {
        return TCL_ERROR;
    }
    if (headerVar != nullptr) {
        // The new list has no reference of its own; Tcl_ObjSetVar2 takes it over, and frees it if
        // the variable cannot be set.
        Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
        for (const std::string &h : header) {
            Tcl_ListObjAppendElement(nullptr, names,
                                     Tcl_NewStringObj(h.data(), static_cast<Tcl_Size>(h.size())));
        }
        // Set before the tensor is made, so that a failure leaves no tensor.
        if (Tcl_ObjSetVar2(interp, headerVar, nullptr, names, TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    // Registration comes last, once the table is read and any header variable is set, so every
    // earlier return leaves the name unregistered.
    rec.Register(interp, objv[1]);
    return TCL_OK;
}
