// image.h --
//
//	Internal interface of the image formats beyond the anymap reader: PNG
//	reading and writing (png.cc), and the raw PGM, PPM and PBM writers
//	(pnmwrite.cc), as the rows of the format tables in formats.cc call
//	them. Nothing here is exported.

#ifndef TENSOR_IO_IMAGE_H
#define TENSOR_IO_IMAGE_H

#include "../core/tensorInt.h"

// Reads a PNG image whose first byte (0x89) has been consumed into a
// record without storage: a byte tensor for 8-bit images (palettes and low
// bit depths expanded), a short tensor for 16-bit ones, height x width for
// grey and height x width x channels otherwise. Consumes the input through
// the image's IEND chunk.
int ReadPng(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

// Reads a JPEG image whose first byte (0xFF) has been consumed into a
// record without storage: a byte tensor, height x width for grey and
// height x width x 3 (RGB) for colour. Consumes the input through the
// end-of-image marker.
int ReadJpeg(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

// The checks refuse, before any file is opened, a type or shape the format
// cannot hold, with a message that says what it takes; the writers write a
// whole tensor the check accepted as one image at the channel's position.
int CheckPng(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WritePng(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int CheckJpeg(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WriteJpeg(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
// WriteJpeg with a quality of 1 to 100 (WriteJpeg's is 75).
int WriteJpegQuality(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel,
                     int quality) TENSOR_HIDDEN;
int CheckPgm(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WritePgm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int CheckPpm(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WritePpm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int CheckPbm(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WritePbm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

#endif // TENSOR_IO_IMAGE_H
