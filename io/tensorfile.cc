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
#include "linepieces.h"
#include "numparse.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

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
            return GetValueFromString(interp, word, value);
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
        return WriteRaw(chan_, p, len);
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
        TclBlock<char> room;
        if (!room.Alloc(kPiece * kPieces * kLineRoom)) {
            return NoMemory(interp);
        }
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
    if (!WriteElementBlock(channel, tensor->data, bytes)) {
        return RaiseError(interp, ErrCode("IO"), "Error writing tensor data to binary tensor file");
    }
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Reading.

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

// Parses up to count lines from p, each ended by a "\n" before q, into
// out, stopping before the first line BulkLine refuses or one that does
// not end by q; *parsed is the count taken, the result where the next
// line starts.
template <typename T>
const char *ParseLines(const char *p, const char *q, int64_t count, bool crlf, bool autoEol,
                       T *out, int64_t *parsed)
{
    int64_t j = 0;
    for (; j < count; j++) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', q - p));
        if (nl == nullptr || !BulkLine(p, nl, crlf, autoEol, out + j)) {
            break;
        }
        p = nl + 1;
    }
    *parsed = j;
    return p;
}

const int64_t kFirstSpan = 1 << 10;

// ReadLineRun for a short span: line by line on this thread, stopping at
// the first line refused without looking further.
template <typename T>
int64_t ReadShortRun(Tcl_Interp *interp, LineReader *lines, GrowingBlock *storage,
                     int64_t at, int64_t maxLines, const char *first, const char *last,
                     int64_t *span, bool *failed)
{
    const bool crlf = lines->CrlfLines();
    const bool autoEol = lines->AutoLines();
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

// Keeps the pieces that hold the first maxLines lines (count[k] lines in
// piece k), the last of them cut after the last line wanted: later lines
// are not the tensor's. Returns the lines kept.
int64_t KeepLines(LinePieces *pieces, int64_t *count, int64_t maxLines)
{
    const int64_t nPieces = pieces->count();
    int64_t total = 0, used = 0;
    while (used < nPieces && total + count[used] <= maxLines) {
        total += count[used++];
    }
    if (used < nPieces && total < maxLines) {
        const char *p = pieces->first(used);
        for (int64_t j = 0; j < maxLines - total; j++) {
            p = static_cast<const char *>(memchr(p, '\n', pieces->last(used) - p)) + 1;
        }
        count[used] = maxLines - total;
        pieces->Keep(used + 1, p);
        return maxLines;
    }
    pieces->Keep(used, pieces->first(used));
    return total;
}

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
int64_t ReadLineRun(Tcl_Interp *interp, LineReader *lines, GrowingBlock *storage,
                    int64_t at, int64_t maxLines, int64_t *span, bool *failed)
{
    const char *first, *last;
    *failed = false;
    if (maxLines <= 0 || !lines->Lines(&first, &last)) {
        return 0;
    }
    if (*span <= LinePieces::kPieceBytes) {
        return ReadShortRun<T>(interp, lines, storage, at, maxLines, first, last, span, failed);
    }
    if (last - first > *span) {
        const char *nl = static_cast<const char *>(memrchr(first, '\n', *span));
        last = nl != nullptr
                   ? nl + 1
                   : static_cast<const char *>(memchr(first + *span, '\n', last - first - *span)) + 1;
    }
    LinePieces pieces(first, last);
    std::vector<int64_t> count(static_cast<size_t>(pieces.count()));
    pieces.CountLines(4, count.data());
    const int64_t total = KeepLines(&pieces, count.data(), maxLines);
    if (!storage->Reserve(interp, (at + total) * int64_t(sizeof(T)))) {
        *failed = true;
        return 0;
    }
    const int64_t used = pieces.count();
    std::vector<int64_t> base(static_cast<size_t>(used)), parsed(static_cast<size_t>(used));
    std::vector<const char *> stop(static_cast<size_t>(used));
    for (int64_t k = 0, sum = 0; k < used; sum += count[k], k++) {
        base[k] = sum;
    }
    T *elem = reinterpret_cast<T *>(storage->data()) + at;
    const bool crlf = lines->CrlfLines(), autoEol = lines->AutoLines();
    pieces.ForEach(1, [&](int64_t k) {
        stop[k] = ParseLines(pieces.first(k), pieces.last(k), count[k], crlf, autoEol,
                             elem + base[k], &parsed[k]);
    });
    int64_t taken = 0;
    const char *next = first;
    for (int64_t k = 0; k < used; k++) {
        taken += parsed[k];
        next = stop[k];
        if (parsed[k] != count[k]) {
            break;
        }
    }
    lines->Skip(next);
    *span = taken == total ? (*span < (int64_t(1) << 30) ? 2 * *span : *span) : kFirstSpan;
    return taken;
}

// The fewest lines a run from the file must take for another to follow.
const int64_t kFileRunLines = int64_t(1) << 15;

// The pieces a window of the file is cut into, the bytes read past a
// piece's end to finish its last line, the largest window, and the least
// input worth a run from the file.
const int64_t kFilePiece = int64_t(1) << 18, kFileExtra = int64_t(1) << 12;
const int64_t kFileWindow = int64_t(64) << 20, kFileLeast = int64_t(1) << 20;

// Where a run from the file starts: the reader's next line, at Tcl_Tell
// less what it holds, which must be the file's bytes there. False when the
// file cannot be read that way.
bool FileRunStart(Tcl_Channel channel, LineReader *lines, int *fd, int64_t *start,
                  int64_t *size)
{
    if (!lines->Raw() || ParallelThreads() < 2 || KnownInput(channel) < kFileLeast) {
        return false;
    }
    const char *held;
    const int64_t holds = lines->Held(&held);
    *fd = ChannelFd(channel);
    Tcl_WideInt tell = Tcl_Tell(channel);
    struct stat st;
    if (*fd < 0 || tell < 0 || fstat(*fd, &st) != 0) {
        return false;
    }
    *size = static_cast<int64_t>(st.st_size);
    *start = static_cast<int64_t>(tell) - holds;
    char check[kFileExtra];
    int64_t checked = std::min(holds, kFileExtra);
    return *start >= 0 && ReadAt(*fd, check, checked, *start) == checked &&
           memcmp(check, held, static_cast<size_t>(checked)) == 0;
}

// The end of a window from s that holds about room bytes: just after its
// last "\n"; -1 when there is none.
int64_t WindowEnd(int fd, int64_t s, int64_t size, int64_t room)
{
    int64_t target = std::min(size, s + room), from = std::max(s, target - kFileExtra);
    char tail[kFileExtra];
    int64_t got = ReadAt(fd, tail, target - from, from);
    const char *nl = got > 0 ? static_cast<const char *>(memrchr(tail, '\n', got)) : nullptr;
    return nl == nullptr ? -1 : from + (nl - tail) + 1;
}

// Counts the lines starting in each piece of the window [s, e), on the
// workers: lines start at s and after each "\n" before e - 1. A piece that
// cannot be read counts -1.
void CountFileLines(int fd, int64_t s, int64_t e, int64_t nPieces, int64_t *count)
{
    ParallelFor(nPieces, 1, [&](int64_t b, int64_t end) {
        TclBlock<char> buf;
        const bool room = buf.Alloc(kFilePiece);
        for (int64_t k = b; k < end; k++) {
            int64_t lo = k == 0 ? s : s + k * kFilePiece - 1;
            int64_t hi = std::min(s + (k + 1) * kFilePiece - 1, e - 1);
            int64_t len = hi - lo, c = k == 0 ? 1 : 0;
            if (!room || (len > 0 && ReadAt(fd, buf.get(), len, lo) != len)) {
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
}

// Parses the count[k] lines starting in each piece k of the window [s, e)
// into elem + base[k], on the workers, with the same ParseLines as
// ReadLineRun; parsed[k] is the count taken and stop[k] the file offset
// after them, -1 for a piece that could not be read. The file may have
// changed since the count: then the run ends where its lines no longer
// are as counted.
template <typename T>
void ParseFilePieces(int fd, int64_t s, int64_t e, int64_t used, const int64_t *count,
                     const int64_t *base, bool crlf, bool autoEol, T *elem, int64_t *parsed,
                     int64_t *stop)
{
    ParallelFor(used, 1, [&](int64_t b, int64_t end) {
        TclBlock<char> buf;
        const bool room = buf.Alloc(kFilePiece + kFileExtra + 1);
        for (int64_t k = b; k < end; k++) {
            int64_t lo = k == 0 ? s : s + k * kFilePiece - 1;
            int64_t hi = std::min(e, s + (k + 1) * kFilePiece + kFileExtra);
            parsed[k] = 0;
            stop[k] = -1;
            if (count[k] == 0 || !room || ReadAt(fd, buf.get(), hi - lo, lo) != hi - lo) {
                continue;
            }
            const char *p = buf.get(), *q = p + (hi - lo);
            if (k > 0) {
                p = static_cast<const char *>(memchr(p, '\n', q - p));
                if (p == nullptr) {
                    continue;
                }
                p++;
            }
            p = ParseLines(p, q, count[k], crlf, autoEol, elem + base[k], &parsed[k]);
            stop[k] = lo + (p - buf.get());
        }
    });
}

// One window of a run from the file, from offset *next, at most maxLines
// lines into elem (room for them reserved through the storage, at through
// the last taken): the count taken, *next moved past them and *stopped
// set when the run ends within the window; -1 with a message when memory
// runs out.
template <typename T>
int64_t ReadFileWindow(Tcl_Interp *interp, int fd, int64_t size, bool crlf, bool autoEol,
                       GrowingBlock *storage, int64_t at, int64_t maxLines, int64_t *next,
                       bool *stopped)
{
    // The window [s, e) ends after its last "\n", and holds little beyond
    // the lines wanted when they are short.
    const int64_t s = *next;
    const int64_t e = WindowEnd(fd, s, size, std::min(kFileWindow, std::max(kFileLeast,
                                                                            maxLines * 32)));
    if (e < 0) {
        *stopped = true;
        return 0;
    }
    const int64_t nPieces = (e - s + kFilePiece - 1) / kFilePiece;
    std::vector<int64_t> count(nPieces), parsed(nPieces), stop(nPieces), base(nPieces);
    CountFileLines(fd, s, e, nPieces, count.data());
    // The window's lines through maxLines, piece by piece.
    int64_t total = 0, used = 0;
    for (; used < nPieces && total < maxLines && count[used] >= 0; used++) {
        base[used] = total;
        count[used] = std::min(count[used], maxLines - total);
        total += count[used];
    }
    if (total == 0 || !storage->Reserve(interp, (at + total) * int64_t(sizeof(T)))) {
        *stopped = true;
        return total == 0 ? 0 : -1;
    }
    ParseFilePieces(fd, s, e, used, count.data(), base.data(), crlf, autoEol,
                    reinterpret_cast<T *>(storage->data()) + at, parsed.data(), stop.data());
    // A piece that could not be read has no stop: the run ends after the
    // piece before it.
    int64_t taken = 0;
    for (int64_t k = 0; k < used && !*stopped; k++) {
        taken += parsed[k];
        *next = stop[k] >= 0 ? stop[k] : *next;
        *stopped = parsed[k] != count[k];
    }
    *stopped = *stopped || used < nPieces;
    return taken;
}

// The element lines of a regular file read alone, taken straight from the
// file by the workers instead of through the channel: the reader's next
// line starts at Tcl_Tell less what it holds. The lines are split in
// windows ending after a "\n", each cut into pieces of 256 KiB; a pass
// counts the lines starting in each piece, so that each knows where its
// elements go, and a second parses them, each piece on its own, with the
// same ParseLines as ReadLineRun: the numbers are those of the channel's
// own split whatever the threads. Two dispatches per window, none of them
// waiting on a refill of the channel. At most maxLines lines are taken,
// up to the first the fast readers refuse; then the channel is moved to
// the start of the next line, the reader forgetting what it held.
// Returns the count taken; *failed with a message on an error or an
// interruption.
template <typename T>
int64_t ReadFileRun(Tcl_Interp *interp, Tcl_Channel channel, LineReader *lines,
                    GrowingBlock *storage, int64_t at, int64_t maxLines, bool *failed)
{
    *failed = false;
    int fd;
    int64_t start, size;
    if (!FileRunStart(channel, lines, &fd, &start, &size)) {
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
        int64_t n = ReadFileWindow<T>(interp, fd, size, crlf, autoEol, storage, at + taken,
                                      maxLines - taken, &next, &stopped);
        if (n < 0) {
            *failed = true;
            break;
        }
        taken += n;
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
                      GrowingBlock *storage, int64_t bytes)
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
    // parse. Lines left to Tcl_Gets keep the channel's buffer: with an
    // end-of-file character Tcl scans the whole buffer for it on every
    // line, so a large one makes the read quadratic.
    LargeBuffer buffer(channel, lines.Raw() ? bytes : 0);
    if (bytes >= (int64_t(1) << 20)) {
        lines.Widen(1 << 22);
    }
    // The storage grows as the elements arrive, from a megabyte up to the
    // tensor's size: a header claiming far more elements than the input
    // holds costs at most twice the storage of those that are there.
    GrowingBlock storage(int64_t(1) << 20, bytes);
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
    if (bytes <= 0) {
        // A shape it refuses gets its message; no elements, no storage.
        return Tensor_AllocData(interp, tensor);
    }
    return ReadElementBlock(interp, channel, bytes, &tensor->data,
                            "Error reading tensor data from binary tensor file");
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
static int ReadAnyForm(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int type)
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
    if (type >= 0 && format->readAs != nullptr) {
        return format->readAs(interp, tensor, channel, type);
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
    return CatchAtFrame(interp, nullptr, [&] { return ReadAnyForm(interp, tensor, channel, -1); });
}

int TensorReadAs(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int type) noexcept
{
    return CatchAtFrame(interp, nullptr,
                        [&] { return ReadAnyForm(interp, tensor, channel, type); });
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
