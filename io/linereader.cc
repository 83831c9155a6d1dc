// linereader.cc --
//
//	The line reader of the ASCII tensor form; see linereader.h.

#include "linereader.h"

#include <algorithm>

namespace {

// Encodings in which every byte below 0x80 is that ASCII character on its
// own and never part of a longer sequence: a line of such bytes is its own
// text, and "\r" and "\n" always end lines. Channels in any other encoding
// are read with Tcl_GetsObj.
bool AsciiCompatible(const char *name)
{
    static const char *const kNames[] = {
        "utf-8", "ascii", "identity", "binary", "cp437", "cp850",
        "cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255",
        "cp1256", "cp1257", "cp1258"};
    for (const char *n : kNames) {
        if (strcmp(name, n) == 0) {
            return true;
        }
    }
    return strncmp(name, "iso8859-", 8) == 0;
}

} // namespace

LineReader::LineReader(Tcl_Channel channel) : chan_(channel)
{
    line_ = Tcl_NewObj();
    Tcl_IncrRefCount(line_);
    Tcl_DStringInit(&decoded_);
}

LineReader::~LineReader()
{
    // The bytes read beyond the last line taken go back raw while the
    // channel is still binary, so they read as before in its own options.
    if (state_ == kFast && end_ > pos_) {
        Tcl_Ungets(chan_, pos_, static_cast<int>(end_ - pos_), 0);
    }
    mode_.reset();
    if (buf_ != nullptr) {
        Tcl_Free(buf_);
    }
    if (encoding_ != nullptr) {
        Tcl_FreeEncoding(encoding_);
    }
    Tcl_DecrRefCount(line_);
    Tcl_DStringFree(&decoded_);
}

void LineReader::Begin()
{
    // A non-blocking channel may stop inside a line, which Tcl_Gets reports
    // its own way; an end-of-file character and "cr" are left to it too.
    std::string blocking, eofChar, translation, encoding;
    if (!InputOption(chan_, "-blocking", &blocking) || blocking != "1" ||
        !InputOption(chan_, "-eofchar", &eofChar) || !eofChar.empty() ||
        !InputOption(chan_, "-translation", &translation) ||
        !InputOption(chan_, "-encoding", &encoding) || !AsciiCompatible(encoding.c_str())) {
        return;
    }
    if (translation == "lf" || translation == "binary") {
        eol_ = kLf;
    } else if (translation == "crlf") {
        eol_ = kCrlf;
    } else if (translation == "auto") {
        eol_ = kAuto;
    } else {
        return;
    }
#if TCL_MAJOR_VERSION >= 9
    // Under Tcl 9's strict profile (its default) Tcl_Gets refuses a line
    // that is not valid in the encoding, with the channel where it stopped;
    // only Tcl_Gets itself gives that, so such a channel is read through it.
    // An encoding where every byte is a character has nothing to refuse.
    std::string profile;
    if (!InputOption(chan_, "-profile", &profile) ||
        (profile == "strict" && encoding != "iso8859-1" && translation != "binary")) {
        return;
    }
    profile_ = profile == "replace" ? TCL_ENCODING_PROFILE_REPLACE : TCL_ENCODING_PROFILE_TCL8;
#endif
    // Tcl_Gets reads a binary channel as iso8859-1.
    encoding_ = Tcl_GetEncoding(nullptr, encoding == "binary" ? "iso8859-1" : encoding.c_str());
    buf_ = static_cast<char *>(Tcl_AttemptAlloc(kBuffer + 1));
    if (encoding_ == nullptr || buf_ == nullptr) {
        return;
    }
    pos_ = end_ = buf_;
    EnterFast();
}

void LineReader::Widen(int bytes)
{
    if (buf_ == nullptr || bytes <= bufSize_) {
        return;
    }
    char *wider = static_cast<char *>(Tcl_AttemptRealloc(buf_, static_cast<unsigned>(bytes) + 1));
    if (wider == nullptr) {
        return;
    }
    pos_ = wider + (pos_ - buf_);
    end_ = wider + (end_ - buf_);
    if (cur_ != nullptr && curRaw_) {
        cur_ = wider + (cur_ - buf_);
    }
    buf_ = wider;
    bufSize_ = bytes;
}

bool LineReader::EnterFast()
{
    mode_.emplace(chan_);
    if (mode_->Enter(nullptr) != TCL_OK) {
        mode_.reset();
        state_ = kGets;
        return false;
    }
    state_ = kFast;
    return true;
}

// A whole line in the buffer, split as the channel's input translation
// splits it; atEof says no byte follows the buffer.
bool LineReader::FindLine(bool atEof, const char **text, int *length)
{
    char *nl = static_cast<char *>(memchr(pos_, '\n', end_ - pos_));
    if (eol_ == kAuto) {
        char *cr = static_cast<char *>(memchr(pos_, '\r', (nl ? nl : end_) - pos_));
        if (cr != nullptr) {
            // Whether a "\n" follows is known only once the next byte is.
            if (cr + 1 < end_) {
                *length = Take(pos_, cr, cr + 1 + (cr[1] == '\n'), text);
                return true;
            }
            if (atEof) {
                *length = Take(pos_, cr, cr + 1, text);
                return true;
            }
            return false;
        }
    }
    if (eol_ == kCrlf) {
        // Only "\r\n" ends a line, and Tcl_Gets steps over the character
        // after a "\r" that is not "\n": in "\r\r\n" nothing ends.
        for (char *p = pos_; p < end_; p++) {
            if (*p == '\r') {
                if (++p == end_) {
                    break;
                }
                if (*p == '\n') {
                    *length = Take(pos_, p - 1, p + 1, text);
                    return true;
                }
            }
        }
        return false;
    }
    if (nl == nullptr) {
        return false;
    }
    *length = Take(pos_, nl, nl + 1, text);
    return true;
}

int LineReader::NextSlow(const char **text, bool mayBeLast)
{
    if (state_ == kAfterGets) {
        // Tcl_Gets ending a line at a "\r" with nothing after it leaves the
        // channel to drop a "\n" that comes next; leaving its mode would
        // forget that, so Tcl_Gets goes on until it has read further.
        if ((eol_ == kAuto && Tcl_InputBuffered(chan_) == 0) || !EnterFast()) {
            return Gets(text);
        }
    }
    if (state_ == kGets) {
        return Gets(text);
    }
    int length;
    for (;;) {
        if (FindLine(false, text, &length)) {
            return length;
        }
        if (pos_ > buf_) {
            memmove(buf_, pos_, static_cast<size_t>(end_ - pos_));
            end_ -= pos_ - buf_;
            pos_ = buf_;
        }
        int space = bufSize_ - static_cast<int>(end_ - buf_);
        int buffered = Tcl_InputBuffered(chan_);
        // What the channel holds buffered is taken without a device read,
        // all but its last byte: the channel's last buffer then stays as
        // it was, and a line that may be the tensor's last is finished by
        // Tcl_Gets from there, so that what it reads from the device, its
        // end of file and its look past a final "\r" (which depends on
        // whether that buffer was filled) stay as they were. Any other line
        // needs more bytes whatever follows, and one is waited for.
        if (space == 0 || (buffered <= 1 && mayBeLast)) {
            return HandOver(text);
        }
        int n = Tcl_Read(chan_, end_, buffered > 1 ? std::min(buffered - 1, space) : 1);
        if (n < 0) {
            // A read error: Tcl_Gets gives no line and leaves the part read.
            curLen_ = -1;
            curRaw_ = false;
            *text = "";
            return -1;
        }
        if (n == 0) {
            // End of input: the rest is the last line, without its end.
            if (FindLine(true, text, &length)) {
                return length;
            }
            if (pos_ == end_) {
                curLen_ = -1;
                curRaw_ = false;
                *text = "";
                return -1;
            }
            return Take(pos_, end_, end_, text);
        }
        end_ += n;
    }
}

int LineReader::Gets(const char **text)
{
    Tcl_SetObjLength(line_, 0);
    curLen_ = Tcl_GetsObj(chan_, line_);
    curRaw_ = false;
    *text = Tcl_GetString(line_);
    return curLen_;
}

int LineReader::HandOver(const char **text)
{
    if (end_ > pos_) {
        Tcl_Ungets(chan_, pos_, static_cast<int>(end_ - pos_), 0);
    }
    pos_ = end_ = buf_;
    mode_.reset();
    state_ = kAfterGets;
    return Gets(text);
}

int LineReader::Text(const char **text)
{
    if (!curRaw_) {
        *text = curLen_ < 0 ? "" : Tcl_GetString(line_);
        return curLen_;
    }
    bool ascii = true;
    for (int i = 0; i < curLen_; i++) {
        unsigned char c = static_cast<unsigned char>(cur_[i]);
        ascii = ascii && c != 0 && c < 0x80;
    }
    if (ascii) {
        cur_[curLen_] = '\0';   // its end of line, already taken
        *text = cur_;
        return curLen_;
    }
    // As Tcl_Gets decodes it in the channel's encoding.
    Tcl_DStringFree(&decoded_);
#if TCL_MAJOR_VERSION >= 9
    Tcl_ExternalToUtfDStringEx(nullptr, encoding_, cur_, curLen_, profile_, &decoded_, nullptr);
#else
    Tcl_ExternalToUtfDString(encoding_, cur_, curLen_, &decoded_);
#endif
    *text = Tcl_DStringValue(&decoded_);
    return Tcl_NumUtfChars(*text, Tcl_DStringLength(&decoded_));
}
