// ioInt.h --
//
//	Internal interface of the file formats: the readers and writers that
//	formats.cc lists, and the small helpers their messages share; the
//	channel helpers beneath them are in channel.h. Nothing here is
//	exported.

#ifndef TENSOR_IO_INT_H
#define TENSOR_IO_INT_H

#include "channel.h"

#include <cstdint>
#include <string>

// Numbers read (a line of a tensor file, a sample of an image) between two
// polls of `interp cancel` and the limits: well under a millisecond.
constexpr int64_t kReadPollLines = int64_t(1) << 14;

// The readers of formats.cc, each called with the first byte consumed: the
// tensor file after its "T", a portable anymap after its "P", a NumPy .npy
// stream after its "\x93".
int ReadTensorForms(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int ReadAnymap(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int ReadNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
// ReadNpy with the values read into type want (-1: the file's own type).
int ReadNpyAs(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int want) TENSOR_HIDDEN;

// The writers of formats.cc: a whole tensor at the channel's position.
// CheckCsv refuses what csv cannot hold (orders other than 1 and 2).
int WriteNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int CheckCsv(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WriteCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

// The UTF-8 text of one byte read from a file, taken as a Latin-1
// character, for messages that quote it.
inline std::string ByteText(int c)
{
    char buf[TCL_UTF_MAX + 1];
    int n = Tcl_UniCharToUtf(c & 0xff, buf);
    return std::string(buf, static_cast<size_t>(n));
}

// Bytes the record's storage would take, or -1 when Tensor_AllocData would
// refuse its shape (a negative extent, or more than 2147483647 bytes).
inline int64_t StorageBytes(const Tensor *tensor)
{
    return ShapeBytes(tensor->type, tensor->order, tensor->dims);
}

#endif // TENSOR_IO_INT_H
