// channel.cc --
//
//	The channel helpers of io/ (see channel.h): options, the binary-mode
//	guard, and the raw element block read and written past the channel's
//	buffers where the channel is a file alone.

#include "channel.h"
#include "../core/storage.h"
#include "../core/parallel.h"

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int ChanGetc(Tcl_Channel channel)
{
    if (Tcl_Eof(channel)) {
        return -1;
    }
    unsigned char c;
    if (Tcl_Read(channel, reinterpret_cast<char *>(&c), 1) != 1) {
        return -1;
    }
    return c;
}

namespace {

// One half of a channel option (a readable and writable channel reports
// both halves as a list); false when it cannot be read.
bool OptionHalf(Tcl_Channel channel, const char *option, int half, std::string *value)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_Size argc = 0;
    const char **argv = nullptr;
    bool ok = Tcl_GetChannelOption(nullptr, channel, option, &ds) == TCL_OK &&
              Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &argc, &argv) == TCL_OK;
    if (ok) {
        value->assign(argc > half ? argv[half] : argc > 0 ? argv[0] : "");
        Tcl_Free(reinterpret_cast<char *>(argv));
    }
    Tcl_DStringFree(&ds);
    return ok;
}

} // namespace

bool InputOption(Tcl_Channel channel, const char *option, std::string *value)
{
    return OptionHalf(channel, option, 0, value);
}

bool OutputOption(Tcl_Channel channel, const char *option, std::string *value)
{
    return OptionHalf(channel, option, 1, value);
}

namespace {
const char *const kModeOptions[] = {"-translation", "-encoding", "-eofchar"};
}

BinaryMode::BinaryMode(Tcl_Channel channel) : chan_(channel), entered_(false)
{
    for (Tcl_DString &s : saved_) {
        Tcl_DStringInit(&s);
    }
}

int BinaryMode::Enter(Tcl_Interp *interp)
{
    for (int i = 0; i < kOptions; i++) {
        if (Tcl_GetChannelOption(interp, chan_, kModeOptions[i], &saved_[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (Tcl_SetChannelOption(interp, chan_, "-translation", "binary") != TCL_OK) {
        return TCL_ERROR;
    }
    entered_ = true;
    return TCL_OK;
}

BinaryMode::~BinaryMode()
{
    if (entered_) {
        // The translation first: setting it may reset the other two, never
        // the reverse. Failures are ignored and leave the result alone.
        Tcl_SetChannelOption(nullptr, chan_, kModeOptions[0],
                             Tcl_DStringValue(&saved_[0]));
        for (int i = 1; i < kOptions; i++) {
            Tcl_DString now;
            Tcl_DStringInit(&now);
            if (Tcl_GetChannelOption(nullptr, chan_, kModeOptions[i], &now) != TCL_OK ||
                strcmp(Tcl_DStringValue(&now), Tcl_DStringValue(&saved_[i])) != 0) {
                Tcl_SetChannelOption(nullptr, chan_, kModeOptions[i],
                                     Tcl_DStringValue(&saved_[i]));
            }
            Tcl_DStringFree(&now);
        }
    }
    for (Tcl_DString &s : saved_) {
        Tcl_DStringFree(&s);
    }
}

LargeBuffer::LargeBuffer(Tcl_Channel channel, int64_t bytes) : chan_(channel), raised_(false)
{
    Tcl_DStringInit(&saved_);
    if (bytes >= kLarge &&
        Tcl_GetChannelOption(nullptr, chan_, "-buffersize", &saved_) == TCL_OK &&
        Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576") == TCL_OK) {
        raised_ = true;
    }
}

LargeBuffer::~LargeBuffer()
{
    if (raised_) {
        Tcl_SetChannelOption(nullptr, chan_, "-buffersize", Tcl_DStringValue(&saved_));
    }
    Tcl_DStringFree(&saved_);
}

bool GrowingBlock::Resize(int64_t cap)
{
    char *more = static_cast<char *>(
        block_.get() == nullptr ? Tcl_AttemptAlloc(static_cast<unsigned>(cap))
                                : Tcl_AttemptRealloc(block_.get(), static_cast<unsigned>(cap)));
    if (more == nullptr) {
        return false;
    }
    block_.release();
    block_.Reset(more);
    cap_ = cap;
    return true;
}

// True when no transform is stacked on the channel or under it. A channel
// found by name is the bottom of its stack, whose driver takes and gives
// the bytes below the transforms above it, so only a channel alone may be
// written or read past its buffers.
bool IsAlone(Tcl_Channel channel)
{
    return Tcl_GetTopChannel(channel) == channel && Tcl_GetStackedChannel(channel) == nullptr;
}

// The OS handle of the channel's bottom driver for one direction, or
// false. A driver without handles (a reflected channel, most extension
// drivers) reports that as a channel error, which Tcl then raises from the
// script's next operation on the channel, its close included: the probe is
// no such operation, so that report is dropped and an error pending before
// it is put back.
static bool ProbeHandle(Tcl_Channel channel, int direction, ClientData *handle)
{
    Tcl_Obj *pending = nullptr, *report = nullptr;
    Tcl_GetChannelError(channel, &pending);
    bool found = Tcl_GetChannelHandle(channel, direction, handle) == TCL_OK;
    Tcl_GetChannelError(channel, &report);
    if (report != nullptr) {
        Tcl_DecrRefCount(report);
    }
    if (pending != nullptr) {
        Tcl_SetChannelError(channel, pending);
        Tcl_DecrRefCount(pending);
    }
    return found;
}

// True when the channel blocks: only then does a raw write go out whole.
bool IsBlocking(Tcl_Channel channel)
{
    std::string value;
    return InputOption(channel, "-blocking", &value) && value == "1";
}

// Reserves room for len bytes at a file channel's position before a large
// write, as the file system then lays the block out at once instead of
// deferring it to close (the file's size is left alone). Anything else, or
// a system without the call, is left as it is.
void ReserveSpace(Tcl_Channel channel, int64_t len)
{
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    ClientData handle;
    if (!ProbeHandle(channel, TCL_WRITABLE, &handle)) {
        return;
    }
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos >= 0) {
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, pos, static_cast<off_t>(len));
    }
#else
    (void)channel;
    (void)len;
#endif
}

// Writes len bytes; true when all were written. Nothing to write counts as
// written, so an empty block needs no storage.
bool WriteBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    return len == 0 ||
           Tcl_Write(channel, static_cast<const char *>(p), static_cast<int>(len)) == len;
}

bool WriteAll(Tcl_Channel channel, const void *p, size_t len)
{
    const char *q = static_cast<const char *>(p);
    while (len > 0) {
        int part = len < (size_t(1) << 30) ? static_cast<int>(len) : 1 << 30;
        if (Tcl_Write(channel, q, part) != part) {
            return false;
        }
        q += part;
        len -= static_cast<size_t>(part);
    }
    return true;
}

bool WriteRaw(Tcl_Channel channel, const char *p, int64_t len)
{
    while (len > 0) {
        int n = Tcl_WriteRaw(channel, p, static_cast<int>(len));
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= n;
    }
    return true;
}

// A block of 16 KB or more on a blocking channel alone goes straight to
// the device in one write once the bytes before it have gone out, instead
// of through the channel's buffers, which copy it a buffer at a time; the
// bytes are the same either way.
bool WriteElementBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    if (len < (int64_t(1) << 14) || !IsAlone(channel) || !IsBlocking(channel)) {
        LargeBuffer buffer(channel, len);
        return WriteBlock(channel, p, len);
    }
    if (Tcl_Flush(channel) != TCL_OK) {
        return false;
    }
    ReserveSpace(channel, len);
    return WriteRaw(channel, static_cast<const char *>(p), len);
}

// The file descriptor under a channel alone, or -1.
int ChannelFd(Tcl_Channel channel)
{
    ClientData handle;
    if (!ProbeHandle(channel, TCL_READABLE, &handle)) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// Bytes the input is known to hold from the channel's position: what the
// channel holds buffered and, for a regular file the channel reads alone,
// the rest of the file; -1 when the device cannot tell (a pipe, a socket,
// a stacked or reflected channel).
int64_t KnownInput(Tcl_Channel channel)
{
    if (strcmp(Tcl_GetChannelType(channel)->typeName, "file") != 0 || !IsAlone(channel) ||
        Tcl_OutputBuffered(channel) != 0) {
        return -1;
    }
    int fd = ChannelFd(channel);
    struct stat st;
    off_t pos = fd < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
    if (pos < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return static_cast<int64_t>(st.st_size - pos) + Tcl_InputBuffered(channel);
}

// Reads len bytes of a file at offset with pread; returns the count read,
// fewer at its end or on an error.
int64_t ReadAt(int fd, char *p, int64_t len, int64_t offset)
{
    int64_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, p + got, static_cast<size_t>(len - got),
                          static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    return got;
}

namespace {

const int64_t kParallelRead = int64_t(1) << 20;

// Reads up to len bytes of a regular file channel alone (KnownInput said
// so), whose buffer is empty, from its position into p, in pieces of 256
// KiB read by the workers; windows of 256 MiB let the interpreter be
// interrupted between them. Returns the count of bytes read in sequence
// from the position, and leaves the channel after them; 0 when the
// position cannot be had, when the caller reads the plain way; -1 when
// the interpreter was interrupted, with its message.
int64_t ReadAtOffsets(Tcl_Interp *interp, Tcl_Channel channel, char *p, int64_t len)
{
    int fd = ChannelFd(channel);
    Tcl_WideInt start = Tcl_Tell(channel);
    if (fd < 0 || start < 0 || Tcl_InputBuffered(channel) != 0) {
        return 0;
    }
    const int64_t kPiece = int64_t(1) << 18, kWindow = int64_t(256) << 20;
    int64_t got = 0;
    while (got < len) {
        if (CheckInterrupt(interp) != TCL_OK) {
            return -1;
        }
        const int64_t base = got, size = std::min(kWindow, len - got);
        const int64_t pieces = (size + kPiece - 1) / kPiece;
        std::vector<int64_t> read(static_cast<size_t>(pieces));
        ParallelFor(pieces, 1, [&](int64_t b, int64_t e) {
            for (int64_t k = b; k < e; k++) {
                int64_t at = base + k * kPiece, want = std::min(kPiece, len - at);
                read[k] = ReadAt(fd, p + at, want, start + at);
            }
        });
        bool whole = true;
        for (int64_t k = 0; k < pieces && whole; k++) {
            got += read[k];
            whole = read[k] == std::min(kPiece, len - (base + k * kPiece));
        }
        if (!whole) {
            break;
        }
    }
    if (Tcl_Seek(channel, start + got, SEEK_SET) < 0) {
        return 0;
    }
    return got;
}

// Reads the element block of a file known to hold it into storage made
// for it: what the channel holds buffered, then the rest with one read
// straight into the storage, past the channel's buffers. The storage is
// never zeroed, so each page is written once, by the read. (A copy out of
// a mapping of the file, or pages faulted in ahead of the read, measured
// slower at every size from 80 KB to 80 MB.)
int ReadKnownBlock(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int64_t bytes,
                   const char *shortMessage)
{
    if (AllocTensorStorage(interp, tensor, false) != TCL_OK) {
        return TCL_ERROR;
    }
    char *data = static_cast<char *>(tensor->data);
    int64_t got = 0;
    int buffered = Tcl_InputBuffered(channel);
    if (buffered > 0) {
        int n = Tcl_Read(channel, data, buffered < bytes ? buffered : static_cast<int>(bytes));
        got = n > 0 ? n : 0;
    }
    // A large block is read by the workers, each a piece at its offset in
    // the file, so that the copies out of the page cache and the first
    // touch of the storage run side by side; then the channel is left
    // after the block, as one read would leave it.
    if (bytes - got >= kParallelRead && ParallelThreads() > 1) {
        int64_t n = ReadAtOffsets(interp, channel, data + got, bytes - got);
        if (n < 0) {
            Tensor_FreeData(tensor);
            return TCL_ERROR;
        }
        got += n;
    }
    // A file cut short meanwhile by another process ends the reads early.
    // The reads go in pieces of 64 MiB, each a small fraction of a second,
    // so that the interpreter can be interrupted between them.
    const int64_t kPiece = int64_t(64) << 20;
    while (got < bytes) {
        if (CheckInterrupt(interp) != TCL_OK) {
            Tensor_FreeData(tensor);
            return TCL_ERROR;
        }
        int64_t want = bytes - got < kPiece ? bytes - got : kPiece;
        int n = Tcl_ReadRaw(channel, data + got, static_cast<int>(want));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    if (got != bytes) {
        Tensor_FreeData(tensor);
        return RaiseError(interp, ErrCode("IO"), shortMessage);
    }
    return TCL_OK;
}

// Reads the element block from a channel that cannot tell how much it
// holds, into storage that grows as the bytes arrive, doubling from a
// megabyte: a header claiming far more than the input holds fails after
// reading what is there, having allocated at most twice that.
int ReadGrowingBlock(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int64_t bytes,
                     const char *shortMessage)
{
    LargeBuffer buffer(channel, bytes);
    GrowingBlock data(int64_t(1) << 20, bytes);
    for (int64_t got = 0; got < bytes;) {
        if (!data.Reserve(interp, got + 1)) {
            return TCL_ERROR;
        }
        const int64_t cap = data.capacity();
        int n = Tcl_Read(channel, data.data() + got, static_cast<int>(cap - got));
        got += n > 0 ? n : 0;
        if (got != cap) {
            return RaiseError(interp, ErrCode("IO"), shortMessage);
        }
        if (CheckInterrupt(interp) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    tensor->data = data.Release();
    return TCL_OK;
}

} // namespace

int ReadElementBlock(Tcl_Interp *interp, Tcl_Channel channel, int64_t bytes, void **block,
                     const char *shortMessage)
{
    *block = nullptr;
    if (bytes == 0) {
        return TCL_OK;
    }
    // The block as the storage of a byte record, which the block readers
    // fill; the format checked its size against the limits already.
    Tensor rec;
    memset(&rec, 0, sizeof rec);
    rec.type = TENSOR_BYTE;
    rec.order = 1;
    rec.dims[0] = static_cast<int>(bytes);
    int64_t known = KnownInput(channel);
    int code = known >= bytes ? ReadKnownBlock(interp, &rec, channel, bytes, shortMessage)
                              : ReadGrowingBlock(interp, &rec, channel, bytes, shortMessage);
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    *block = rec.data;
    return TCL_OK;
}
