// linereader.h --
//
//	The lines of the ASCII tensor form, each exactly as Tcl_Gets gives it,
//	taken a buffer at a time where the channel allows: the channel goes to
//	binary mode, the bytes it holds are read out and split by its own input
//	translation, and what was read beyond the last line taken goes back to
//	the channel (Tcl keeps input as raw bytes) before its options do. The
//	last byte of the channel's buffer is left there, and a line that may end
//	the tensor and needs more than the buffer holds is read by Tcl_Gets, so
//	that device reads, the end of file and the look past a final "\r" are
//	Tcl's own. A channel where the split could differ from Tcl_Gets
//	(non-blocking, an input end-of-file character, "cr" translation, an
//	encoding whose ASCII bytes are not always ASCII characters) is read
//	with Tcl_GetsObj line by line. Nothing here is exported.

#ifndef TENSOR_LINEREADER_H
#define TENSOR_LINEREADER_H

#include "channel.h"

#include <cstring>
#include <optional>

class LineReader {
public:
    explicit LineReader(Tcl_Channel channel);
    // Puts back what was read beyond the lines taken, then the options.
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // Chooses the way of reading; never fails (the slow way always works).
    void Begin();

    // The next line: returns its length as Tcl_Gets would, -1 when there is
    // none (end of input or a read error). *text holds the line's bytes,
    // not NUL-terminated; they are exactly Tcl_Gets' text whenever they are
    // all ASCII characters, which a plain decimal number is. mayBeLast says
    // the tensor may end with this line: then no byte is read from the
    // device beyond what Tcl_Gets would read for it.
    int Next(const char **text, bool mayBeLast)
    {
        if (state_ == kFast) {
            char *nl = static_cast<char *>(memchr(pos_, '\n', end_ - pos_));
            if (eol_ == kLf && nl != nullptr) {
                return Take(pos_, nl, nl + 1, text);
            }
            if (eol_ == kCrlf && nl != nullptr && nl > pos_ && nl[-1] == '\r' &&
                memchr(pos_, '\r', nl - 1 - pos_) == nullptr) {
                return Take(pos_, nl - 1, nl + 1, text);
            }
            if (eol_ == kAuto && nl != nullptr) {
                // A "\r" before the "\n" ends the line, with the "\n" too
                // when it follows at once; the byte after it is known.
                char *cr = static_cast<char *>(memchr(pos_, '\r', nl - pos_));
                if (cr == nullptr) {
                    return Take(pos_, nl, nl + 1, text);
                }
                return Take(pos_, cr, cr + 1 + (cr[1] == '\n'), text);
            }
        }
        return NextSlow(text, mayBeLast);
    }

    // Tcl_Gets' text of the line Next gave, NUL-terminated; returns the
    // same length.
    int Text(const char **text);

    // The whole lines the buffer holds from the next one on, while the
    // channel is read a buffer at a time: [*first, *last) ends with a
    // "\n". Every line in it that holds neither "\r" nor a byte beyond
    // ASCII is split there as Next would split it, except that with
    // CrlfLines() a line is Next's only when it ends in "\r\n" (its text
    // then ends before the "\r"); with AutoLines() a line may also end in
    // "\r\n", its text ending before the "\r". False when there is no
    // such line.
    bool Lines(const char **first, const char **last) const
    {
        if (state_ != kFast || end_ == pos_) {
            return false;
        }
        const char *nl = static_cast<const char *>(memrchr(pos_, '\n', end_ - pos_));
        if (nl == nullptr) {
            return false;
        }
        *first = pos_;
        *last = nl + 1;
        return true;
    }
    bool CrlfLines() const { return eol_ == kCrlf; }
    bool AutoLines() const { return eol_ == kAuto; }

    // Takes the lines before next, the start of a line in the span Lines
    // gave, as if Next had given each of them.
    void Skip(const char *next)
    {
        pos_ = const_cast<char *>(next);
        curLen_ = -1;
        curRaw_ = false;
    }

    // True while the reader splits lines itself, the channel in binary
    // mode; then Held() bytes read from it wait at Held(&p).
    bool Raw() const { return state_ == kFast; }
    int64_t Held(const char **p = nullptr) const
    {
        if (p != nullptr) {
            *p = pos_;
        }
        return end_ - pos_;
    }
    // Forgets the bytes held, once the channel has been moved past the
    // lines they begin.
    void Drop()
    {
        pos_ = end_ = buf_;
        curLen_ = -1;
        curRaw_ = false;
    }

    // Lets the buffer grow to bytes, for a long run of lines, so that each
    // refill brings more of them; a failure to grow leaves it as it is.
    void Widen(int bytes);

private:
    enum State { kGets, kFast, kAfterGets };
    enum Eol { kLf, kCrlf, kAuto };

    int Take(char *first, char *last, char *next, const char **text)
    {
        cur_ = first;
        curLen_ = static_cast<int>(last - first);
        curRaw_ = true;
        pos_ = next;
        *text = first;
        return curLen_;
    }
    int NextSlow(const char **text, bool mayBeLast);
    bool FindLine(bool atEof, const char **text, int *length);
    int Gets(const char **text);
    int HandOver(const char **text);
    bool EnterFast();

    static const int kBuffer = 1 << 16;
    int bufSize_ = kBuffer;
    Tcl_Channel chan_;
    State state_ = kGets;
    Eol eol_ = kLf;
    std::optional<BinaryMode> mode_;
    Tcl_Encoding encoding_ = nullptr;   // the channel's, for non-ASCII lines
    int profile_ = 0;                   // and its Tcl 9 profile's flags
    char *buf_ = nullptr;               // bufSize_ bytes and one for a NUL
    char *pos_ = nullptr;               // first byte not taken
    char *end_ = nullptr;               // end of the bytes read
    char *cur_ = nullptr;               // the line Next gave
    int curLen_ = -1;
    bool curRaw_ = false;               // cur_ is raw bytes, not Tcl's text
    Tcl_Obj *line_;                     // the line Tcl_GetsObj gave
    Tcl_DString decoded_;
};

#endif // TENSOR_LINEREADER_H
