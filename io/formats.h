// formats.h --
//
//	The file formats tensors are read from and written to, each a row of
//	one of two tables (formats.cc): the readers chosen by the first byte of
//	the input, wherever a tensor file is read, and the writers chosen by the
//	format word of "write" and "writechannel". A new format is one row in
//	each table and a file of its own in io/. Nothing here is exported.

#ifndef TENSOR_FORMATS_H
#define TENSOR_FORMATS_H

#include "../core/tensorInt.h"

// Reads one tensor whose first byte, lead, has already been consumed (in
// the channel's own translation), into a record without storage: TCL_OK
// with type, order, dims and storage set, or TCL_ERROR with a message, no
// storage, and the channel's options as they were.
struct ReadFormat {
    int lead;
    int (*read)(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel);
    // The reader that reads into a type asked for; NULL where the file
    // alone gives the type.
    int (*readAs)(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int type);
};

// A format word. check (NULL when every tensor fits) refuses a type or
// shape the format cannot hold, before any file is opened; write writes a
// whole tensor at the channel's position, leaving its options as they were.
struct WriteFormat {
    const char *word;
    int (*check)(Tcl_Interp *interp, int type, int order, const int dims[]);
    int (*write)(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel);
};

// The reader of a first byte, or NULL when no format begins with it.
const ReadFormat *FindReadFormat(int lead) TENSOR_HIDDEN;

// TensorRead, with the elements read into type (-1: the file's type) where
// the format reads into a type asked for (.npy); other formats give their
// own type.
int TensorReadAs(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel,
                 int type) noexcept TENSOR_HIDDEN;

// The writer of a format word, or NULL when the word names no format.
const WriteFormat *FindWriteFormat(const char *word) TENSOR_HIDDEN;

#endif // TENSOR_FORMATS_H
