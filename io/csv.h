// csv.h --
//
//	Reading a table of numbers in comma-separated form into a tensor (the
//	writer is a row of formats.cc). Nothing here is exported.

#ifndef TENSOR_CSV_H
#define TENSOR_CSV_H

#include "../core/tensorInt.h"

#include <string>
#include <vector>

struct CsvOptions {
    int type = TENSOR_DOUBLE;
    char delimiter = ',';       // a blank means runs of blanks
    int skipRows = 0;           // lines skipped at the start, whatever they hold
    std::vector<int> columns;   // the columns kept, from 0; empty for all
    int64_t sizeHint = 0;       // the input's size in bytes, when known
    bool missing = false;       // empty fields and NA words read as missingValue
    double missingValue = 0.0;  // for the floating types
    uint32_t missingBits = 0;   // for the integer types
    bool header = false;        // the last skipped line's fields are wanted
};

// Reads the whole channel (from its position, through its end) as a table:
// one row per line that holds more than blanks, an order-2 record rows x
// columns, or order 1 when there is one column. fileName names the input in
// messages. With options.header, *header is set to the fields of line
// skipRows (unquoted, in UTF-8), empty when the input has fewer lines. On
// TCL_ERROR the record holds no storage.
int ReadCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, Tcl_Obj *fileName,
            const CsvOptions &options,
            std::vector<std::string> *header = nullptr) TENSOR_HIDDEN;

#endif // TENSOR_CSV_H
