// tensorfile.cc --
//
//	The tensor file format in its two forms: ASCII (a magic line with the
//	order, one dimension per line, one element per line) and binary (the
//	magic, the order, the dimensions and the element storage as raw bytes
//	in host order). Both begin with "T" and two digits telling the form and
//	the element type; TensorRead hands any other first byte to the reader
//	formats.cc lists for it.
//	No routine here opens or closes a channel.

#include "ioInt.h"
#include "formats.h"
#include "../core/storage.h"
#include "../core/parallel.h"
#include "linereader.h"
#include "numparse.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Shared helpers of the readers.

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

std::string ByteText(int c)
{
    char buf[TCL_UTF_MAX + 1];
    int n = Tcl_UniCharToUtf(c & 0xff, buf);
    return std::string(buf, static_cast<size_t>(n));
}

int64_t StorageBytes(const Tensor *tensor)
{
    return ShapeBytes(tensor->type, tensor->order, tensor->dims);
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

ChunkedBytes::~ChunkedBytes()
{
    for (int i = 0; i < nChunks_; i++) {
        Tcl_Free(reinterpret_cast<char *>(chunks_[i]));
    }
}

int64_t ChunkedBytes::Fill(Tcl_Interp *interp, Tcl_Channel channel, int64_t n)
{
    int64_t got = 0;
    while (got < n && nChunks_ < kMaxChunks) {
        int want = static_cast<int>(n - got < kChunk ? n - got : kChunk);
        auto *chunk = reinterpret_cast<unsigned char *>(Tcl_AttemptAlloc(want));
        if (chunk == nullptr) {
            RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
            return -1;
        }
        chunks_[nChunks_++] = chunk;
        if (CheckInterrupt(interp) != TCL_OK) {
            return -1;
        }
        int count = Tcl_Read(channel, reinterpret_cast<char *>(chunk), want);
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
    // Chunks hold a multiple of the element size, so no element straddles
    // two of them.
    int64_t at = size_ & (kChunk - 1);
    if (at == 0) {
        int64_t want = total - size_ < kChunk ? total - size_ : kChunk;
        auto *chunk = reinterpret_cast<unsigned char *>(
            Tcl_AttemptAlloc(static_cast<unsigned>(want)));
        if (chunk == nullptr || nChunks_ == kMaxChunks) {
            Tcl_Free(reinterpret_cast<char *>(chunk));
            RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
            return false;
        }
        chunks_[nChunks_++] = chunk;
    }
    memcpy(chunks_[nChunks_ - 1] + at, p, static_cast<size_t>(n));
    size_ += n;
    return true;
}

void ChunkedBytes::CopyTo(void *dst, int64_t n) const
{
    auto *out = static_cast<unsigned char *>(dst);
    for (int i = 0; n > 0; i++) {
        int64_t part = n < kChunk ? n : kChunk;
        memcpy(out, chunks_[i], static_cast<size_t>(part));
        out += part;
        n -= part;
    }
}

namespace {

// Raises the channel's buffer to its largest size while a big block passes,
// so that it moves in a few large system calls instead of many small ones,
// and puts the old size back afterwards. The bytes are the same either way.
class LargeBuffer {
public:
    LargeBuffer(Tcl_Channel channel, int64_t bytes) : chan_(channel), raised_(false)
    {
        Tcl_DStringInit(&saved_);
        if (bytes >= kLarge &&
            Tcl_GetChannelOption(nullptr, chan_, "-buffersize", &saved_) == TCL_OK &&
            Tcl_SetChannelOption(nullptr, chan_, "-buffersize", "1048576") == TCL_OK) {
            raised_ = true;
        }
    }
    ~LargeBuffer()
    {
        if (raised_) {
            Tcl_SetChannelOption(nullptr, chan_, "-buffersize", Tcl_DStringValue(&saved_));
        }
        Tcl_DStringFree(&saved_);
    }
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;
private:
    static const int64_t kLarge = int64_t(1) << 20;
    Tcl_Channel chan_;
    bool raised_;
    Tcl_DString saved_;
};

// ---------------------------------------------------------------------------
// Line readers of the ASCII form: one number per line, blanks around it
// allowed.

// Splits a line read by Tcl_Gets (length its result) as a list holding
// exactly one word and converts that word.
template <typename Convert>
int ParseOneNumber(Tcl_Interp *interp, int length, const char *text, const char *what,
                   Convert convert)
{
    if (length < 1) {
        return RaiseError(interp, ErrCode("IO"), "Error reading ", what);
    }
    Tcl_Size argc;
    const char **argv;
    int result = Tcl_SplitList(interp, text, &argc, &argv);
    if (result == TCL_OK) {
        if (argc != 1) {
            result = RaiseError(interp, ErrCode("IO"),
                                "Error reading ", what, ": should have 1 item per line");
        } else {
            result = convert(argv[0]);
        }
        Tcl_Free(reinterpret_cast<char *>(argv));
    }
    return result;
}

// The line Next gave, as Tcl_Gets' text, split as a list that must hold
// exactly one word, which Tcl's parser of the kind converts. Kept out of
// line, so that the loop over plain lines stays small.
template <typename V>
__attribute__((noinline)) int ParseLineNumber(Tcl_Interp *interp, LineReader *lines,
                                              V *value)
{
    const char *text;
    int length = lines->Text(&text);
    if constexpr (std::is_same_v<V, double>) {
        return ParseOneNumber(interp, length, text, "double", [&](const char *word) {
            return Tcl_GetDouble(interp, word, value);
        });
    } else {
        return ParseOneNumber(interp, length, text, "integer", [&](const char *word) {
            return Tcl_GetInt(interp, word, value);
        });
    }
}

// Reads one line as a number of the ASCII form, an int or a double: a
// plain decimal line by the fast readers, any other by Tcl's parsers.
template <typename V>
inline int ReadNumber(Tcl_Interp *interp, LineReader *lines, bool mayBeLast, V *value)
{
    const char *text;
    int length = lines->Next(&text, mayBeLast);
    bool plain;
    if constexpr (std::is_same_v<V, double>) {
        plain = length >= 1 && FastLineDouble(text, length, value);
    } else {
        plain = length >= 1 && FastLineInt(text, length, value);
    }
    return plain ? TCL_OK : ParseLineNumber(interp, lines, value);
}

// ---------------------------------------------------------------------------
// Writing.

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
bool ProbeHandle(Tcl_Channel channel, int direction, ClientData *handle)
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

// Where the element lines of the ASCII form go. Tcl_Write translates line
// ends but no encoding, so text for a blocking file alone whose output
// translation leaves "\n" as it is goes straight to the device, one write
// per block, after what the channel holds has gone out and room for all
// of it is reserved when its size is known (every double line is 26
// bytes, every float line 16); anything else goes through the channel.
class TextOut {
public:
    TextOut(Tcl_Channel channel, const Tensor *tensor) : chan_(channel), tensor_(tensor) {}
    bool Begin()
    {
        const int64_t n = Tensor_NElements(tensor_);
        const int64_t lineBytes = tensor_->type == TENSOR_DOUBLE  ? 26
                                  : tensor_->type == TENSOR_FLOAT ? 16
                                                                  : 2;
        std::string translation;
        raw_ = n * lineBytes >= kRaw && IsAlone(chan_) && IsBlocking(chan_) &&
               strcmp(Tcl_GetChannelType(chan_)->typeName, "file") == 0 &&
               OutputOption(chan_, "-translation", &translation) &&
               (translation == "lf" || translation == "binary");
        if (!raw_) {
            return true;
        }
        if (Tcl_Flush(chan_) != TCL_OK) {
            return false;
        }
        if (lineBytes > 2) {
            ReserveSpace(chan_, n * lineBytes);
        }
        return true;
    }
    bool Write(const char *p, int64_t len)
    {
        if (!raw_) {
            return len == 0 || Tcl_Write(chan_, p, static_cast<int>(len)) == len;
        }
        while (len > 0) {
            int n = Tcl_WriteRaw(chan_, p, static_cast<int>(len));
            if (n <= 0) {
                return false;
            }
            p += n;
            len -= n;
        }
        return true;
    }
private:
    static const int64_t kRaw = int64_t(1) << 16;
    Tcl_Channel chan_;
    const Tensor *tensor_;
    bool raw_ = false;
};

int WriteAscii(Tcl_Interp *interp, const Tensor *tensor, Tcl_Channel channel)
{
    char buf[64];
    if (snprintf(buf, sizeof buf, "T%02d", 2 * tensor->type) != 3) {
        return RaiseError(interp, ErrCode("IO"), "Error creating magic number for ASCII tensor file");
    }
    if (Tcl_Write(channel, buf, -1) < 0) {
        return RaiseError(interp, ErrCode("IO"), "Error writing magic number to ASCII tensor file");
    }
    snprintf(buf, sizeof buf, "%1d\n", tensor->order);
    if (Tcl_Write(channel, buf, -1) < 0) {
        return RaiseError(interp, ErrCode("IO"), "Error writing tensor order to ASCII tensor file");
    }
    for (int i = 0; i < tensor->order; i++) {
        snprintf(buf, sizeof buf, "%1d\n", tensor->dims[i]);
        if (Tcl_Write(channel, buf, -1) < 0) {
            return RaiseError(interp, ErrCode("IO"), "Error writing tensor dimension ", i,
                            " to ASCII tensor file");
        }
    }
    if (tensor->data == nullptr) {
        return TCL_OK;
    }
    TextOut out(channel, tensor);
    if (!out.Begin()) {
        return RaiseError(interp, ErrCode("IO"), "Error writing to tensor file");
    }
    // The lines are formatted a block of pieces at a time, each piece into
    // a text of its own through ParallelFor, and the texts go out in order:
    // the same bytes as one write per line, whatever the threads.
    return DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elem = static_cast<const T *>(tensor->data);
        const int64_t n = Tensor_NElements(tensor);
        const int64_t kPiece = 1 << 12, kPieces = 32;
        const int64_t kLineRoom = 64;
        std::unique_ptr<char[]> room(new char[kPiece * kPieces * kLineRoom]);
        int64_t lengths[kPieces];
        for (int64_t at = 0; at < n; at += kPiece * kPieces) {
            int64_t pieces = std::min(kPieces, (n - at + kPiece - 1) / kPiece);
            ParallelFor(pieces, 1, [&](int64_t b, int64_t e) {
                for (int64_t k = b; k < e; k++) {
                    int64_t first = at + k * kPiece, last = std::min(n, first + kPiece);
                    char *const text = room.get() + k * kPiece * kLineRoom;
                    char *p = text;
                    for (int64_t i = first; i < last; i++) {
                        if constexpr (std::is_same_v<T, double>) {
                            p += FormatDoubleLine(p, elem[i]);
                        } else if constexpr (std::is_same_v<T, float>) {
                            p += FormatFloatLine(p, static_cast<double>(elem[i]));
                        } else {
                            p += FormatIntLine(p, static_cast<int64_t>(elem[i]));
                        }
                    }
                    lengths[k] = p - text;
                }
            });
            for (int64_t k = 0; k < pieces; k++) {
                if (!out.Write(room.get() + k * kPiece * kLineRoom, lengths[k])) {
                    return RaiseError(interp, ErrCode("IO"), "Error writing to tensor file");
                }
            }
        }
        return TCL_OK;
    });
}

// Writes len bytes; true when all were written. Nothing to write counts as
// written, so an empty block needs no storage.
bool WriteBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    return len == 0 ||
           Tcl_Write(channel, static_cast<const char *>(p), static_cast<int>(len)) == len;
}

// The element block. A block of 16 KB or more on a blocking channel alone
// goes straight to the device in one write once the bytes before it have
// gone out, instead of through the channel's buffers, which copy it a
// buffer at a time; the bytes are the same either way.
bool WriteDataBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    if (len < (int64_t(1) << 14) || !IsAlone(channel) || !IsBlocking(channel)) {
        LargeBuffer buffer(channel, len);
        return WriteBlock(channel, p, len);
    }
    if (Tcl_Flush(channel) != TCL_OK) {
        return false;
    }
    ReserveSpace(channel, len);
    const char *q = static_cast<const char *>(p);
    while (len > 0) {
        int n = Tcl_WriteRaw(channel, q, static_cast<int>(len));
        if (n <= 0) {
            return false;
        }
        q += n;
        len -= n;
    }
    return true;
}

int WriteBinary(Tcl_Interp *interp, const Tensor *tensor, Tcl_Channel channel)
{
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    char magic[16];
    snprintf(magic, sizeof magic, "T%02d", 2 * tensor->type + 1);
    if (!WriteBlock(channel, magic, 3)) {
        return RaiseError(interp, ErrCode("IO"), "Error writing binary tensor file magic number");
    }
    if (!WriteBlock(channel, &tensor->order, sizeof(int32_t))) {
        return RaiseError(interp, ErrCode("IO"),
                          "Error writing tensor order to binary tensor file");
    }
    if (!WriteBlock(channel, tensor->dims, int64_t(sizeof(int32_t)) * tensor->order)) {
        return RaiseError(interp, ErrCode("IO"),
                          "Error writing tensor dimensions to binary tensor file");
    }
    int64_t bytes = tensor->data == nullptr ? 0 : StorageBytes(tensor);
    if (!WriteDataBlock(channel, tensor->data, bytes)) {
        return RaiseError(interp, ErrCode("IO"), "Error writing tensor data to binary tensor file");
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Reading.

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

// The storage of the elements of the ASCII form, made as they arrive: it
// doubles from a megabyte up to the tensor's size, so that a header
// claiming far more elements than the input holds costs at most twice the
// storage of those that are there, and no second buffer of the result's
// size is ever held.
class GrowingStorage {
public:
    explicit GrowingStorage(int64_t total) : total_(total) {}
    ~GrowingStorage() { Tcl_Free(data_); }
    GrowingStorage(const GrowingStorage &) = delete;
    GrowingStorage &operator=(const GrowingStorage &) = delete;
    // Room for the first need bytes; false with a message when memory
    // cannot be had.
    bool Reserve(Tcl_Interp *interp, int64_t need)
    {
        if (need <= cap_) {
            return true;
        }
        int64_t cap = cap_ < kFirst ? kFirst : 2 * cap_;
        cap = cap < need ? need : cap > total_ ? total_ : cap;
        char *more = static_cast<char *>(
            data_ == nullptr ? Tcl_AttemptAlloc(static_cast<unsigned>(cap))
                             : Tcl_AttemptRealloc(data_, static_cast<unsigned>(cap)));
        if (more == nullptr) {
            RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
            return false;
        }
        data_ = more;
        cap_ = cap;
        return true;
    }
    char *data() { return data_; }
    // Hands the storage over; it must hold the tensor's size by then.
    char *Release()
    {
        char *data = data_;
        data_ = nullptr;
        return data;
    }
private:
    static const int64_t kFirst = int64_t(1) << 20;
    char *data_ = nullptr;
    int64_t cap_ = 0;
    int64_t total_;
};

// One element line of a run taken in bulk, [p, nl) before its "\n", read
// by the fast readers; false for a line that must go to Tcl's parsers or
// that Next would split otherwise.
template <typename T>
inline bool BulkLine(const char *p, const char *nl, bool crlf, bool autoEol, T *elem)
{
    if (crlf) {
        if (nl == p || nl[-1] != '\r') {
            return false;
        }
        nl--;
    } else if (autoEol && nl != p && nl[-1] == '\r') {
        nl--;
    }
    if constexpr (std::is_floating_point_v<T>) {
        double v;
        if (!FastLineDouble(p, static_cast<int>(nl - p), &v)) {
            return false;
        }
        *elem = static_cast<T>(v);
    } else {
        int v;
        if (!FastLineInt(p, static_cast<int>(nl - p), &v)) {
            return false;
        }
        *elem = static_cast<T>(static_cast<uint32_t>(v));
    }
    return true;
}

// A piece of a run of lines, parsed on its own: its lines, their count,
// and how many of them the fast readers took, with where the first one
// they refused starts.
struct LinePiece {
    const char *first, *last;
    int64_t lines, parsed;
    const char *stop;
};

// Parses the whole lines the reader's buffer holds, at most maxLines of
// them, into elem (elements at through the last taken, room reserved
// through the storage), in pieces split on line boundaries, each piece
// on its own: the numbers are the same whichever thread reads them.
// Stops before the first line the fast readers refuse, which the caller
// reads the slow way. Returns the count of elements taken.
//
// *span bounds the bytes looked at: it doubles after a run that took every
// line it looked at and starts small again after one that stopped early,
// so that lines only Tcl reads, one after another, cost no scan of the
// whole buffer each.
template <typename T>
int64_t ReadLineRun(Tcl_Interp *interp, LineReader *lines, GrowingStorage *storage,
                    int64_t at, int64_t maxLines, int64_t *span, bool *failed)
{
    const int64_t kPieceBytes = 1 << 16;
    const int64_t kFirstSpan = 1 << 10;
    const char *first, *last;
    *failed = false;
    if (maxLines <= 0 || !lines->Lines(&first, &last)) {
        return 0;
    }
    const bool crlf = lines->CrlfLines();
    const bool autoEol = lines->AutoLines();
    if (*span <= kPieceBytes) {
        // A short span goes line by line on this thread, and stops at the
        // first line refused without looking further.
        const char *p = first;
        int64_t j = 0;
        for (; j < maxLines && p < last && p - first < *span; j++) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', last - p));
            if (!storage->Reserve(interp, (at + j + 1) * int64_t(sizeof(T)))) {
                *failed = true;
                break;
            }
            if (!BulkLine(p, nl, crlf, autoEol, reinterpret_cast<T *>(storage->data()) + at + j)) {
                break;
            }
            p = nl + 1;
        }
        lines->Skip(p);
        const bool whole = j == maxLines || p == last || p - first >= *span;
        *span = whole && !*failed ? 2 * *span : kFirstSpan;
        return *failed ? 0 : j;
    }
    if (last - first > *span) {
        const char *nl = static_cast<const char *>(memrchr(first, '\n', *span));
        last = nl != nullptr
                   ? nl + 1
                   : static_cast<const char *>(memchr(first + *span, '\n', last - first - *span)) + 1;
    }
    std::vector<LinePiece> pieces;
    for (const char *p = first; p < last;) {
        const char *cut = last - p <= kPieceBytes ? last - 1 : p + kPieceBytes;
        cut = static_cast<const char *>(memchr(cut, '\n', last - cut));
        pieces.push_back({p, cut + 1, 0, 0, nullptr});
        p = cut + 1;
    }
    ParallelFor(static_cast<int64_t>(pieces.size()), 4, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; k++) {
            int64_t count = 0;
            for (const char *p = pieces[k].first; (p = static_cast<const char *>(
                     memchr(p, '\n', pieces[k].last - p))) != nullptr; p++) {
                count++;
            }
            pieces[k].lines = count;
        }
    });
    // The run ends after maxLines lines: later lines are not the tensor's.
    int64_t total = 0;
    size_t used = 0;
    while (used < pieces.size() && total + pieces[used].lines <= maxLines) {
        total += pieces[used++].lines;
    }
    if (used < pieces.size() && total < maxLines) {
        LinePiece &piece = pieces[used++];
        const char *p = piece.first;
        for (int64_t j = 0; j < maxLines - total; j++) {
            p = static_cast<const char *>(memchr(p, '\n', piece.last - p)) + 1;
        }
        piece.last = p;
        piece.lines = maxLines - total;
        total = maxLines;
    }
    pieces.resize(used);
    if (!storage->Reserve(interp, (at + total) * int64_t(sizeof(T)))) {
        *failed = true;
        return 0;
    }
    std::vector<int64_t> base(used);
    for (size_t k = 0, sum = 0; k < used; sum += pieces[k].lines, k++) {
        base[k] = static_cast<int64_t>(sum);
    }
    T *elem = reinterpret_cast<T *>(storage->data()) + at;
    ParallelFor(static_cast<int64_t>(used), 1, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; k++) {
            LinePiece &piece = pieces[k];
            T *out = elem + base[k];
            const char *p = piece.first;
            int64_t j = 0;
            for (; j < piece.lines; j++) {
                const char *nl = static_cast<const char *>(memchr(p, '\n', piece.last - p));
                if (!BulkLine(p, nl, crlf, autoEol, out + j)) {
                    break;
                }
                p = nl + 1;
            }
            piece.parsed = j;
            piece.stop = p;
        }
    });
    int64_t taken = 0;
    const char *next = first;
    for (size_t k = 0; k < used; k++) {
        taken += pieces[k].parsed;
        next = pieces[k].stop;
        if (pieces[k].parsed != pieces[k].lines) {
            break;
        }
    }
    lines->Skip(next);
    *span = taken == total ? (*span < (int64_t(1) << 30) ? 2 * *span : *span) : kFirstSpan;
    return taken;
}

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

// The fewest lines a run from the file must take for another to follow.
const int64_t kFileRunLines = int64_t(1) << 15;

// The element lines of a regular file read alone, taken straight from the
// file by the workers instead of through the channel: the reader's next
// line starts at Tcl_Tell less what it holds. The lines are split in
// windows ending after a "\n", each cut into pieces of 256 KiB; a pass
// counts the lines starting in each piece, so that each knows where its
// elements go, and a second parses them, each piece on its own, with the
// same BulkLine as ReadLineRun: the numbers are those of the channel's own
// split whatever the threads. Two dispatches per window, none of them
// waiting on a refill of the channel. At most maxLines lines are taken,
// up to the first the fast readers refuse; then the channel is moved to
// the start of the next line, the reader forgetting what it held.
// Returns the count taken; *failed with a message on an error or an
// interruption.
template <typename T>
int64_t ReadFileRun(Tcl_Interp *interp, Tcl_Channel channel, LineReader *lines,
                    GrowingStorage *storage, int64_t at, int64_t maxLines, bool *failed)
{
    const int64_t kPiece = int64_t(1) << 18, kExtra = int64_t(1) << 12;
    const int64_t kWindow = int64_t(64) << 20, kLeast = int64_t(1) << 20;
    *failed = false;
    if (!lines->Raw() || ParallelThreads() < 2 || KnownInput(channel) < kLeast) {
        return 0;
    }
    const char *held;
    const int64_t holds = lines->Held(&held);
    int fd = ChannelFd(channel);
    Tcl_WideInt tell = Tcl_Tell(channel);
    struct stat st;
    if (fd < 0 || tell < 0 || fstat(fd, &st) != 0) {
        return 0;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    int64_t start = static_cast<int64_t>(tell) - holds;
    // What the reader holds must be the file's bytes there.
    char check[kExtra];
    int64_t checked = std::min(holds, kExtra);
    if (start < 0 || ReadAt(fd, check, checked, start) != checked ||
        memcmp(check, held, static_cast<size_t>(checked)) != 0) {
        return 0;
    }
    const bool crlf = lines->CrlfLines(), autoEol = lines->AutoLines();
    int64_t taken = 0, next = start;
    bool stopped = false;
    while (taken < maxLines && !stopped && size - next > 1) {
        if (CheckInterrupt(interp) != TCL_OK) {
            *failed = true;
            return 0;
        }
        // The window [s, e) ends after its last "\n", and holds little
        // beyond the lines wanted when they are short.
        const int64_t s = next;
        const int64_t room = std::min(kWindow, std::max(kLeast, (maxLines - taken) * 32));
        int64_t target = std::min(size, s + room), from = std::max(s, target - kExtra);
        char tail[kExtra];
        int64_t got = ReadAt(fd, tail, target - from, from);
        const char *nl = got > 0 ? static_cast<const char *>(memrchr(tail, '\n', got)) : nullptr;
        if (nl == nullptr) {
            break;
        }
        const int64_t e = from + (nl - tail) + 1;
        const int64_t nPieces = (e - s + kPiece - 1) / kPiece;
        std::vector<int64_t> count(nPieces), parsed(nPieces), stop(nPieces);
        ParallelFor(nPieces, 1, [&](int64_t b, int64_t end) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[kPiece]);
            for (int64_t k = b; k < end; k++) {
                // Lines start at s and after each "\n" before e - 1.
                int64_t lo = k == 0 ? s : s + k * kPiece - 1;
                int64_t hi = std::min(s + (k + 1) * kPiece - 1, e - 1);
                int64_t len = hi - lo, c = k == 0 ? 1 : 0;
                if (buf == nullptr || (len > 0 && ReadAt(fd, buf.get(), len, lo) != len)) {
                    count[k] = -1;
                    continue;
                }
                for (const char *p = buf.get(), *q = p + (len > 0 ? len : 0);
                     (p = static_cast<const char *>(memchr(p, '\n', q - p))) != nullptr; p++) {
                    c++;
                }
                count[k] = c;
            }
        });
        // The window's lines through maxLines, piece by piece.
        int64_t total = 0, used = 0;
        std::vector<int64_t> base(nPieces);
        for (; used < nPieces && total < maxLines - taken; used++) {
            if (count[used] < 0) {
                break;
            }
            base[used] = total;
            count[used] = std::min(count[used], maxLines - taken - total);
            total += count[used];
        }
        if (total == 0 || !storage->Reserve(interp, (at + taken + total) * int64_t(sizeof(T)))) {
            *failed = total != 0;
            break;
        }
        T *elem = reinterpret_cast<T *>(storage->data()) + at + taken;
        ParallelFor(used, 1, [&](int64_t b, int64_t end) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[kPiece + kExtra + 1]);
            for (int64_t k = b; k < end; k++) {
                int64_t lo = k == 0 ? s : s + k * kPiece - 1;
                int64_t hi = std::min(e, s + (k + 1) * kPiece + kExtra);
                parsed[k] = 0;
                stop[k] = -1;
                if (count[k] == 0) {
                    continue;
                }
                if (buf == nullptr || ReadAt(fd, buf.get(), hi - lo, lo) != hi - lo) {
                    continue;
                }
                // The file may have changed since the count: then the run
                // ends where its lines no longer are as counted.
                const char *p = buf.get(), *q = p + (hi - lo);
                if (k > 0) {
                    p = static_cast<const char *>(memchr(p, '\n', q - p));
                    if (p == nullptr) {
                        continue;
                    }
                    p++;
                }
                int64_t j = 0;
                for (; j < count[k]; j++) {
                    const char *nl = static_cast<const char *>(memchr(p, '\n', q - p));
                    if (nl == nullptr || !BulkLine(p, nl, crlf, autoEol, elem + base[k] + j)) {
                        break;
                    }
                    p = nl + 1;
                }
                parsed[k] = j;
                stop[k] = lo + (p - buf.get());
            }
        });
        // A piece that could not be read has no stop: the run ends after
        // the piece before it.
        for (int64_t k = 0; k < used && !stopped; k++) {
            taken += parsed[k];
            next = stop[k] >= 0 ? stop[k] : next;
            stopped = parsed[k] != count[k];
        }
        stopped = stopped || used < nPieces;
    }
    if (next != start) {
        lines->Drop();
        if (Tcl_Seek(channel, next, SEEK_SET) < 0) {
            *failed = true;
            RaiseError(interp, ErrCode("IO"), "Error reading ",
                       std::is_floating_point_v<T> ? "double" : "integer");
            return 0;
        }
    }
    return taken;
}

// Reads the elements of the ASCII form, one line each, as ints or doubles
// by type, into storage that grows as they arrive; the integer types keep
// the low bits of the int read. Runs of plain lines in the reader's buffer
// are parsed in bulk; any other line, and the last, which may end the
// input, is read alone.
int ReadAsciiElements(Tcl_Interp *interp, int type, Tcl_Channel channel, LineReader *lines,
                      GrowingStorage *storage, int64_t bytes)
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const int64_t n = bytes / int64_t(sizeof(T));
        InterruptPoll poll(interp, kReadPollLines);
        int64_t span = int64_t(1) << 16;
        // Reading from the file goes on while it takes many lines a time.
        bool fromFile = n > kFileRunLines;
        for (int64_t i = 0; i < n;) {
            bool failed;
            if (fromFile) {
                int64_t run = ReadFileRun<T>(interp, channel, lines, storage, i, n - 1 - i,
                                             &failed);
                i += run;
                fromFile = run >= kFileRunLines;
                if (failed || poll.Tick(run) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
            int64_t run = ReadLineRun<T>(interp, lines, storage, i, n - 1 - i, &span, &failed);
            i += run;
            if (failed || poll.Tick(run + 1) != TCL_OK) {
                return TCL_ERROR;
            }
            if (i == n) {
                break;
            }
            std::conditional_t<std::is_floating_point_v<T>, double, int> v;
            if (ReadNumber(interp, lines, i == n - 1, &v) != TCL_OK ||
                !storage->Reserve(interp, (i + 1) * int64_t(sizeof(T)))) {
                return TCL_ERROR;
            }
            T *elem = reinterpret_cast<T *>(storage->data());
            if constexpr (std::is_floating_point_v<T>) {
                elem[i] = static_cast<T>(v);
            } else {
                elem[i] = static_cast<T>(static_cast<uint32_t>(v));
            }
            i++;
        }
        return TCL_OK;
    });
}

int ReadAscii(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    // The rest of the magic line, the dimensions and the elements; the last
    // dimension ends the tensor when an extent is 0.
    LineReader lines(channel);
    lines.Begin();
    int order;
    if (ReadNumber(interp, &lines, false, &order) != TCL_OK) {
        return TCL_ERROR;
    }
    if (order < 0 || order > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("IO"),
                          "Tensor order from ASCII tensor file is too large");
    }
    tensor->order = order;
    for (int i = 0; i < order; i++) {
        if (ReadNumber(interp, &lines, i == order - 1, &tensor->dims[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int64_t bytes = StorageBytes(tensor);
    if (bytes <= 0) {
        // A shape it refuses gets its message; no elements, no storage.
        return Tensor_AllocData(interp, tensor);
    }
    // Many elements come in larger reads, and larger runs for the bulk
    // parse.
    LargeBuffer buffer(channel, bytes);
    if (bytes >= (int64_t(1) << 20)) {
        lines.Widen(1 << 22);
    }
    GrowingStorage storage(bytes);
    if (ReadAsciiElements(interp, tensor->type, channel, &lines, &storage, bytes) != TCL_OK) {
        return TCL_ERROR;
    }
    tensor->data = storage.Release();
    return TCL_OK;
}

// Reads an int32 field of the binary form; true when all 4 bytes came.
bool ReadInt32(Tcl_Channel channel, int *value)
{
    int32_t v;
    if (Tcl_Read(channel, reinterpret_cast<char *>(&v), 4) != 4) {
        return false;
    }
    *value = v;
    return true;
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
    const int64_t kFirstGrowth = int64_t(1) << 20;
    LargeBuffer buffer(channel, bytes);
    int64_t cap = bytes < kFirstGrowth ? bytes : kFirstGrowth;
    int64_t got = 0;
    char *data = nullptr;
    for (;;) {
        char *more = static_cast<char *>(
            data == nullptr ? Tcl_AttemptAlloc(static_cast<unsigned>(cap))
                            : Tcl_AttemptRealloc(data, static_cast<unsigned>(cap)));
        if (more == nullptr) {
            Tcl_Free(data);
            return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
        }
        data = more;
        int n = Tcl_Read(channel, data + got, static_cast<int>(cap - got));
        got += n > 0 ? n : 0;
        if (got != cap) {
            Tcl_Free(data);
            return RaiseError(interp, ErrCode("IO"), shortMessage);
        }
        if (CheckInterrupt(interp) != TCL_OK) {
            Tcl_Free(data);
            return TCL_ERROR;
        }
        if (cap == bytes) {
            break;
        }
        cap = bytes - cap < cap ? bytes : 2 * cap;
    }
    tensor->data = data;
    return TCL_OK;
}

const char kShortBinary[] = "Error reading tensor data from binary tensor file";

int ReadBinary(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    int order;
    if (!ReadInt32(channel, &order)) {
        return RaiseError(interp, ErrCode("IO"),
                          "Error reading tensor order from binary tensor file");
    }
    if (order > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("IO"),
                          "Tensor order from binary tensor file is too large");
    }
    if (order < 0) {
        return RaiseError(interp, ErrCode("IO"),
                          "Tensor order from binary tensor file is negative");
    }
    tensor->order = order;
    for (int i = 0; i < order; i++) {
        if (!ReadInt32(channel, &tensor->dims[i])) {
            return RaiseError(interp, ErrCode("IO"),
                              "Error reading tensor dimensions from binary tensor file");
        }
    }
    int64_t bytes = StorageBytes(tensor);
    if (bytes < 0) {
        return Tensor_AllocData(interp, tensor);   // refuses with its message
    }
    if (bytes == 0) {
        return Tensor_AllocData(interp, tensor);
    }
    int64_t known = KnownInput(channel);
    if (known >= bytes) {
        return ReadKnownBlock(interp, tensor, channel, bytes, kShortBinary);
    }
    return ReadGrowingBlock(interp, tensor, channel, bytes, kShortBinary);
}

} // namespace

int ReadTensorForms(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    unsigned char digits[2];
    if (Tcl_Read(channel, reinterpret_cast<char *>(digits), 2) != 2) {
        return RaiseError(interp, ErrCode("IO"), "Could not read magic number of tensor file");
    }
    int n = (digits[0] - '0') * 10 + (digits[1] - '0');
    if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9' ||
        n / 2 > TENSOR_UNSIGNED) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number \"T", ByteText(digits[0]),
                          ByteText(digits[1]), "\" in tensor file");
    }
    tensor->type = n / 2;
    return n % 2 ? ReadBinary(interp, tensor, channel) : ReadAscii(interp, tensor, channel);
}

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

bool WriteElementBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    return WriteDataBlock(channel, p, len);
}

// ---------------------------------------------------------------------------
// Exported routines.

/*
 * TensorWrite --
 *
 *	Writes a whole tensor to a channel at its position, in the binary form
 *	when binary is nonzero and in the ASCII form otherwise.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message.
 *
 * Side effects:
 *	Output on the channel, which is neither flushed nor closed; its
 *	options are as they were on return.
 */
extern "C" int TensorWrite(Tcl_Interp *interp, Tensor *tensor,
                           Tcl_Channel channel, int binary) noexcept
{
    return CatchAtFrame(interp, nullptr, [&] {
        return binary ? WriteBinary(interp, tensor, channel) : WriteAscii(interp, tensor, channel);
    });
}

/*
 * TensorWriteSection --
 *
 *	Writes the cross-section lo..hi as a tensor of its own with the
 *	tensor's type and order: an index fixed to one value keeps extent 1.
 */
extern "C" int TensorWriteSection(Tcl_Interp *interp, Tensor *tensor,
                                  const int lo[], const int hi[],
                                  Tcl_Channel channel, int binary) noexcept
{
    // The whole tensor needs no copy: the output is the same.
    bool whole = true;
    for (int i = 0; i < tensor->order; i++) {
        whole = whole && lo[i] == 0 && hi[i] == tensor->dims[i] - 1;
    }
    if (whole) {
        return TensorWrite(interp, tensor, channel, binary);
    }
    TempTensor part;
    if (CopySectionOut(interp, part.get(), tensor, lo, hi, true) != TCL_OK) {
        return TCL_ERROR;
    }
    return TensorWrite(interp, part.get(), channel, binary);
}

// TensorRead's body, inside its catch.
static int ReadAnyForm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    tensor->data = nullptr;
    int b = ChanGetc(channel);
    if (b == -1) {
        return RaiseError(interp, ErrCode("IO"), "Could not read magic number of tensor file");
    }
    const ReadFormat *format = FindReadFormat(b);
    if (format == nullptr) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number in tensor file");
    }
    return format->read(interp, tensor, channel);
}

/*
 * TensorRead --
 *
 *	Reads one tensor, in either form, or an anymap image, from the
 *	channel's position into a record without storage.
 *
 * Results:
 *	TCL_OK with the record's type, order, dims and new storage set, or
 *	TCL_ERROR with a message and no storage in the record.
 *
 * Side effects:
 *	Consumes the input through the tensor's last element; what follows
 *	stays in the channel, whose options are as they were on return.
 */
extern "C" int TensorRead(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) noexcept
{
    return CatchAtFrame(interp, nullptr, [&] { return ReadAnyForm(interp, tensor, channel); });
}

/*
 * TensorReadSection --
 *
 *	Reads a tensor and copies it into the cross-section lo..hi, whose
 *	effective order the file's order must equal; elements convert through
 *	double.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message and the tensor unchanged.
 */
extern "C" int TensorReadSection(Tcl_Interp *interp, Tensor *tensor,
                                 const int lo[], const int hi[], Tcl_Channel channel) noexcept
{
    TempTensor file;
    if (TensorRead(interp, file.get(), channel) != TCL_OK) {
        return TCL_ERROR;
    }
    int secOrder, secDims[TENSOR_MAX_ORDER], secIndex[TENSOR_MAX_ORDER];
    TensorSectionDims(tensor->order, lo, hi, &secOrder, secDims, secIndex);
    if (file->order != secOrder) {
        return RaiseError(interp, ErrCode("IO"), "Order of tensor section doesn't match order of "
                          "tensor from file");
    }
    int fileLo[TENSOR_MAX_ORDER], fileHi[TENSOR_MAX_ORDER];
    WholeSection(file.get(), fileLo, fileHi);
    return TensorCopySection(interp, tensor, lo, hi, file.get(), fileLo, fileHi);
}
