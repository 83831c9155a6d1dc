// png.cc --
//
//	PNG images through libspng: reading any colour type and bit depth into
//	a byte or short tensor, and writing byte and short tensors of one to
//	four channels. libspng reports every fault as a return code (no
//	longjmp across these frames) and checks chunk lengths, CRCs and the
//	zlib stream itself; the size limits are set here before any storage is
//	made. The stream libspng reads is filtered here: ancillary chunks the
//	reader has no use for are read past (their CRCs checked) and never
//	reach it, and the image data are checked to be long enough for the
//	size the header claims before libspng sizes its buffers by that claim.
//	No routine here opens or closes a channel.

#include "image.h"
#include "ioInt.h"

#include <spng.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Memory libspng may keep for the ancillary chunks that reach it (tRNS
// alone, the filter below keeping the others from it): a second bound,
// far above any real file's, should that ever change.
const size_t kChunkCacheLimit = size_t(64) << 20;

// Zlib's level 6, the default of zlib itself and of PIL's PNG writer.
const int kCompressionLevel = 6;

// Rows between polls of the interpreter, in bytes of output.
const int64_t kPollBytes = int64_t(4) << 20;

// The storage a plain image's rows start in before it grows with them.
const int64_t kFirstStorage = int64_t(4) << 20;

// Owns a libspng context: SpngContext ctx(spng_ctx_new(flags), spng_ctx_free).
using SpngContext = std::unique_ptr<spng_ctx, void (*)(spng_ctx *)>;

// The channel behind a libspng stream, with the signature bytes the
// reader has already taken served first, and the chunk filter's state.
struct ChannelStream {
    Tcl_Channel channel;
    const unsigned char *pending;
    size_t nPending;
    bool failed;        // the channel reported an error, not an end
    bool ended;         // a read met the end of the input
    unsigned char last[12];     // the last bytes read, IEND's chunk at the end
    int fault;          // a fault the filter found, reported for libspng's
    bool sawHeader;     // the first chunk (IHDR) has gone through
    bool sawImageData;  // the first IDAT has been checked
    int64_t chunkLeft;  // bytes of the chunk passing through (data, CRC) not yet read
    unsigned char header[8];    // a passing chunk's header, served first
    size_t headerLeft;
    int64_t minImageData;       // compressed bytes the image needs at least
    std::vector<unsigned char> ahead;   // bytes read ahead of libspng
    size_t aheadAt;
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

// Reads n bytes from the channel itself; false at the end of the input or
// on an error, which the stream records.
bool ReadChannel(ChannelStream *s, unsigned char *out, size_t n)
{
    while (n > 0) {
        int want = n < (size_t(1) << 30) ? static_cast<int>(n) : 1 << 30;
        int got = Tcl_Read(s->channel, reinterpret_cast<char *>(out), want);
        if (got <= 0) {
            s->failed = got < 0;
            s->ended = true;
            return false;
        }
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Reads n bytes of the input: what was read ahead first, then the channel.
bool ReadInput(ChannelStream *s, unsigned char *out, size_t n)
{
    const size_t buffered = s->ahead.size() - s->aheadAt;
    const size_t first = n < buffered ? n : buffered;
    if (first > 0) {
        memcpy(out, s->ahead.data() + s->aheadAt, first);
        s->aheadAt += first;
        if (s->aheadAt == s->ahead.size()) {
            std::vector<unsigned char>().swap(s->ahead);
            s->aheadAt = 0;
        }
    }
    return ReadChannel(s, out + first, n - first);
}

uint32_t BigEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The CRC-32 of PNG chunks (ISO 3309, the polynomial 0xedb88320 reflected).
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry{}
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) {
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            entry[n] = c;
        }
    }
};
constexpr CrcTable kCrcTable;

uint32_t UpdateCrc(uint32_t crc, const unsigned char *p, size_t n)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc = kCrcTable.entry[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

bool IsLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// An ancillary chunk the reader has no use for: every one but tRNS, which
// gives a palette its alpha. A name that is not four letters is left for
// libspng to refuse.
bool Skippable(const unsigned char *type, uint32_t length)
{
    for (int k = 0; k < 4; k++) {
        if (!IsLetter(type[k])) {
            return false;
        }
    }
    const bool ancillary = (type[0] & 0x20) != 0;
    return ancillary && memcmp(type, "tRNS", 4) != 0 && length <= INT32_MAX;
}

// Reads past a chunk whose header has been read, checking its CRC in
// pieces, so that nothing of it is kept.
int SkipChunk(ChannelStream *s, const unsigned char *header, uint32_t length)
{
    unsigned char piece[16384];
    uint32_t crc = UpdateCrc(0, header + 4, 4);
    while (length > 0) {
        size_t n = length < sizeof piece ? length : sizeof piece;
        if (!ReadInput(s, piece, n)) {
            return SPNG_IO_EOF;
        }
        crc = UpdateCrc(crc, piece, n);
        length -= static_cast<uint32_t>(n);
    }
    if (!ReadInput(s, piece, 4)) {
        return SPNG_IO_EOF;
    }
    if (BigEndian32(piece) != crc) {
        s->fault = SPNG_ECHUNK_CRC;
        return SPNG_IO_ERROR;
    }
    return 0;
}

// Deflate turns one byte into at most 1032 (a 258-byte match in two bits),
// so image data of fewer than a 1032nd of the image's bytes cannot hold
// it: a header claiming an image far larger than the file is refused
// before any storage is sized by the claim. The first IDAT's header has
// been read; the data are read ahead, across the IDAT sequence, up to the
// bound (a small fraction of the image) and served to libspng afterwards.
int CheckImageDataLength(ChannelStream *s, uint32_t length)
{
    int64_t have = 0;
    for (;;) {
        const int64_t take = std::min<int64_t>(length, s->minImageData - have);
        const size_t at = s->ahead.size();
        s->ahead.resize(at + static_cast<size_t>(take));
        if (!ReadChannel(s, s->ahead.data() + at, static_cast<size_t>(take))) {
            return SPNG_IO_EOF;
        }
        have += take;
        if (have >= s->minImageData) {
            return 0;
        }
        // This chunk was too short: its CRC, then the next chunk's header.
        s->ahead.resize(at + static_cast<size_t>(take) + 12);
        unsigned char *next = s->ahead.data() + at + take;
        if (!ReadChannel(s, next, 12)) {
            return SPNG_IO_EOF;
        }
        if (memcmp(next + 8, "IDAT", 4) != 0) {
            s->fault = SPNG_EIDAT_TOO_SHORT;
            return SPNG_IO_ERROR;
        }
        length = BigEndian32(next + 4);
    }
}

// libspng's read callback: the input with the chunks it need not see
// taken out.
int ReadStream(spng_ctx *, void *user, void *dst, size_t length)
{
    auto *s = static_cast<ChannelStream *>(user);
    auto *out = static_cast<unsigned char *>(dst);
    const size_t asked = length;
    while (length > 0) {
        size_t n;
        if (s->nPending > 0) {
            n = std::min(length, s->nPending);
            memcpy(out, s->pending, n);
            s->pending += n;
            s->nPending -= n;
        } else if (s->headerLeft > 0) {
            n = std::min(length, s->headerLeft);
            memcpy(out, s->header + sizeof s->header - s->headerLeft, n);
            s->headerLeft -= n;
        } else if (s->chunkLeft > 0) {
            n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), s->chunkLeft));
            if (!ReadInput(s, out, n)) {
                return SPNG_IO_EOF;
            }
            s->chunkLeft -= static_cast<int64_t>(n);
        } else {
            // At a chunk boundary: the next chunk goes through or is skipped.
            unsigned char h[8];
            if (!ReadInput(s, h, 8)) {
                return SPNG_IO_EOF;
            }
            const uint32_t chunkLength = BigEndian32(h);
            if (s->sawHeader && Skippable(h + 4, chunkLength)) {
                int err = SkipChunk(s, h, chunkLength);
                if (err != 0) {
                    return err;
                }
                continue;
            }
            if (memcmp(h + 4, "IDAT", 4) == 0 && !s->sawImageData) {
                s->sawImageData = true;
                if (s->minImageData > 0) {
                    int err = CheckImageDataLength(s, chunkLength);
                    if (err != 0) {
                        return err;
                    }
                }
            }
            s->sawHeader = true;
            memcpy(s->header, h, sizeof h);
            s->headerLeft = sizeof h;
            s->chunkLeft = int64_t(chunkLength) + 4;
            continue;
        }
        out += n;
        length -= n;
    }
    KeepLast(s, static_cast<const char *>(dst), asked);
    return 0;
}

int WriteStream(spng_ctx *, void *user, void *src, size_t length)
{
    auto *s = static_cast<ChannelStream *>(user);
    if (!WriteAll(s->channel, src, length)) {
        s->failed = true;
        return SPNG_IO_ERROR;
    }
    return 0;
}

// The message of a libspng failure while reading.
int ReadFault(Tcl_Interp *interp, const ChannelStream &stream, int err)
{
    if (stream.fault != 0) {
        err = stream.fault;
    } else if (err == SPNG_IO_EOF || err == SPNG_IO_ERROR) {
        if (stream.failed) {
            return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: ",
                              Tcl_ErrnoMsg(Tcl_GetErrno()));
        }
        return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: premature EOF");
    }
    if (err == SPNG_EMEM) {
        return NoMemory(interp);
    }
    return RaiseError(interp, ErrCode("IO", "png"), "Error reading PNG file: ",
                      spng_strerror(err));
}

// The samples of one pixel as stored in the file.
int StoredSamples(const spng_ihdr &ihdr)
{
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
    }
}

// The decoder's output format for an image in *fmt, and the channels it
// gives; 0, or libspng's error when the chunks before the image data
// (read here for a palette's tRNS) are damaged.
int OutputFormat(spng_ctx *ctx, const spng_ihdr &ihdr, int *fmt, int *channels, int *flags)
{
    *flags = 0;
    *channels = StoredSamples(ihdr);
    if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) {
        const bool lowGrey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth < 8;
        *fmt = lowGrey ? SPNG_FMT_G8 : SPNG_FMT_PNG;
        return 0;
    }
    // A palette's transparency becomes an alpha channel; without one the
    // colours are plain RGB. Any other failure is the file's damage.
    struct spng_trns trns;
    int err = spng_get_trns(ctx, &trns);
    if (err == 0) {
        *channels = 4;
        *flags = SPNG_DECODE_TRNS;
        *fmt = SPNG_FMT_RGBA8;
        return 0;
    }
    *channels = 3;
    *fmt = SPNG_FMT_RGB8;
    return err == SPNG_ECHUNKAVAIL ? 0 : err;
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

namespace {

// The signature, whose first byte the caller has consumed, then a libspng
// decoder reading the channel through the stream's filter.
int StartDecoder(Tcl_Interp *interp, Tcl_Channel channel, const SpngContext &ctx,
                 ChannelStream *stream)
{
    unsigned char signature[8];
    signature[0] = kSignature[0];
    if (Tcl_Read(channel, reinterpret_cast<char *>(signature + 1), 7) != 7 ||
        memcmp(signature, kSignature, 8) != 0) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number in tensor file");
    }
    if (ctx.get() == nullptr) {
        return NoMemory(interp);
    }
    stream->channel = channel;
    stream->pending = kSignature;
    stream->nPending = 8;
    spng_set_png_stream(ctx.get(), ReadStream, stream);
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_chunk_limits(ctx.get(), INT32_MAX, kChunkCacheLimit);
    return TCL_OK;
}

// The record's type and shape from the header, and the decoder's output
// format for it. The size is known from the header alone: an image past
// the storage limit is refused before anything is inflated or allocated (a
// palette image as RGB first, then as RGBA if it has a tRNS chunk).
int ImageShape(Tcl_Interp *interp, const SpngContext &ctx, ChannelStream *stream,
               Tensor *tensor, spng_ihdr *ihdr, int *fmt, int *flags)
{
    int err = spng_get_ihdr(ctx.get(), ihdr);
    if (err != 0) {
        return ReadFault(interp, *stream, err);
    }
    const int samples = StoredSamples(*ihdr);
    tensor->type = ihdr->bit_depth == 16 ? TENSOR_SHORT : TENSOR_BYTE;
    tensor->dims[0] = static_cast<int>(ihdr->height);
    tensor->dims[1] = static_cast<int>(ihdr->width);
    int channels = ihdr->color_type == SPNG_COLOR_TYPE_INDEXED ? 3 : samples;
    for (int pass = 0; pass < 2; pass++) {
        tensor->order = channels == 1 ? 2 : 3;
        tensor->dims[2] = channels;
        if (StorageBytes(tensor) < 0) {
            return RaiseError(interp, ErrCode("IO", "png"), "PNG image of ",
                              static_cast<int>(ihdr->width), " x ",
                              static_cast<int>(ihdr->height), " pixels is too large for a tensor");
        }
        if (pass == 1) {
            break;
        }
        // Within the limit, the stored bits cannot overflow.
        stream->minImageData = static_cast<int64_t>(uint64_t(ihdr->width) * ihdr->height *
                                                    samples * ihdr->bit_depth / 8 / 1032);
        err = OutputFormat(ctx.get(), *ihdr, fmt, &channels, flags);
        if (err != 0) {
            return ReadFault(interp, *stream, err);
        }
    }
    return TCL_OK;
}

// Decodes the rows into storage of bytes in all, with libspng's result in
// *err (SPNG_EOI after the last row); TCL_ERROR with a message for an
// interruption or no memory. Every pixel is written by the decoder before success (all passes
// of an interlaced image), so the storage needs no zeroing. Rows of a plain
// image come in order, so its storage grows with the rows decoded and
// damaged data fail before the claimed size is taken; an interlaced image's
// first pass already touches rows all through it.
int DecodeRows(Tcl_Interp *interp, const SpngContext &ctx, const spng_ihdr &ihdr,
               int64_t bytes, GrowingBlock *data, int *err)
{
    const size_t rowBytes = static_cast<size_t>(bytes) / ihdr.height;
    if (!data->Reserve(interp, static_cast<int64_t>(rowBytes))) {
        return TCL_ERROR;
    }
    InterruptPoll poll(interp, kPollBytes);
    struct spng_row_info row;
    for (;;) {
        *err = spng_get_row_info(ctx.get(), &row);
        if (*err != 0) {
            return TCL_OK;
        }
        const size_t end = (size_t(row.row_num) + 1) * rowBytes;
        if (!data->Reserve(interp, static_cast<int64_t>(end))) {
            return TCL_ERROR;
        }
        auto *out = reinterpret_cast<unsigned char *>(data->data()) + row.row_num * rowBytes;
        *err = spng_decode_row(ctx.get(), out, rowBytes);
        if (*err != 0) {
            return TCL_OK;
        }
        if (poll.Tick(static_cast<int64_t>(rowBytes)) != TCL_OK) {
            return TCL_ERROR;
        }
    }
}

} // namespace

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
    SpngContext ctx(spng_ctx_new(0), spng_ctx_free);
    ChannelStream stream{};
    struct spng_ihdr ihdr;
    int fmt = 0, flags = 0;
    if (StartDecoder(interp, channel, ctx, &stream) != TCL_OK ||
        ImageShape(interp, ctx, &stream, tensor, &ihdr, &fmt, &flags) != TCL_OK) {
        return TCL_ERROR;
    }
    const int64_t bytes = StorageBytes(tensor);
    int err = spng_decode_image(ctx.get(), nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE);
    if (err != 0) {
        return ReadFault(interp, stream, err);
    }
    const int64_t rowBytes = bytes / ihdr.height;
    GrowingBlock data(ihdr.interlace_method == 0 ? std::max(rowBytes, kFirstStorage) : bytes,
                      bytes);
    if (DecodeRows(interp, ctx, ihdr, bytes, &data, &err) != TCL_OK) {
        return TCL_ERROR;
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
        return ReadFault(interp, stream, err);
    }
    tensor->data = data.Release();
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
    SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (ctx.get() == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for PNG writer");
    }
    ChannelStream stream{};
    stream.channel = channel;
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
