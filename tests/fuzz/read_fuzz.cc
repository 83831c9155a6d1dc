// read_fuzz.cc --
//
//	TensorRead over arbitrary bytes: tensor files in both forms and every
//	anymap kind, fed through a channel. The first byte sets up the channel
//	(translation, buffer size, end-of-file character, encoding) and how many
//	tensors are read in a row; the rest is the input. The channel's options must be as they were after every read; a
//	tensor read must be well formed and must survive a binary write and
//	read unchanged (and an ASCII one, for the integer types, whose text
//	form is exact).

#include "fuzz.h"

namespace {

// Writes t in one form and reads it back; the copy must equal t.
void RoundTrip(Tcl_Interp *interp, const Tensor *t, int binary)
{
    CheckReadBack(interp, t, WrittenBytes([&](Tcl_Channel out) {
        return TensorWrite(interp, const_cast<Tensor *>(t), out, binary);
    }));
}

// Items TensorPut appends for t: one per element, or for an element-less
// record one per extent before its zero (one list is shared per level). A
// vector of 10^9 empty lists is the true value of extents 10^9 0, too large
// for Tcl's lists, not a fault.
int64_t ListItems(const Tensor *t)
{
    if (t->data != nullptr) {
        return Tensor_NElements(t);
    }
    int64_t items = 0;
    for (int i = 0; i < t->order && t->dims[i] != 0; i++) {
        items += t->dims[i];
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const int setup = data[0];
    Tcl_Channel chan = OpenMemChannel(data + 1, size - 1);
    if (setup & 1) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-translation", "binary") == TCL_OK);
    }
    if (setup & 2) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-buffersize", "1") == TCL_OK);
    }
    // Text-mode settings the binary parts must save and put back.
    if (setup & 0x20) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-eofchar", "\x1a") == TCL_OK);
    }
    if (setup & 0x40) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-encoding", "unicode") == TCL_OK);
    }
    if (setup & 0x80) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-translation", "crlf") == TCL_OK);
    }
    // Up to three tensors one after the other.
    const int reads = 1 + ((setup >> 2) & 7) % 3;
    for (int r = 0; r < reads; r++) {
        Tensor t;
        if (!CheckedRead(interp, chan, &t)) {
            break;
        }
        if (ListItems(&t) <= (1 << 20)) {
            TensorPut(interp, &t);
        }
        RoundTrip(interp, &t, 1);
        if (t.type >= TENSOR_INT) {
            RoundTrip(interp, &t, 0);
        }
        Tensor_FreeData(&t);
    }
    Tcl_ResetResult(interp);
    Tcl_Close(nullptr, chan);
    return 0;
}
