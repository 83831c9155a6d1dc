// png_fuzz.cc --
//
//	PNG reading over arbitrary chunk streams. The input follows the PNG
//	signature; before it is read, every chunk that fits gets its correct
//	CRC, so that mutations reach the header, palette, transparency and
//	zlib paths instead of stopping at the checksum. A read must fail with
//	one message and no storage, leaving the channel's options alone, or
//	give a well-formed record that the PNG writer writes and the reader
//	gives back unchanged.

#include "fuzz.h"
#include "../../io/image.h"

#include <zlib.h>

namespace {

void FixCrcs(std::string *png)
{
    size_t at = 8;
    while (at + 12 <= png->size()) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(png->data()) + at;
        uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        if (len > png->size() - at - 12) {
            break;
        }
        uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, len + 4));
        for (int i = 0; i < 4; i++) {
            (*png)[at + 8 + len + i] = static_cast<char>(crc >> (24 - 8 * i));
        }
        at += 12 + len;
    }
}

std::string Translation(Tcl_Channel chan)
{
    Tcl_DString value;
    Tcl_DStringInit(&value);
    FUZZ_CHECK(Tcl_GetChannelOption(nullptr, chan, "-translation", &value) == TCL_OK);
    std::string s(Tcl_DStringValue(&value));
    Tcl_DStringFree(&value);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Tcl_Interp *interp = FuzzInterp();
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png.append(reinterpret_cast<const char *>(data), size);
    FixCrcs(&png);
    Tcl_Channel chan = OpenMemChannel(reinterpret_cast<const uint8_t *>(png.data()), png.size());
    FUZZ_CHECK(Tcl_SetChannelOption(nullptr, chan, "-translation", "crlf") == TCL_OK);
    Tensor t;
    memset(&t, 0, sizeof t);
    int code = TensorRead(interp, &t, chan);
    FUZZ_CHECK(Translation(chan) == "crlf");
    Tcl_Close(nullptr, chan);
    if (code != TCL_OK) {
        CheckErrorMessage(interp);
        FUZZ_CHECK(t.data == nullptr);
        Tcl_ResetResult(interp);
        return 0;
    }
    CheckRecord(&t);
    FUZZ_CHECK(t.type == TENSOR_BYTE || t.type == TENSOR_SHORT);
    FUZZ_CHECK(CheckPng(interp, t.type, t.order, t.dims) == TCL_OK);
    std::string bytes;
    Tcl_Channel out = OpenMemChannel(nullptr, 0, &bytes);
    FUZZ_CHECK(WritePng(interp, &t, out) == TCL_OK);
    Tcl_Close(nullptr, out);
    Tcl_Channel in = OpenMemChannel(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    Tensor back;
    memset(&back, 0, sizeof back);
    FUZZ_CHECK(TensorRead(interp, &back, in) == TCL_OK);
    Tcl_Close(nullptr, in);
    FUZZ_CHECK(back.type == t.type && back.order == t.order &&
               memcmp(back.dims, t.dims, sizeof(int) * t.order) == 0);
    FUZZ_CHECK(memcmp(back.data, t.data,
                      static_cast<size_t>(Tensor_NElements(&t)) * Tensor_ElemSize(t.type)) == 0);
    Tensor_FreeData(&back);
    Tensor_FreeData(&t);
    Tcl_ResetResult(interp);
    return 0;
}
