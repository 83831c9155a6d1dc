// formats.cc --
//
//	The two format tables: which first byte selects which reader, and which
//	format word selects which writer.

#include "formats.h"
#include "image.h"
#include "ioInt.h"

namespace {

int WriteBinaryForm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return TensorWrite(interp, tensor, channel, 1);
}

int WriteAsciiForm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return TensorWrite(interp, tensor, channel, 0);
}

const ReadFormat readFormats[] = {
    {'T', ReadTensorForms, nullptr},    // the tensor file, either form
    {'P', ReadAnymap, nullptr},         // PBM, PGM, PPM
    {0x93, ReadNpy, ReadNpyAs},         // NumPy .npy, "\x93NUMPY"
    {0x89, ReadPng, nullptr},           // PNG, "\x89PNG\r\n\x1a\n"
    {0xFF, ReadJpeg, nullptr},          // JPEG, "\xff\xd8"
};

const WriteFormat writeFormats[] = {
    {"binary", nullptr, WriteBinaryForm},
    {"ascii", nullptr, WriteAsciiForm},
    {"text", nullptr, WriteAsciiForm},
    {"npy", nullptr, WriteNpy},
    {"csv", CheckCsv, WriteCsv},
    {"png", CheckPng, WritePng},
    {"jpeg", CheckJpeg, WriteJpeg},
    {"pgm", CheckPgm, WritePgm},
    {"ppm", CheckPpm, WritePpm},
    {"pbm", CheckPbm, WritePbm},
};

} // namespace

const ReadFormat *FindReadFormat(int lead)
{
    for (const ReadFormat &f : readFormats) {
        if (f.lead == lead) {
            return &f;
        }
    }
    return nullptr;
}

const WriteFormat *FindWriteFormat(const char *word)
{
    for (const WriteFormat &f : writeFormats) {
        if (strcmp(f.word, word) == 0) {
            return &f;
        }
    }
    return nullptr;
}
