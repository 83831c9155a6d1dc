// ioInt.h --
//
//	Internal interface of the file readers: the byte reader shared by the
//	tensor file and anymap readers, the guard that switches a channel to
//	raw bytes, and the chunked reader of raw blocks. Nothing here is
//	exported.

#ifndef TENSOR_IO_INT_H
#define TENSOR_IO_INT_H

#include "../core/tensorInt.h"

#include <cstdint>

// Numbers read (a line of a tensor file, a sample of an image) between two
// polls of `interp cancel` and the limits: well under a millisecond.
constexpr int64_t kReadPollLines = int64_t(1) << 14;

// One byte of the channel, 0 to 255, or -1 at the end of input or on a
// read error.
int ChanGetc(Tcl_Channel channel) TENSOR_HIDDEN;

// The readers of formats.cc, each called with the first byte consumed: the
// tensor file after its "T", a portable anymap after its "P", a NumPy .npy
// stream after its "\x93".
int ReadTensorForms(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int ReadAnymap(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int ReadNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

// The writers of formats.cc: a whole tensor at the channel's position.
// CheckCsv refuses what csv cannot hold (orders other than 1 and 2).
int WriteNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;
int CheckCsv(Tcl_Interp *interp, int type, int order, const int dims[]) TENSOR_HIDDEN;
int WriteCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel) TENSOR_HIDDEN;

// Reads a raw block of bytes (a channel in binary mode) into new storage
// from Tcl_AttemptAlloc, NULL for 0 bytes, by the fastest way the channel
// allows, as the binary reader reads its elements: storage made whole for
// a file known to hold the block, growing storage otherwise, so a header
// claiming more than the input holds costs at most twice what is there. A
// short input gives shortMessage (class IO).
int ReadElementBlock(Tcl_Interp *interp, Tcl_Channel channel, int64_t bytes, void **block,
                     const char *shortMessage) TENSOR_HIDDEN;

// Writes len bytes (a channel in binary mode), large blocks past the
// channel's buffers; true when all were written.
bool WriteElementBlock(Tcl_Channel channel, const void *p, int64_t len) TENSOR_HIDDEN;

// The UTF-8 text of one byte read from a file, taken as a Latin-1
// character, for messages that quote it.
std::string ByteText(int c) TENSOR_HIDDEN;

// The input half of a channel option (a readable and writable channel
// reports both halves as a list); false when it cannot be read.
bool InputOption(Tcl_Channel channel, const char *option, std::string *value) TENSOR_HIDDEN;

// The output half of a channel option, likewise.
bool OutputOption(Tcl_Channel channel, const char *option, std::string *value) TENSOR_HIDDEN;

// Bytes the record's storage would take, or -1 when Tensor_AllocData would
// refuse its shape (a negative extent, or more than 2147483647 bytes).
int64_t StorageBytes(const Tensor *tensor) TENSOR_HIDDEN;

// Switches a channel to raw bytes for the guard's lifetime. Setting
// "-translation binary" also sets "-encoding binary" and clears "-eofchar",
// so all three are saved and the destructor puts back each one that
// changed: the channel is left exactly as it was found.
class BinaryMode {
public:
    explicit BinaryMode(Tcl_Channel channel);
    ~BinaryMode();
    BinaryMode(const BinaryMode &) = delete;
    BinaryMode &operator=(const BinaryMode &) = delete;
    // Saves the options and sets "-translation binary"; on failure Tcl's
    // message is in the result and nothing was changed.
    int Enter(Tcl_Interp *interp);
private:
    static const int kOptions = 3;
    Tcl_Channel chan_;
    bool entered_;
    Tcl_DString saved_[kOptions];
};

// A raw block read from a channel, or elements parsed from text, kept in
// chunks before any storage is made for them, so that a header claiming far
// more data than the input holds fails after reading what is there instead
// of first allocating (and zeroing) the claimed size.
class ChunkedBytes {
public:
    ChunkedBytes() = default;
    ~ChunkedBytes();
    ChunkedBytes(const ChunkedBytes &) = delete;
    ChunkedBytes &operator=(const ChunkedBytes &) = delete;
    // Reads up to n bytes; returns the count read (less than n at the end
    // of input), or -1 with a message when a chunk could not be allocated.
    int64_t Fill(Tcl_Interp *interp, Tcl_Channel channel, int64_t n);
    // Appends the n bytes of one element parsed from text, of a block of
    // total bytes in all; chunks are made as the elements arrive. False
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
    unsigned char *chunks_[kMaxChunks] = {};
    int nChunks_ = 0;
    int64_t size_ = 0;                  // bytes appended
};

#endif // TENSOR_IO_INT_H
