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
    Tensor t;
    if (CheckedRead(interp, chan, &t)) {
        // The npy writer and the reader again give the same tensor.
        CheckReadBack(interp, &t, WrittenBytes([&](Tcl_Channel out) {
            return WriteNpy(interp, &t, out);
        }));
        Tensor_FreeData(&t);
    }
    Tcl_ResetResult(interp);
    Tcl_Close(nullptr, chan);
    return 0;
}
