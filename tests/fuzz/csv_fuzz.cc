// csv_fuzz.cc --
//
//	The CSV reader over arbitrary text: the first byte chooses the
//	delimiter, the element type, the rows skipped and a column selection;
//	the rest is the file. A failed read leaves no storage and one message;
//	a table read must be well formed, and one of doubles must come back
//	from the csv writer and the reader again with the same values.

#include "fuzz.h"

#include <cmath>
#include <vector>

#include "../../io/csv.h"

// The writer behind the "csv" format word (internal to the package, linked
// statically here).
int WriteCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel);

namespace {

bool SameDoubles(const Tensor *a, const Tensor *b)
{
    if (a->order != b->order || memcmp(a->dims, b->dims, sizeof(int) * a->order) != 0) {
        return false;
    }
    const double *x = static_cast<const double *>(a->data);
    const double *y = static_cast<const double *>(b->data);
    for (int i = 0, n = a->data ? Tensor_NElements(a) : 0; i < n; i++) {
        bool same = std::isnan(x[i]) ? std::isnan(y[i]) : memcmp(&x[i], &y[i], 8) == 0;
        if (!same) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const int setup = data[0];
    CsvOptions opt;
    opt.delimiter = ",; \t"[setup & 3];
    opt.type = (setup >> 2) & 1 ? TENSOR_INT : TENSOR_DOUBLE;
    opt.skipRows = (setup >> 3) & 3;
    if (setup & 0x20) {
        opt.columns = {1, 0};
    }
    Tcl_Obj *name = Tcl_NewStringObj("fuzz.csv", -1);
    Tcl_IncrRefCount(name);
    Tcl_Channel chan = OpenMemChannel(data + 1, size - 1);
    Tensor t;
    memset(&t, 0, sizeof t);
    int code = ReadCsv(interp, &t, chan, name, opt);
    Tcl_Close(nullptr, chan);
    if (code != TCL_OK) {
        CheckFailedRead(interp, &t);
    } else {
        CheckRecord(&t);
        if (t.type == TENSOR_DOUBLE && t.order <= 2) {
            const std::string bytes = WrittenBytes([&](Tcl_Channel out) {
                return WriteCsv(interp, &t, out);
            });
            Tcl_Channel in = OpenMemChannel(reinterpret_cast<const uint8_t *>(bytes.data()),
                                            bytes.size());
            Tensor back;
            memset(&back, 0, sizeof back);
            CsvOptions plain;
            FUZZ_CHECK(ReadCsv(interp, &back, in, name, plain) == TCL_OK);
            Tcl_Close(nullptr, in);
            // A table without elements writes nothing.
            if (t.data != nullptr) {
                FUZZ_CHECK(SameDoubles(&t, &back));
            }
            Tensor_FreeData(&back);
        }
        Tensor_FreeData(&t);
    }
    Tcl_DecrRefCount(name);
    Tcl_ResetResult(interp);
    return 0;
}
