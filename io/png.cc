// png.cc --
//
//	PNG images through libspng: reading any colour type and bit depth into
//	a byte or short tensor, and writing byte and short tensors of one to
//	four channels. libspng reports every fault as a return code (no
//	longjmp across these frames) and checks chunk lengths, CRCs and the
//	zlib stream itself; the size limits are set here before any storage is
//	made. No routine here opens or closes a channel.

#include "image.h"
#include "ioInt.h"

#include <spng.h>

#include <climits>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Memory libspng may keep for ancillary chunks (text, ICC profiles, and
// what their compressed forms inflate to): far above any real file's, far
// below what a crafted one could ask for.
const size_t kChunkCacheLimit = size_t(64) << 20;

// Zlib's level 6, the default of zlib itself and of PIL's PNG writer.
const int kCompressionLevel = 6;

// Rows between polls of the interpreter, in bytes of output.
const int64_t kPollBytes = int64_t(4) << 20;

// Owns a libspng context.
class SpngContext {
public:
    explicit SpngContext(int flags) : ctx_(spng_ctx_new(flags)) {}
    ~SpngContext() { spng_ctx_free(ctx_); }
    SpngContext(const SpngContext &) = delete;
    SpngContext &operator=(const SpngContext &) = delete;
    spng_ctx *get() const { return ctx_; }
private:
    spng_ctx *ctx_;
};

// The channel behind a libspng stream, with the signature bytes the
// reader has already taken served first.
struct ChannelStream {
    Tcl_Channel channel;
    const unsigned char *pending;
    size_t nPending;
    bool failed;        // the channel reported an error, not an end
    bool ended;         // a read met the end of the input
    unsigned char last[12];     // the last bytes read, IEND's chunk at the end
};

// IEND: no data, and its CRC.
const unsigned char kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

void KeepLast(ChannelStream *s, const char *p, size_t n)
{
    if (n >= sizeof s->last) {
        memcpy(s->last, p + n - sizeof s->last, sizeof s->last);
    } else {
        memmove(s->last, s->last + n, sizeof s->last - n);
        memcpy(s->last + sizeof s->last - n, p, n);
    }
}

int ReadStream(spng_ctx *, void *user, void *dst, size_t length)
{
    auto *s = static_cast<ChannelStream *>(user);
    auto *out = static_cast<char *>(dst);
    const size_t asked = length;
    size_t first = length < s->nPending ? length : s->nPending;
    memcpy(out, s->pending, first);
    s->pending += first;
    s->nPending -= first;
    out += first;
    length -= first;
    while (length > 0) {
        int want = length < (size_t(1) << 30) ? static_cast<int>(length) : 1 << 30;
        int n = Tcl_Read(s->channel, out, want);
        if (n <= 0) {
            s->failed = n < 0;
            s->ended = true;
            return SPNG_IO_EOF;
        }
        out += n;
        length -= static_cast<size_t>(n);
    }
    KeepLast(s, static_cast<const char *>(dst), asked);
    return 0;
}

int WriteStream(spng_ctx *, void *user, void *src, size_t length)
{
    auto *s = static_cast<ChannelStream *>(user);
    const char *in = static_cast<const char *>(src);
    while (length > 0) {
        int part = length < (size_t(1) << 30) ? static_cast<int>(length) : 1 << 30;
        if (Tcl_Write(s->channel, in, part) != part) {
            s->failed = true;
            return SPNG_IO_ERROR;
        }
        in += part;
        length -= static_cast<size_t>(part);
    }
    return 0;
}

// The message of a libspng failure while reading.
int ReadFault(Tcl_Interp *interp, const ChannelStream &stream, int err)
{
    if (err == SPNG_IO_EOF || err == SPNG_IO_ERROR) {
        if (stream.failed) {
            return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: ",
                              Tcl_ErrnoMsg(Tcl_GetErrno()));
        }
        return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: premature EOF");
    }
    if (err == SPNG_EMEM) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: ",
                      spng_strerror(err));
}

// The decoder's output format for an image, and the channels it gives.
int OutputFormat(spng_ctx *ctx, const spng_ihdr &ihdr, int *channels, int *flags)
{
    *flags = 0;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        *channels = 1;
        return ihdr.bit_depth < 8 ? SPNG_FMT_G8 : SPNG_FMT_PNG;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        *channels = 2;
        return SPNG_FMT_PNG;
    case SPNG_COLOR_TYPE_TRUECOLOR:
        *channels = 3;
        return SPNG_FMT_PNG;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        *channels = 4;
        return SPNG_FMT_PNG;
    default: {
        // A palette's transparency becomes an alpha channel; without one
        // the colours are plain RGB.
        struct spng_trns trns;
        if (spng_get_trns(ctx, &trns) == 0) {
            *channels = 4;
            *flags = SPNG_DECODE_TRNS;
            return SPNG_FMT_RGBA8;
        }
        *channels = 3;
        return SPNG_FMT_RGB8;
    }
    }
}

enum ImageFormat { IMAGE_PNG, IMAGE_PGM, IMAGE_PPM, IMAGE_PBM };

// What a format takes, for the refusals of CheckImageShape.
const char *Accepted(ImageFormat format)
{
    switch (format) {
    case IMAGE_PNG:
        return "png takes a byte or short tensor of order 2, or of order 3 with last "
               "extent 1, 2, 3 or 4 (grey, grey and alpha, RGB, RGBA)";
    case IMAGE_PGM:
        return "pgm takes a byte or short tensor of order 2, or of order 3 with last "
               "extent 1";
    case IMAGE_PPM:
        return "ppm takes a byte or short tensor of order 3 with last extent 3";
    case IMAGE_PBM:
        return "pbm takes a byte tensor of order 2, or of order 3 with last extent 1";
    }
    return "";
}

const char *FormatWord(ImageFormat format)
{
    static const char *const words[] = {"png", "pgm", "ppm", "pbm"};
    return words[format];
}

int CheckImageShape(Tcl_Interp *interp, ImageFormat format, int type, int order,
                    const int dims[])
{
    const bool typeOk = type == TENSOR_BYTE || (type == TENSOR_SHORT && format != IMAGE_PBM);
    if (!typeOk) {
        return RaiseError(interp, ErrCode("TYPE", FormatWord(format)), "Can't write a ",
                          tensor_type_trans[type], " tensor as ", FormatWord(format), ": ",
                          Accepted(format));
    }
    const int last = order == 3 ? dims[2] : 0;
    bool shapeOk;
    switch (format) {
    case IMAGE_PNG:
        shapeOk = order == 2 || (order == 3 && last >= 1 && last <= 4);
        break;
    case IMAGE_PPM:
        shapeOk = order == 3 && last == 3;
        break;
    default:
        shapeOk = order == 2 || (order == 3 && last == 1);
        break;
    }
    Tcl_Obj *shape = Tcl_NewObj();
    for (int i = 0; i < order; i++) {
        Tcl_ListObjAppendElement(nullptr, shape, Tcl_NewIntObj(dims[i]));
    }
    Tcl_IncrRefCount(shape);
    int result = TCL_OK;
    if (!shapeOk) {
        result = RaiseError(interp, ErrCode("SHAPE", FormatWord(format)),
                            "Can't write a tensor of dimensions {", shape, "} as ",
                            FormatWord(format), ": ", Accepted(format));
    } else if (format == IMAGE_PNG && (dims[0] == 0 || dims[1] == 0)) {
        result = RaiseError(interp, ErrCode("SHAPE", "png"),
                            "Can't write a tensor of dimensions {", shape,
                            "} as png: a PNG image has at least one row and one column");
    }
    Tcl_DecrRefCount(shape);
    return result;
}

} // namespace

int CheckPng(Tcl_Interp *interp, int type, int order, const int dims[])
{
    return CheckImageShape(interp, IMAGE_PNG, type, order, dims);
}

int CheckPgm(Tcl_Interp *interp, int type, int order, const int dims[])
{
    return CheckImageShape(interp, IMAGE_PGM, type, order, dims);
}

int CheckPpm(Tcl_Interp *interp, int type, int order, const int dims[])
{
    return CheckImageShape(interp, IMAGE_PPM, type, order, dims);
}

int CheckPbm(Tcl_Interp *interp, int type, int order, const int dims[])
{
    return CheckImageShape(interp, IMAGE_PBM, type, order, dims);
}

/*
 * ReadPng --
 *
 *	Reads one PNG image, whose first signature byte the caller has
 *	consumed, into a record without storage.
 *
 * Results:
 *	TCL_OK with the record's type, order, dims and new storage set, or
 *	TCL_ERROR with a message and no storage in the record.
 *
 * Side effects:
 *	Consumes the input through the IEND chunk; the channel's options are
 *	as they were on return.
 */
int ReadPng(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    unsigned char signature[8];
    signature[0] = kSignature[0];
    if (Tcl_Read(channel, reinterpret_cast<char *>(signature + 1), 7) != 7 ||
        memcmp(signature, kSignature, 8) != 0) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number in tensor file");
    }
    SpngContext ctx(0);
    if (ctx.get() == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    ChannelStream stream{channel, kSignature, 8, false, false, {}};
    spng_set_png_stream(ctx.get(), ReadStream, &stream);
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(ctx.get(), INT32_MAX, kChunkCacheLimit);

    struct spng_ihdr ihdr;
    int err = spng_get_ihdr(ctx.get(), &ihdr);
    if (err != 0) {
        return ReadFault(interp, stream, err);
    }
    int channels, flags;
    int fmt = OutputFormat(ctx.get(), ihdr, &channels, &flags);
    const bool wide = ihdr.bit_depth == 16 && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED;
    tensor->type = wide ? TENSOR_SHORT : TENSOR_BYTE;
    tensor->order = channels == 1 ? 2 : 3;
    tensor->dims[0] = static_cast<int>(ihdr.height);
    tensor->dims[1] = static_cast<int>(ihdr.width);
    tensor->dims[2] = channels;
    // The size is known from the header alone: an image past the storage
    // limit is refused before anything is inflated or allocated.
    const int64_t bytes = StorageBytes(tensor);
    if (bytes < 0) {
        return RaiseError(interp, ErrCode("IO", "png"), "PNG image of ",
                          static_cast<int>(ihdr.width), " x ", static_cast<int>(ihdr.height),
                          " pixels is too large for a tensor");
    }
    err = spng_decode_image(ctx.get(), nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE);
    if (err != 0) {
        return ReadFault(interp, stream, err);
    }
    // Every pixel is written by the decoder before success (all passes of
    // an interlaced image), so the storage needs no zeroing.
    auto *data = AttemptAllocArray<unsigned char>(static_cast<size_t>(bytes));
    if (data == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    const size_t rowBytes = static_cast<size_t>(bytes) / ihdr.height;
    InterruptPoll poll(interp, kPollBytes);
    struct spng_row_info row;
    for (;;) {
        err = spng_get_row_info(ctx.get(), &row);
        if (err == 0) {
            err = spng_decode_row(ctx.get(), data + row.row_num * rowBytes, rowBytes);
        }
        if (err != 0) {
            break;
        }
        if (poll.Tick(static_cast<int64_t>(rowBytes)) != TCL_OK) {
            Tcl_Free(reinterpret_cast<char *>(data));
            return TCL_ERROR;
        }
    }
    // The chunks after the image data, through IEND, are read too, so that
    // whatever follows the image stays in the channel for the next read.
    // libspng lets the input end anywhere after the image data, so the end
    // is checked here: the last bytes read must be the IEND chunk.
    if (err == SPNG_EOI) {
        err = spng_decode_chunks(ctx.get());
        if (err == 0 && (stream.ended || memcmp(stream.last, kIend, sizeof kIend) != 0)) {
            err = SPNG_IO_EOF;
        }
    }
    if (err != 0) {
        Tcl_Free(reinterpret_cast<char *>(data));
        return ReadFault(interp, stream, err);
    }
    tensor->data = data;
    return TCL_OK;
}

int WritePng(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    static const uint8_t colourTypes[] = {
        SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
        SPNG_COLOR_TYPE_TRUECOLOR, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
    const int channels = tensor->order == 3 ? tensor->dims[2] : 1;
    struct spng_ihdr ihdr;
    memset(&ihdr, 0, sizeof ihdr);
    ihdr.width = static_cast<uint32_t>(tensor->dims[1]);
    ihdr.height = static_cast<uint32_t>(tensor->dims[0]);
    ihdr.bit_depth = tensor->type == TENSOR_SHORT ? 16 : 8;
    ihdr.color_type = colourTypes[channels - 1];

    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    SpngContext ctx(SPNG_CTX_ENCODER);
    if (ctx.get() == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for PNG writer");
    }
    ChannelStream stream{channel, nullptr, 0, false, false, {}};
    spng_set_png_stream(ctx.get(), WriteStream, &stream);
    int err = spng_set_ihdr(ctx.get(), &ihdr);
    if (err == 0) {
        err = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, kCompressionLevel);
    }
    if (err == 0) {
        err = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    const size_t rowBytes = static_cast<size_t>(tensor->dims[1]) * channels *
                            static_cast<size_t>(tensorElemSize[tensor->type]);
    const auto *data = static_cast<const unsigned char *>(tensor->data);
    InterruptPoll poll(interp, kPollBytes);
    for (int r = 0; err == 0 && r < tensor->dims[0]; r++) {
        if (poll.Tick(static_cast<int64_t>(rowBytes)) != TCL_OK) {
            return TCL_ERROR;
        }
        err = spng_encode_row(ctx.get(), data + r * rowBytes, rowBytes);
    }
    if (err != SPNG_EOI) {
        if (stream.failed) {
            return RaiseError(interp, ErrCode("IO", "png"), "Error writing PNG file: ",
                              Tcl_ErrnoMsg(Tcl_GetErrno()));
        }
        return RaiseError(interp, ErrCode("IO", "png"), "Error writing PNG file: ",
                          spng_strerror(err));
    }
    return TCL_OK;
}
