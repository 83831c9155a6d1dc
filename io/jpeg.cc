// jpeg.cc --
//
//	JPEG images through libjpeg-turbo's TurboJPEG interface, which returns
//	error codes (libjpeg's own error manager would longjmp across these
//	frames): grey images read into byte tensors of order 2, colour ones
//	into order 3 with the red, green and blue samples, decoded as libjpeg
//	decodes by default (the accurate integer DCT, smooth upsampling), so
//	the samples are those of other programs on the same library. The input
//	is read marker by marker up to the end-of-image marker, and whatever
//	follows stays in the channel for the next read.

#include "image.h"
#include "ioInt.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace {

// PIL's default, and libjpeg's.
const int kDefaultQuality = 75;

// Bytes read from the channel at a time; those past the image are pushed
// back.
const int kBlock = 1 << 16;

// Owns a TurboJPEG handle.
class TjHandle {
public:
    explicit TjHandle(tjhandle h) : h_(h) {}
    ~TjHandle() { if (h_ != nullptr) tjDestroy(h_); }
    TjHandle(const TjHandle &) = delete;
    TjHandle &operator=(const TjHandle &) = delete;
    tjhandle get() const { return h_; }
private:
    tjhandle h_;
};

int ReadFault(Tcl_Interp *interp, const char *why)
{
    return RaiseError(interp, ErrCode("IO", "jpeg"), "Error reading JPEG file: ", why);
}

// Reads the channel a block at a time, handing out bytes one by one and
// keeping each in the image; Unread gives back what was read past it.
struct ByteSource {
    Tcl_Channel channel;
    std::vector<unsigned char> image;
    char block[kBlock];
    int have = 0;
    int at = 0;
    bool Next(unsigned char *c)
    {
        if (at == have) {
            have = Tcl_Read(channel, block, kBlock);
            at = 0;
            if (have <= 0) {
                have = 0;
                return false;
            }
        }
        *c = static_cast<unsigned char>(block[at++]);
        image.push_back(*c);
        return true;
    }
    void Unread()
    {
        if (at < have) {
            Tcl_Ungets(channel, block + at, have - at, 0);
        }
        at = have = 0;
    }
};

// Collects one JPEG stream, SOI (the 0xFF already read) through EOI:
// marker segments by their lengths, entropy-coded data up to the next
// marker that is not a stuffed byte or a restart.
int CollectStream(Tcl_Interp *interp, ByteSource *src)
{
    unsigned char c;
    src->image.push_back(0xFF);
    if (!src->Next(&c) || c != 0xD8) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number in tensor file");
    }
    InterruptPoll poll(interp, kBlock);
    bool pendingMarker = false;
    unsigned char marker = 0;
    for (;;) {
        if (!pendingMarker) {
            if (!src->Next(&c)) {
                return ReadFault(interp, "premature end of file");
            }
            if (c != 0xFF) {
                return ReadFault(interp, "a marker was expected");
            }
            do {
                if (!src->Next(&marker)) {
                    return ReadFault(interp, "premature end of file");
                }
            } while (marker == 0xFF);
        }
        pendingMarker = false;
        if (marker == 0xD9) {
            return TCL_OK;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            continue;
        }
        unsigned char hi, lo;
        if (!src->Next(&hi) || !src->Next(&lo)) {
            return ReadFault(interp, "premature end of file");
        }
        const int length = (hi << 8) | lo;
        if (length < 2) {
            return ReadFault(interp, "a marker segment is too short");
        }
        for (int i = 2; i < length; i++) {
            if (!src->Next(&c)) {
                return ReadFault(interp, "premature end of file");
            }
        }
        if (src->image.size() > static_cast<size_t>(INT_MAX) - kBlock) {
            return ReadFault(interp, "the file is too large");
        }
        if (poll.Tick(length) != TCL_OK) {
            return TCL_ERROR;
        }
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data after a start of scan.
        for (;;) {
            if (!src->Next(&c)) {
                return ReadFault(interp, "premature end of file");
            }
            if (c != 0xFF) {
                continue;
            }
            do {
                if (!src->Next(&c)) {
                    return ReadFault(interp, "premature end of file");
                }
            } while (c == 0xFF);
            if (c == 0x00 || (c >= 0xD0 && c <= 0xD7)) {
                continue;
            }
            marker = c;
            pendingMarker = true;
            break;
        }
        if (src->image.size() > static_cast<size_t>(INT_MAX) - kBlock) {
            return ReadFault(interp, "the file is too large");
        }
        if (poll.Tick(kBlock) != TCL_OK) {
            return TCL_ERROR;
        }
    }
}

} // namespace

int CheckJpeg(Tcl_Interp *interp, int type, int order, const int dims[])
{
    static const char accepted[] =
        "jpeg takes a byte tensor of order 2, or of order 3 with last extent 1 or 3 (grey, RGB)";
    if (type != TENSOR_BYTE) {
        return RaiseError(interp, ErrCode("TYPE", "jpeg"), "Can't write a ",
                          tensor_type_trans[type], " tensor as jpeg: ", accepted);
    }
    const bool shapeOk = order == 2 || (order == 3 && (dims[2] == 1 || dims[2] == 3));
    const bool sizeOk = shapeOk && dims[0] >= 1 && dims[1] >= 1 && dims[0] <= 65500 &&
                        dims[1] <= 65500;
    if (sizeOk) {
        return TCL_OK;
    }
    Tcl_Obj *shape = Tcl_NewObj();
    for (int i = 0; i < order; i++) {
        Tcl_ListObjAppendElement(nullptr, shape, Tcl_NewIntObj(dims[i]));
    }
    Tcl_IncrRefCount(shape);
    if (!shapeOk) {
        RaiseError(interp, ErrCode("SHAPE", "jpeg"), "Can't write a tensor of dimensions {",
                   shape, "} as jpeg: ", accepted);
    } else {
        RaiseError(interp, ErrCode("SHAPE", "jpeg"), "Can't write a tensor of dimensions {",
                   shape, "} as jpeg: a JPEG image has 1 to 65500 rows and columns");
    }
    Tcl_DecrRefCount(shape);
    return TCL_ERROR;
}

/*
 * ReadJpeg --
 *
 *	Reads one JPEG image, whose first byte (0xFF) the caller has consumed,
 *	into a record without storage.
 *
 * Results:
 *	TCL_OK with the record's type, order, dims and new storage set, or
 *	TCL_ERROR with a message and no storage in the record.
 *
 * Side effects:
 *	Consumes the input through the end-of-image marker; the channel's
 *	options are as they were on return.
 */
int ReadJpeg(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    std::unique_ptr<ByteSource> src(new ByteSource);
    src->channel = channel;
    const int collected = CollectStream(interp, src.get());
    src->Unread();
    if (collected != TCL_OK) {
        return TCL_ERROR;
    }
    TjHandle tj(tjInitDecompress());
    if (tj.get() == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    const unsigned long size = src->image.size();
    int width, height, subsamp, colourspace;
    if (tjDecompressHeader3(tj.get(), src->image.data(), size, &width, &height, &subsamp,
                            &colourspace) != 0) {
        return ReadFault(interp, tjGetErrorStr2(tj.get()));
    }
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
        return RaiseError(interp, ErrCode("IO", "jpeg"),
                          "Error reading JPEG file: CMYK images are not read");
    }
    const bool grey = colourspace == TJCS_GRAY;
    tensor->type = TENSOR_BYTE;
    tensor->order = grey ? 2 : 3;
    tensor->dims[0] = height;
    tensor->dims[1] = width;
    tensor->dims[2] = 3;
    if (StorageBytes(tensor) < 0) {
        return RaiseError(interp, ErrCode("IO", "jpeg"), "JPEG image of ", width, " x ", height,
                          " pixels is too large for a tensor");
    }
    if (Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    // The decoder cannot be stopped once it runs: the interpreter is polled
    // before and after.
    if (CheckInterrupt(interp) != TCL_OK ||
        tjDecompress2(tj.get(), src->image.data(), size,
                      static_cast<unsigned char *>(tensor->data), width, 0, height,
                      grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0) {
        Tensor_FreeData(tensor);
        if (TakeInterrupt(interp)) {
            return TCL_ERROR;
        }
        return ReadFault(interp, tjGetErrorStr2(tj.get()));
    }
    if (CheckInterrupt(interp) != TCL_OK) {
        Tensor_FreeData(tensor);
        return TCL_ERROR;
    }
    return TCL_OK;
}

int WriteJpegQuality(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int quality)
{
    const bool grey = tensor->order == 2 || tensor->dims[2] == 1;
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    TjHandle tj(tjInitCompress());
    if (tj.get() == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for JPEG writer");
    }
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    if (CheckInterrupt(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    // PIL's defaults: 4:2:0 chroma subsampling for colour.
    const int done = tjCompress2(tj.get(), static_cast<const unsigned char *>(tensor->data),
                                 tensor->dims[1], 0, tensor->dims[0],
                                 grey ? TJPF_GRAY : TJPF_RGB, &jpeg, &size,
                                 grey ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    if (done != 0) {
        tjFree(jpeg);
        return RaiseError(interp, ErrCode("IO", "jpeg"), "Error writing JPEG file: ",
                          tjGetErrorStr2(tj.get()));
    }
    const int wrote = Tcl_Write(channel, reinterpret_cast<const char *>(jpeg),
                                   static_cast<int>(size));
    tjFree(jpeg);
    if (wrote != static_cast<int>(size)) {
        return RaiseError(interp, ErrCode("IO", "jpeg"), "Error writing JPEG file: ",
                          Tcl_ErrnoMsg(Tcl_GetErrno()));
    }
    return TCL_OK;
}

int WriteJpeg(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return WriteJpegQuality(interp, tensor, channel, kDefaultQuality);
}
