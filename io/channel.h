// channel.h --
//
//	The channel helpers every reader and writer of io/ shares: single
//	bytes, the halves of a channel option, the guard that switches a
//	channel to raw bytes, the raw element block read and written by the
//	fastest way the channel allows, and storage that grows as input
//	arrives. Nothing here knows a file format, and nothing is exported.

#ifndef TENSOR_IO_CHANNEL_H
#define TENSOR_IO_CHANNEL_H

#include "../core/tensorInt.h"

#include <cstdint>
#include <string>

// One byte of the channel, 0 to 255, or -1 at the end of input or on a
// read error.
int ChanGetc(Tcl_Channel channel) TENSOR_HIDDEN;

// The input half of a channel option (a readable and writable channel
// reports both halves as a list); false when it cannot be read.
bool InputOption(Tcl_Channel channel, const char *option, std::string *value) TENSOR_HIDDEN;

// The output half of a channel option, likewise.
bool OutputOption(Tcl_Channel channel, const char *option, std::string *value) TENSOR_HIDDEN;

// True when no transform is stacked on the channel or under it: only a
// channel alone may be written or read past its buffers.
bool IsAlone(Tcl_Channel channel) TENSOR_HIDDEN;

// True when the channel blocks: only then does a raw write go out whole.
bool IsBlocking(Tcl_Channel channel) TENSOR_HIDDEN;

// The file descriptor under a channel alone, or -1.
int ChannelFd(Tcl_Channel channel) TENSOR_HIDDEN;

// Bytes the input is known to hold from the channel's position: what the
// channel holds buffered and, for a regular file the channel reads alone,
// the rest of the file; -1 when the device cannot tell.
int64_t KnownInput(Tcl_Channel channel) TENSOR_HIDDEN;

// Reads len bytes of a file at offset with pread; returns the count read,
// fewer at its end or on an error.
int64_t ReadAt(int fd, char *p, int64_t len, int64_t offset) TENSOR_HIDDEN;

// Reserves room for len bytes at a file channel's position before a large
// write; anything else is left as it is.
void ReserveSpace(Tcl_Channel channel, int64_t len) TENSOR_HIDDEN;

// Reads a raw block of bytes (a channel in binary mode) into new storage
// from Tcl_AttemptAlloc, NULL for 0 bytes, by the fastest way the channel
// allows: storage made whole for a file known to hold the block, growing
// storage otherwise, so a header claiming more than the input holds costs
// at most twice what is there. A short input gives shortMessage (class
// IO).
int ReadElementBlock(Tcl_Interp *interp, Tcl_Channel channel, int64_t bytes, void **block,
                     const char *shortMessage) TENSOR_HIDDEN;

// Writes len bytes (a channel in binary mode), large blocks past the
// channel's buffers; true when all were written.
bool WriteElementBlock(Tcl_Channel channel, const void *p, int64_t len) TENSOR_HIDDEN;

// Writes len bytes through the channel; true when all were written.
// Nothing to write counts as written, so an empty block needs no storage.
bool WriteBlock(Tcl_Channel channel, const void *p, int64_t len) TENSOR_HIDDEN;

// Writes len bytes through the channel in parts an int can count; true
// when all were written.
bool WriteAll(Tcl_Channel channel, const void *p, size_t len) TENSOR_HIDDEN;

// Writes len bytes past the channel's buffers, for a blocking channel
// alone whose buffered output has gone out; true when all were written.
bool WriteRaw(Tcl_Channel channel, const char *p, int64_t len) TENSOR_HIDDEN;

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

// Raises the channel's buffer to its largest size while a block of a
// megabyte or more passes, so that it moves in a few large system calls
// instead of many small ones, and puts the old size back afterwards. The
// bytes are the same either way.
class LargeBuffer {
public:
    LargeBuffer(Tcl_Channel channel, int64_t bytes);
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;
private:
    static const int64_t kLarge = int64_t(1) << 20;
    Tcl_Channel chan_;
    bool raised_;
    Tcl_DString saved_;
};

// The MEMORY error of element storage that could not be had.
inline int NoMemory(Tcl_Interp *interp)
{
    return RaiseError(interp, ErrCode("MEMORY"), "couldn't allocate memory for tensor");
}

/*
 * GrowingBlock --
 *
 *	Storage from Tcl's allocator that grows as the input arrives, up to a
 *	limit: the first growth makes room for `first` bytes and each later
 *	one at least doubles, so that a header claiming far more than the
 *	input holds costs at most twice what is there, and no second buffer
 *	of the result's size is ever held. Freed on every path unless
 *	Release hands it on.
 */
class GrowingBlock {
public:
    GrowingBlock(int64_t first, int64_t limit) : first_(first), limit_(limit) {}
    // Room for need bytes at least; false with the MEMORY error when
    // memory cannot be had, the bytes held kept.
    bool Reserve(Tcl_Interp *interp, int64_t need)
    {
        if (need <= cap_) {
            return true;
        }
        int64_t cap = cap_ < first_ ? first_ : 2 * cap_;
        cap = cap < need ? need : cap > limit_ ? limit_ : cap;
        return Resize(cap) || NoMemory(interp) == TCL_OK;
    }
    // Room for exactly cap bytes, as many of those held as fit kept; false
    // (and no message) when memory cannot be had, the bytes held kept.
    bool Resize(int64_t cap);
    char *data() const { return block_.get(); }
    int64_t capacity() const { return cap_; }
    char *Release()
    {
        cap_ = 0;
        return block_.release();
    }
private:
    TclBlock<char> block_;
    int64_t cap_ = 0;
    int64_t first_;
    int64_t limit_;
};

#endif // TENSOR_IO_CHANNEL_H
