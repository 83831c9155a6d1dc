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
#include "../core/fastpath.h"
#include "linereader.h"
#include "numparse.h"

#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>
#endif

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

// The input half of a channel option (a readable and writable channel
// reports both halves as a list); false when it cannot be read.
bool InputOption(Tcl_Channel channel, const char *option, std::string *value)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    int argc = 0;
    const char **argv = nullptr;
    bool ok = Tcl_GetChannelOption(nullptr, channel, option, &ds) == TCL_OK &&
              Tcl_SplitList(nullptr, Tcl_DStringValue(&ds), &argc, &argv) == TCL_OK;
    if (ok) {
        value->assign(argc > 0 ? argv[0] : "");
        Tcl_Free(reinterpret_cast<char *>(argv));
    }
    Tcl_DStringFree(&ds);
    return ok;
}

std::string ByteText(int c)
{
    char buf[TCL_UTF_MAX + 1];
    int n = Tcl_UniCharToUtf(c & 0xff, buf);
    return std::string(buf, static_cast<size_t>(n));
}

int64_t StorageBytes(const Tensor *tensor)
{
    int64_t n = 1;
    for (int i = 0; i < tensor->order; i++) {
        if (tensor->dims[i] < 0) {
            return -1;
        }
        n *= tensor->dims[i];
        if (n > INT32_MAX) {
            return -1;
        }
    }
    n *= tensorElemSize[tensor->type];
    return n > INT32_MAX ? -1 : n;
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
    int argc;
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

int WriteAscii(Tcl_Interp *interp, const Tensor *tensor, Tcl_Channel channel)
{
    char buf[64];
    if (snprintf(buf, sizeof buf, "T%02d", 2 * tensor->type) != 3) {
        return RaiseError(interp, ErrCode("IO"),
                          "Error creating magic number for ASCII tensor file");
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
    // The lines go out in batches of some thousand: the same bytes as one
    // write per line, with far fewer calls.
    return DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elem = static_cast<const T *>(tensor->data);
        const int kBatch = 1 << 16;
        std::string batch;
        batch.reserve(kBatch + 64);
        for (int i = 0, n = Tensor_NElements(tensor); i < n; i++) {
            char line[64];
            int len;
            if constexpr (std::is_same_v<T, double>) {
                len = FormatDoubleLine(line, elem[i]);
            } else if constexpr (std::is_same_v<T, float>) {
                len = FormatFloatLine(line, static_cast<double>(elem[i]));
            } else {
                len = FormatIntLine(line, static_cast<int64_t>(elem[i]));
            }
            batch.append(line, static_cast<size_t>(len));
            if (static_cast<int>(batch.size()) >= kBatch || i == n - 1) {
                if (Tcl_Write(channel, batch.data(), static_cast<int>(batch.size())) < 0) {
                    return RaiseError(interp, ErrCode("IO"), "Error writing to tensor file");
                }
                batch.clear();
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

// True when no transform is stacked on the channel or under it. A channel
// found by name is the bottom of its stack, whose driver takes and gives
// the bytes below the transforms above it, so only a channel alone may be
// written or read past its buffers.
bool IsAlone(Tcl_Channel channel)
{
    return Tcl_GetTopChannel(channel) == channel && Tcl_GetStackedChannel(channel) == nullptr;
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
    if (Tcl_GetChannelHandle(channel, TCL_WRITABLE, &handle) != TCL_OK) {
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

// The element block. A large block on a blocking channel alone goes
// straight to the device once the bytes before it have gone out, instead of through
// the channel's buffers, which copy it a buffer at a time; the bytes are
// the same either way.
bool WriteDataBlock(Tcl_Channel channel, const void *p, int64_t len)
{
    if (len < (int64_t(1) << 20) || !IsAlone(channel) || !IsBlocking(channel)) {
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

// Reads the elements of the ASCII form, one line each, as ints or doubles
// by type, into block (bytes in all); the integer types keep the low bits
// of the int read.
int ReadAsciiElements(Tcl_Interp *interp, int type, LineReader *lines,
                      ChunkedBytes *block, int64_t bytes)
{
    return DispatchType(type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The elements go to the block in batches. Each batch's first one
        // goes alone, so that a new chunk of the block is made right after
        // the element that starts it, as with one append per element; a
        // batch divides a chunk, so no append straddles two.
        const int kBatch = 4096;
        T batch[kBatch];
        int inBatch = 0;
        const int64_t n = bytes / int64_t(sizeof(T));
        InterruptPoll poll(interp, kReadPollLines);
        for (int64_t i = 0; i < n; i++) {
            std::conditional_t<std::is_floating_point_v<T>, double, int> v;
            if (poll.Tick() != TCL_OK || ReadNumber(interp, lines, i == n - 1, &v) != TCL_OK) {
                return TCL_ERROR;
            }
            if constexpr (std::is_floating_point_v<T>) {
                batch[inBatch++] = static_cast<T>(v);
            } else {
                batch[inBatch++] = static_cast<T>(static_cast<uint32_t>(v));
            }
            if (inBatch == 1 || inBatch == kBatch || i == n - 1) {
                int first = inBatch == 1 ? 0 : 1;
                if (!block->Append(interp, batch + first,
                                   static_cast<int>(sizeof(T)) * (inBatch - first), bytes)) {
                    return TCL_ERROR;
                }
                if (inBatch == kBatch) {
                    inBatch = 0;
                }
            }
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
    if (bytes < 0) {
        return Tensor_AllocData(interp, tensor);   // refuses with its message
    }
    // The elements arrive before storage is made for them, as in the binary
    // form: a header of a few bytes must not cost the memory it claims.
    ChunkedBytes block;
    if (ReadAsciiElements(interp, tensor->type, &lines, &block, bytes) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tensor->data != nullptr) {
        block.CopyTo(tensor->data, bytes);
    }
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

#if defined(__linux__) && defined(MADV_POPULATE_READ)
// A copy out of a file mapping faults (SIGBUS) where another process has
// cut the file short meanwhile. While such a copy runs, the fault ends the
// copy instead of the process; a fault anywhere else goes to whatever
// handled it before. The handler is in place only while some thread copies.
std::mutex busMutex;
int busUsers = 0;
struct sigaction busBefore;
// Static TLS: the handler reads it in any thread that faults, and the
// dynamic model could allocate there on a thread's first access.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *busJump = nullptr;

void OnBusFault(int sig, siginfo_t *info, void *context)
{
    if (busJump != nullptr) {
        siglongjmp(*busJump, 1);
    }
    if (busBefore.sa_flags & SA_SIGINFO) {
        busBefore.sa_sigaction(sig, info, context);
    } else if (busBefore.sa_handler != SIG_DFL && busBefore.sa_handler != SIG_IGN) {
        busBefore.sa_handler(sig);
    } else {
        // The default action, which also ends a process that ignored it.
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

class BusGuard {
public:
    BusGuard()
    {
        std::lock_guard<std::mutex> lock(busMutex);
        if (busUsers++ == 0) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_sigaction = OnBusFault;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGBUS, &action, &busBefore);
        }
    }
    ~BusGuard()
    {
        std::lock_guard<std::mutex> lock(busMutex);
        if (--busUsers == 0) {
            sigaction(SIGBUS, &busBefore, nullptr);
        }
    }
    BusGuard(const BusGuard &) = delete;
    BusGuard &operator=(const BusGuard &) = delete;
};

// memcpy out of a mapping; false when the mapping faulted part way.
bool CopyFromMapping(char *dst, const char *src, size_t n)
{
    BusGuard guard;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
        busJump = nullptr;
        return false;
    }
    busJump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    busJump = nullptr;
    return true;
}
#endif

// Copies up to n bytes that follow in a plain file channel to dst straight
// out of the system's file cache, through read-only mappings of their range,
// and moves the channel past them. A read into the storage would copy them
// in the kernel, which runs several times slower when the destination sits
// a few bytes past the source's place in a page, as a storage block and a
// file header of a few bytes give every time; the copy here does not care.
// Only a channel alone that is the file itself qualifies, with nothing
// buffered either way, on a regular file that holds all n bytes. The range
// is mapped a window at a time, so that the cache's pages are not all held
// at once, and each window's pages are read in before the copy: an I/O
// error or a file cut short meanwhile stops the copy there (a file cut
// short during the copy stops it through the fault's handler), and the
// caller reads the rest through the channel.
// Results: the count copied, 0 when the channel does not qualify (nothing
// consumed then). The interpreter is polled before each window: *code
// becomes TCL_ERROR, with Tcl's message, when it was interrupted, and the
// copy ends there.
int64_t CopyFromFile(Tcl_Interp *interp, Tcl_Channel channel, char *dst, int64_t n, int *code)
{
#if defined(__linux__) && defined(MADV_POPULATE_READ)
    if (strcmp(Tcl_GetChannelType(channel)->typeName, "file") != 0 || !IsAlone(channel) ||
        Tcl_InputBuffered(channel) != 0 || Tcl_OutputBuffered(channel) != 0) {
        return 0;
    }
    ClientData handle;
    if (Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) != TCL_OK) {
        return 0;
    }
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    Tcl_WideInt pos = Tcl_Tell(channel);
    struct stat st;
    long page = sysconf(_SC_PAGESIZE);
    if (pos < 0 || page <= 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size - pos < n) {
        return 0;
    }
    const int64_t kWindow = int64_t(64) << 20;
    int64_t done = 0;
    while (done < n) {
        if ((*code = CheckInterrupt(interp)) != TCL_OK) {
            break;
        }
        int64_t at = pos + done;
        off_t start = static_cast<off_t>(at) & ~static_cast<off_t>(page - 1);
        size_t skip = static_cast<size_t>(at - start);
        int64_t part = n - done < kWindow ? n - done : kWindow;
        size_t len = skip + static_cast<size_t>(part);
        void *map = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, start);
        if (map == MAP_FAILED) {
            break;
        }
        bool ready = madvise(map, len, MADV_POPULATE_READ) == 0 &&
                     CopyFromMapping(dst + done, static_cast<const char *>(map) + skip,
                                     static_cast<size_t>(part));
        munmap(map, len);
        if (!ready) {
            break;
        }
        done += part;
    }
    // A channel that cannot be moved is left where it was, as if nothing
    // had been copied: the caller reads the same bytes again.
    if (done > 0 && Tcl_Seek(channel, pos + done, SEEK_SET) != pos + done) {
        return 0;
    }
    return done;
#else
    (void)interp;
    (void)channel;
    (void)dst;
    (void)n;
    (void)code;
    return 0;
#endif
}

// Reads a large element block into the tensor's storage: what the channel
// holds buffered through its buffers, the rest from a plain file straight
// out of the file cache, or from any other device without the channel's
// buffers, through a bounce buffer placed in the middle of a page, for the
// same reason as in CopyFromFile. The storage is not zeroed first, so a
// header claiming more than the input holds costs no more than the bytes
// that are there. False when memory cannot be had; the chunked read then
// runs, as if this were not there.
bool ReadDataBlock(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int64_t bytes,
                   int *result)
{
    const int kBounce = 1 << 18;
    char *data = Tcl_AttemptAlloc(static_cast<unsigned>(bytes));
    char *bounceBlock = data == nullptr ? nullptr : Tcl_AttemptAlloc(kBounce + 8192);
    if (bounceBlock == nullptr) {
        if (data != nullptr) {
            Tcl_Free(data);
        }
        return false;
    }
    AdviseHugePages(data, static_cast<size_t>(bytes));
    char *bounce = reinterpret_cast<char *>(
        ((reinterpret_cast<uintptr_t>(bounceBlock) + 4095) & ~uintptr_t(4095)) + 2048);
    int64_t got = 0;
    int buffered = Tcl_InputBuffered(channel);
    if (buffered > 0) {
        int n = Tcl_Read(channel, data, buffered < bytes ? buffered : static_cast<int>(bytes));
        got = n > 0 ? n : 0;
    }
    int code = TCL_OK;
    if (got < bytes) {
        got += CopyFromFile(interp, channel, data + got, bytes - got, &code);
    }
    if (code == TCL_OK) {
        code = CheckInterrupt(interp);
    }
    while (got < bytes && code == TCL_OK) {
        int want = static_cast<int>(bytes - got < kBounce ? bytes - got : kBounce);
        buffered = Tcl_InputBuffered(channel);
        int n;
        if (buffered > 0) {
            n = Tcl_Read(channel, data + got, buffered < want ? buffered : want);
        } else {
            n = Tcl_ReadRaw(channel, bounce, want);
            if (n > 0) {
                memcpy(data + got, bounce, static_cast<size_t>(n));
            }
        }
        if (n <= 0) {
            break;
        }
        got += n;
        code = CheckInterrupt(interp);
    }
    Tcl_Free(bounceBlock);
    if (got != bytes || code != TCL_OK) {
        Tcl_Free(data);
        *result = code != TCL_OK ? code : RaiseError(interp, ErrCode("IO"),
                             "Error reading tensor data from binary tensor file");
        return true;
    }
    tensor->data = data;
    *result = TCL_OK;
    return true;
}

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
    int result;
    if (bytes >= (int64_t(1) << 20) && IsBlocking(channel) && IsAlone(channel) &&
        ReadDataBlock(interp, tensor, channel, bytes, &result)) {
        return result;
    }
    // The elements arrive before storage is made for them, so a short file
    // fails on what it holds.
    ChunkedBytes block;
    LargeBuffer buffer(channel, bytes);
    int64_t got = block.Fill(interp, channel, bytes);
    if (got < 0) {
        return TCL_ERROR;
    }
    if (got != bytes) {
        return RaiseError(interp, ErrCode("IO"),
                          "Error reading tensor data from binary tensor file");
    }
    if (Tensor_AllocData(interp, tensor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tensor->data != nullptr) {
        block.CopyTo(tensor->data, bytes);
    }
    return TCL_OK;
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
    Tensor rec;
    memset(&rec, 0, sizeof rec);
    int result;
    if (bytes >= (int64_t(1) << 20) && IsBlocking(channel) && IsAlone(channel) &&
        ReadDataBlock(interp, &rec, channel, bytes, &result)) {
        if (result != TCL_OK) {
            return RaiseError(interp, ErrCode("IO"), shortMessage);
        }
        *block = rec.data;
        return TCL_OK;
    }
    ChunkedBytes chunks;
    LargeBuffer buffer(channel, bytes);
    int64_t got = chunks.Fill(interp, channel, bytes);
    if (got < 0) {
        return TCL_ERROR;
    }
    if (got != bytes) {
        return RaiseError(interp, ErrCode("IO"), shortMessage);
    }
    char *data = Tcl_AttemptAlloc(static_cast<unsigned>(bytes));
    if (data == nullptr) {
        return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
    }
    chunks.CopyTo(data, bytes);
    *block = data;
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
                           Tcl_Channel channel, int binary)
{
    return binary ? WriteBinary(interp, tensor, channel)
                  : WriteAscii(interp, tensor, channel);
}

/*
 * TensorWriteSection --
 *
 *	Writes the cross-section lo..hi as a tensor of its own with the
 *	tensor's type and order: an index fixed to one value keeps extent 1.
 */
extern "C" int TensorWriteSection(Tcl_Interp *interp, Tensor *tensor,
                                  const int lo[], const int hi[],
                                  Tcl_Channel channel, int binary)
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
extern "C" int TensorRead(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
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
                                 const int lo[], const int hi[], Tcl_Channel channel)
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
