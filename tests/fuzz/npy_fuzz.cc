// npy_fuzz.cc --
//
//	The .npy reader over arbitrary headers: the first byte sets up the
//	channel and the framing, the rest is the header's dict text through
//	its first newline, then the element bytes. Framed inputs get a valid
//	magic, version (1.0, 2.0 or 3.0) and header length, so the fuzzer
//	works on the dict; raw inputs follow the leading 0x93 as they are. The
//	channel's options must be as they were after every read, a failed read
//	leaves no storage, and a tensor read must survive the npy writer and
//	the reader unchanged.

#include "fuzz.h"

// The writer behind the "npy" format word (internal to the package, linked
// statically here).
int WriteNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel);

namespace {

std::string Options(Tcl_Channel chan)
{
    std::string all;
    for (const char *name : {"-translation", "-encoding", "-eofchar"}) {
        Tcl_DString value;
        Tcl_DStringInit(&value);
        FUZZ_CHECK(Tcl_GetChannelOption(nullptr, chan, name, &value) == TCL_OK);
        all += Tcl_DStringValue(&value);
        all += "|";
        Tcl_DStringFree(&value);
    }
    return all;
}

void RoundTrip(Tcl_Interp *interp, Tensor *t)
{
    std::string bytes;
    Tcl_Channel out = OpenMemChannel(nullptr, 0, &bytes);
    FUZZ_CHECK(WriteNpy(interp, t, out) == TCL_OK);
    Tcl_Close(nullptr, out);
    Tcl_Channel in = OpenMemChannel(reinterpret_cast<const uint8_t *>(bytes.data()),
                                    bytes.size());
    Tensor back;
    memset(&back, 0, sizeof back);
    FUZZ_CHECK(TensorRead(interp, &back, in) == TCL_OK);
    FUZZ_CHECK(back.type == t->type && back.order == t->order);
    FUZZ_CHECK(memcmp(back.dims, t->dims, sizeof(int) * t->order) == 0);
    if (t->data != nullptr) {
        FUZZ_CHECK(memcmp(back.data, t->data,
                          static_cast<size_t>(Tensor_NElements(t)) *
                              Tensor_ElemSize(t->type)) == 0);
    }
    char extra;
    FUZZ_CHECK(Tcl_Read(in, &extra, 1) == 0);
    Tensor_FreeData(&back);
    Tcl_Close(nullptr, in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const int setup = data[0];
    std::string input("\x93", 1);
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t restLen = size - 1;
    if (setup & 0x10) {
        input.append(rest, restLen);
    } else {
        const void *nl = memchr(rest, '\n', restLen);
        size_t headerLen = nl ? static_cast<size_t>(static_cast<const char *>(nl) - rest) + 1
                              : restLen;
        int major = 1 + (setup & 3) % 3;
        input += "NUMPY";
        input += static_cast<char>(major);
        input += '\0';
        for (int b = 0; b < (major == 1 ? 2 : 4); b++) {
            input += static_cast<char>((headerLen >> (8 * b)) & 0xff);
        }
        input.append(rest, restLen);
    }
    Tcl_Channel chan = OpenMemChannel(reinterpret_cast<const uint8_t *>(input.data()),
                                      input.size());
    if (setup & 4) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-translation", "crlf") == TCL_OK);
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-eofchar", "\x1a") == TCL_OK);
    }
    if (setup & 8) {
        FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-buffersize", "1") == TCL_OK);
    }
    const std::string before = Options(chan);
    Tensor t;
    memset(&t, 0, sizeof t);
    t.data = reinterpret_cast<void *>(1);   // "no storage" is the reader's job
    int code = TensorRead(interp, &t, chan);
    FUZZ_CHECK(Options(chan) == before);
    if (code != TCL_OK) {
        CheckErrorMessage(interp);
        FUZZ_CHECK(t.data == nullptr);
    } else {
        CheckRecord(&t);
        RoundTrip(interp, &t);
        Tensor_FreeData(&t);
    }
    Tcl_ResetResult(interp);
    Tcl_Close(nullptr, chan);
    return 0;
}
