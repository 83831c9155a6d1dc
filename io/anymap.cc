// anymap.cc --
//
//	Reading of portable anymap images (P1 to P6: bitmaps, greymaps and
//	pixmaps, text and raw) into byte tensors: rows by columns, plus the
//	colour component for pixmaps, every value scaled to 0..255.

#include "ioInt.h"

#include <climits>

namespace {

// A raster kept in chunks before any storage is made for it, so that a
// header claiming far more data than the input holds fails after reading
// what is there instead of first allocating (and zeroing) the claimed
// size: a raw raster read from the channel, or samples parsed from text.
class ChunkedBytes {
public:
    // Reads up to n bytes; returns the count read (less than n at the end
    // of input), or -1 with a message when a chunk could not be allocated.
    int64_t Fill(Tcl_Interp *interp, Tcl_Channel channel, int64_t n);
    // Appends the n bytes of one sample parsed from text, of a raster of
    // total bytes in all; chunks are made as the samples arrive. False
    // with a message when a chunk could not be allocated. Not mixed with
    // Fill.
    bool Append(Tcl_Interp *interp, const void *p, int n, int64_t total);
    unsigned char operator[](int64_t i) const
    {
        return chunks_[i >> kShift][i & (kChunk - 1)];
    }
    // Copies the first n bytes read to dst.
    void CopyTo(void *dst, int64_t n) const;
private:
    static const int kShift = 22;
    static const int64_t kChunk = int64_t(1) << kShift;
    static const int kMaxChunks = 512;   // 2 GiB, the storage limit
    TclBlock<unsigned char> chunks_[kMaxChunks];
    int nChunks_ = 0;
    int64_t size_ = 0;                  // bytes appended
};

int64_t ChunkedBytes::Fill(Tcl_Interp *interp, Tcl_Channel channel, int64_t n)
{
    int64_t got = 0;
    while (got < n && nChunks_ < kMaxChunks) {
        int want = static_cast<int>(n - got < kChunk ? n - got : kChunk);
        TclBlock<unsigned char> &chunk = chunks_[nChunks_];
        if (!chunk.Alloc(want)) {
            NoMemory(interp);
            return -1;
        }
        nChunks_++;
        if (CheckInterrupt(interp) != TCL_OK) {
            return -1;
        }
        int count = Tcl_Read(channel, reinterpret_cast<char *>(chunk.get()), want);
        if (count > 0) {
            got += count;
        }
        if (count != want) {
            break;
        }
    }
    return got;
}

bool ChunkedBytes::Append(Tcl_Interp *interp, const void *p, int n, int64_t total)
{
    // Chunks hold a multiple of the sample size, so no sample straddles
    // two of them.
    int64_t at = size_ & (kChunk - 1);
    if (at == 0) {
        int64_t want = total - size_ < kChunk ? total - size_ : kChunk;
        if (nChunks_ == kMaxChunks || !chunks_[nChunks_].Alloc(want)) {
            NoMemory(interp);
            return false;
        }
        nChunks_++;
    }
    memcpy(chunks_[nChunks_ - 1].get() + at, p, static_cast<size_t>(n));
    size_ += n;
    return true;
}

void ChunkedBytes::CopyTo(void *dst, int64_t n) const
{
    auto *out = static_cast<unsigned char *>(dst);
    for (int i = 0; n > 0; i++) {
        int64_t part = n < kChunk ? n : kChunk;
        memcpy(out, chunks_[i].get(), static_cast<size_t>(part));
        out += part;
        n -= part;
    }
}

bool IsPmSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Reads one unsigned decimal number of a header or a text raster, skipping
// white space and "#" comments before it. *look is the current character
// on entry and the one after the number on return.
int GetNumber(Tcl_Interp *interp, const char *what, Tcl_Channel channel, int *look,
              int *value)
{
    for (;;) {
        if (*look == '#') {
            do {
                *look = ChanGetc(channel);
            } while (*look != '\n' && *look != -1);
            if (*look == '\n') {
                *look = ChanGetc(channel);
            }
            continue;
        }
        if (*look == -1) {
            return RaiseError(interp, ErrCode("IO"), "Premature EOF while reading ", what);
        }
        if (IsPmSpace(*look)) {
            *look = ChanGetc(channel);
            continue;
        }
        if (!IsDigit(*look)) {
            return RaiseError(interp, ErrCode("IO"), "Unexpected non-digit in ", what);
        }
        // A number past INT_MAX is refused before it can serve as an extent
        // or a sample.
        int v = 0;
        while (IsDigit(*look)) {
            int digit = *look - '0';
            if (v > (INT_MAX - digit) / 10) {
                return RaiseError(interp, ErrCode("IO"), "Number too large in ", what);
            }
            v = v * 10 + digit;
            *look = ChanGetc(channel);
        }
        *value = v;
        return TCL_OK;
    }
}

int ReadPmHeader(Tcl_Interp *interp, Tcl_Channel channel, int *magic, int *width,
                 int *height, int *maxval)
{
    *magic = ChanGetc(channel);
    if (*magic == -1) {
        return RaiseError(interp, ErrCode("IO"),
                          "Premature EOF in PM file: couldn't read magic number");
    }
    if (*magic < '1' || *magic > '6') {
        return RaiseError(interp, ErrCode("IO"),
                          "Unknown PM file magic number \"", "P", ByteText(*magic),
                          "\"");
    }
    const char *what = "PM file header";
    int look = ChanGetc(channel);
    if (GetNumber(interp, what, channel, &look, width) != TCL_OK ||
        GetNumber(interp, what, channel, &look, height) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*magic != '1' && *magic != '4' &&
        GetNumber(interp, what, channel, &look, maxval) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// The byte a sample v of range 0..maxval becomes.
unsigned char ScaleSample(int v, int maxval)
{
    double scaled = v * 255.0 / maxval + 0.5;
    return static_cast<unsigned char>(scaled < 255.0 ? scaled : 255.0);
}

// P1: one character per pixel, "0" white (255) and "1" black (0), with
// optional blanks and comments between them; bytes pixels in all.
int ReadPlainBitmap(Tcl_Interp *interp, int64_t bytes, Tcl_Channel channel,
                    ChunkedBytes *raster)
{
    InterruptPoll poll(interp, kReadPollLines);
    for (int64_t i = 0; i < bytes;) {
        if (poll.Tick() != TCL_OK) {
            return TCL_ERROR;
        }
        int c = ChanGetc(channel);
        if (c == '0' || c == '1') {
            unsigned char pixel = c == '0' ? 255 : 0;
            if (!raster->Append(interp, &pixel, 1, bytes)) {
                return TCL_ERROR;
            }
            i++;
        } else if (c == '#') {
            while (c != '\n' && c != -1) {
                c = ChanGetc(channel);
            }
        } else if (c == -1) {
            return RaiseError(interp, ErrCode("IO"),
                              "Error reading data from ASCII PBM file: premature EOF");
        } else if (!IsPmSpace(c)) {
            return RaiseError(interp, ErrCode("IO"), "Illegal character \"", ByteText(c),
                              "\" encountered in PBM file data");
        }
    }
    return TCL_OK;
}

// P2, P3: decimal samples, bytes in all.
int ReadPlainSamples(Tcl_Interp *interp, int64_t bytes, Tcl_Channel channel,
                     int maxval, const char *what, ChunkedBytes *raster)
{
    int look = ChanGetc(channel);
    InterruptPoll poll(interp, kReadPollLines);
    for (int64_t i = 0; i < bytes; i++) {
        if (poll.Tick() != TCL_OK) {
            return TCL_ERROR;
        }
        int v;
        if (GetNumber(interp, what, channel, &look, &v) != TCL_OK) {
            return TCL_ERROR;
        }
        unsigned char sample = ScaleSample(v, maxval);
        if (!raster->Append(interp, &sample, 1, bytes)) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// P4, P5, P6: the raw raster, read in raw bytes before any storage is made
// for it, then unpacked or scaled into new storage.
int ReadRawRaster(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int magic,
                  int maxval)
{
    if (StorageBytes(tensor) < 0) {
        return Tensor_AllocData(interp, tensor);   // refuses with its message
    }
    const int width = tensor->dims[1];
    const int64_t rowBytes = (int64_t(width) + 7) / 8;
    const int64_t rasterBytes =
        magic == '4' ? rowBytes * tensor->dims[0] : StorageBytes(tensor);

    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    ChunkedBytes raster;
    int64_t got = raster.Fill(interp, channel, rasterBytes);
    if (got < 0) {
        return TCL_ERROR;
    }
    if (got != rasterBytes) {
        if (magic != '4') {
            return RaiseError(interp, ErrCode("IO"),
                              "Premature EOF while reading data from PGM file");
        }
        if (width % 8 != 0 && got == rasterBytes - 1) {
            return RaiseError(interp, ErrCode("IO"),
                              "Error reading data from binary PBM file: last byte missing");
        }
        return RaiseError(interp, ErrCode("IO"),
                          "Error reading data from binary PBM file: premature EOF");
    }
    if (Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    auto *elem = static_cast<unsigned char *>(tensor->data);
    if (elem == nullptr) {
        return TCL_OK;
    }
    if (magic == '4') {
        for (int64_t r = 0, i = 0; r < tensor->dims[0]; r++) {
            for (int x = 0; x < width; x++) {
                unsigned char bits = raster[r * rowBytes + x / 8];
                elem[i++] = (bits & (0x80 >> (x % 8))) ? 0 : 255;
            }
        }
    } else if (maxval == 255) {
        raster.CopyTo(elem, rasterBytes);
    } else {
        for (int64_t i = 0; i < rasterBytes; i++) {
            elem[i] = ScaleSample(raster[i], maxval);
        }
    }
    return TCL_OK;
}

} // namespace

int ReadAnymap(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    int magic, width, height, maxval = 0;
    if (ReadPmHeader(interp, channel, &magic, &width, &height, &maxval) != TCL_OK) {
        return TCL_ERROR;
    }
    const bool pixmap = magic == '3' || magic == '6';
    switch (magic) {
    case '2':
    case '5':
        if (maxval < 1) {
            return RaiseError(interp, ErrCode("IO"), "Binary PGM file has maxval <= 0!");
        }
        if (magic == '5' && maxval > 255) {
            return RaiseError(interp, ErrCode("IO"), "Binary PGM file has maxval > 255!");
        }
        break;
    case '3':
        if (maxval < 1) {
            return RaiseError(interp, ErrCode("IO"), "ASCII PPM file has maxval <= 0!");
        }
        break;
    case '6':
        if (maxval < 1) {
            return RaiseError(interp, ErrCode("IO"), "Binary PPM file has maxval <= 0!");
        }
        if (maxval > 255) {
            return RaiseError(interp, ErrCode("IO"), "Binary PPM file has maxval > 255!");
        }
        break;
    }
    tensor->type = TENSOR_BYTE;
    tensor->order = pixmap ? 3 : 2;
    tensor->dims[0] = height;
    tensor->dims[1] = width;
    tensor->dims[2] = 3;
    if (magic >= '4') {
        return ReadRawRaster(interp, tensor, channel, magic, maxval);
    }
    // The text raster too is read before storage is made for it, so that a
    // header of a few bytes does not cost the memory it claims.
    const int64_t bytes = StorageBytes(tensor);
    if (bytes < 0) {
        return Tensor_AllocData(interp, tensor);   // refuses with its message
    }
    ChunkedBytes raster;
    int result = magic == '1'
        ? ReadPlainBitmap(interp, bytes, channel, &raster)
        : ReadPlainSamples(interp, bytes, channel, maxval,
                           pixmap ? "ASCII PPM file data" : "ASCII PGM file data",
                           &raster);
    if (result != TCL_OK || Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tensor->data != nullptr) {
        raster.CopyTo(tensor->data, bytes);
    }
    return TCL_OK;
}
