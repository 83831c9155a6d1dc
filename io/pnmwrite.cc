// pnmwrite.cc --
//
//	The raw portable anymap writers: P5 greymaps and P6 pixmaps of byte
//	(maxval 255) or short (maxval 65535, samples big-endian) tensors, and
//	P4 bitmaps of byte tensors, 0 black and any other value white, so that
//	the anymap reader gives the tensor back (white as 255).

#include "image.h"
#include "ioInt.h"

#include <cstdio>
#include <vector>

namespace {

// Output passes through a buffer of this many bytes, so that a short
// tensor's swapped samples and a bitmap's packed rows cost a few large
// writes.
const size_t kBatch = size_t(1) << 18;

// Appends n bytes to the batch, writing it out whenever it fills.
class Batch {
public:
    explicit Batch(Tcl_Channel channel) : chan_(channel) { buf_.reserve(kBatch); }
    unsigned char *Room(size_t n)
    {
        if (buf_.size() + n > kBatch && !Flush()) {
            return nullptr;
        }
        size_t at = buf_.size();
        buf_.resize(at + n);
        return buf_.data() + at;
    }
    bool Flush()
    {
        ok_ = ok_ && WriteAll(chan_, buf_.data(), buf_.size());
        buf_.clear();
        return ok_;
    }
private:
    Tcl_Channel chan_;
    std::vector<unsigned char> buf_;
    bool ok_ = true;
};

int WriteFault(Tcl_Interp *interp, const char *what)
{
    return RaiseError(interp, ErrCode("IO"), "Error writing ", what, " file: ",
                      Tcl_ErrnoMsg(Tcl_GetErrno()));
}

enum PnmFormat { IMAGE_PGM, IMAGE_PPM, IMAGE_PBM };

int WritePnm(Tcl_Interp *interp, PnmFormat format, const Tensor *tensor,
             Tcl_Channel channel)
{
    const int rows = tensor->dims[0], cols = tensor->dims[1];
    const bool wide = tensor->type == TENSOR_SHORT;
    const char *what = format == IMAGE_PBM ? "PBM" : format == IMAGE_PGM ? "PGM" : "PPM";
    char header[64];
    if (format == IMAGE_PBM) {
        snprintf(header, sizeof header, "P4\n%d %d\n", cols, rows);
    } else {
        snprintf(header, sizeof header, "P%c\n%d %d\n%d\n", format == IMAGE_PGM ? '5' : '6',
                 cols, rows, wide ? 65535 : 255);
    }
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!WriteAll(channel, header, strlen(header))) {
        return WriteFault(interp, what);
    }
    const int64_t samples = tensor->data == nullptr ? 0 : Tensor_NElements(tensor);
    InterruptPoll poll(interp, int64_t(1) << 22);
    if (format == IMAGE_PBM) {
        // Eight pixels a byte, the first the high bit, 1 for black; each
        // row starts a new byte.
        const auto *pixel = static_cast<const unsigned char *>(tensor->data);
        const size_t rowBytes = (static_cast<size_t>(cols) + 7) / 8;
        Batch out(channel);
        for (int r = 0; r < rows && samples > 0; r++) {
            if (poll.Tick(cols) != TCL_OK) {
                return TCL_ERROR;
            }
            unsigned char *row = out.Room(rowBytes);
            if (row == nullptr) {
                return WriteFault(interp, what);
            }
            memset(row, 0, rowBytes);
            const unsigned char *in = pixel + static_cast<size_t>(r) * cols;
            for (int x = 0; x < cols; x++) {
                row[x >> 3] |= static_cast<unsigned char>((in[x] == 0) << (7 - (x & 7)));
            }
        }
        return out.Flush() ? TCL_OK : WriteFault(interp, what);
    }
    if (!wide) {
        return WriteAll(channel, tensor->data, static_cast<size_t>(samples))
                   ? TCL_OK : WriteFault(interp, what);
    }
    const auto *sample = static_cast<const uint16_t *>(tensor->data);
    Batch out(channel);
    const int64_t kStep = int64_t(kBatch / 2);
    for (int64_t i = 0; i < samples; i += kStep) {
        if (poll.Tick(kStep) != TCL_OK) {
            return TCL_ERROR;
        }
        int64_t n = samples - i < kStep ? samples - i : kStep;
        unsigned char *p = out.Room(static_cast<size_t>(2 * n));
        if (p == nullptr) {
            return WriteFault(interp, what);
        }
        for (int64_t k = 0; k < n; k++) {
            p[2 * k] = static_cast<unsigned char>(sample[i + k] >> 8);
            p[2 * k + 1] = static_cast<unsigned char>(sample[i + k]);
        }
    }
    return out.Flush() ? TCL_OK : WriteFault(interp, what);
}

} // namespace

int WritePgm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return WritePnm(interp, IMAGE_PGM, tensor, channel);
}

int WritePpm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return WritePnm(interp, IMAGE_PPM, tensor, channel);
}

int WritePbm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return WritePnm(interp, IMAGE_PBM, tensor, channel);
}
