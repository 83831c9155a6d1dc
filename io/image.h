// image.h --
//
//	Internal interface of the image formats beyond the anymap reader: PNG
//	reading and writing, and the raw PGM, PPM and PBM writers. The format
//	word dispatch of write and writechannel and the reader's dispatch on
//	the first bytes reach them through here. Nothing here is exported.

#ifndef TENSOR_IO_IMAGE_H
#define TENSOR_IO_IMAGE_H

#include "../core/tensorInt.h"

enum ImageFormat { IMAGE_PNG, IMAGE_PGM, IMAGE_PPM, IMAGE_PBM };

// The image format of a write format word ("png", "pgm", "ppm", "pbm");
// false for any other word.
bool ImageFormatOfWord(const char *word, ImageFormat *format) TENSOR_HIDDEN;

// Checks that a tensor of this type and shape can be written in the
// format, before any file is opened; a message saying what the format takes
// otherwise.
int CheckImageShape(Tcl_Interp *interp, ImageFormat format, int type, int order,
                    const int dims[]) TENSOR_HIDDEN;

// Writes a whole tensor, which CheckImageShape accepted, as one image at
// the channel's position; the channel's options are as they were on
// return.
int WriteImage(Tcl_Interp *interp, ImageFormat format, const Tensor *tensor,
               Tcl_Channel channel) TENSOR_HIDDEN;

// The raw PGM, PPM or PBM writer behind WriteImage.
int WritePnm(Tcl_Interp *interp, ImageFormat format, const Tensor *tensor,
             Tcl_Channel channel) TENSOR_HIDDEN;

// The first byte of the PNG signature, which the reader's dispatch has
// consumed before it calls ReadPng.
const int kPngFirstByte = 0x89;

// Reads a PNG image whose first byte has been consumed into a record
// without storage: a byte tensor for 8-bit images (palette and low bit
// depths expanded), a short tensor for 16-bit ones, height x width for
// grey and height x width x channels otherwise. Consumes the input through
// the image's IEND chunk.
int ReadPng(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

#endif // TENSOR_IO_IMAGE_H
