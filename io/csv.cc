// csv.cc --
//
//	Tables of numbers as comma-separated text. Reading splits the input a
//	buffer at a time, one line per row (a quoted field may hold delimiters
//	and line ends), and reads each number by numpy.loadtxt's rules, in time
//	linear in its length. Writing gives each element its shortest text
//	that reads back to the same element.

#include "csv.h"
#include "ioInt.h"
#include "linepieces.h"
#include "numparse.h"

#include <charconv>
#include <memory>

#include <fast_float/fast_float.h>

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct Field {
    const char *p;
    int len;
    int line;       // where the field begins
};

// The table's elements, in storage that grows as the rows arrive
// (GrowingBlock: a large block grows in place or is moved by the system's
// page mapping, so the table costs about its own size), released unless
// handed on.
template <typename T> class Growing {
public:
    // Appends n values; false with the MEMORY error when the storage
    // cannot hold them.
    bool Append(Tcl_Interp *interp, const T *v, int64_t n)
    {
        if (n_ + n > kMaxElems) {
            RaiseError(interp, ErrCode("MEMORY"), "tensor too large: its elements would take "
                       "more than 2147483647 bytes");
            return false;
        }
        if (!block_.Reserve(interp, (n_ + n) * int64_t(sizeof(T)))) {
            return false;
        }
        if (n > 0) {
            memcpy(data() + n_, v, static_cast<size_t>(n) * sizeof(T));
        }
        n_ += n;
        return true;
    }
    bool Push(Tcl_Interp *interp, T v)
    {
        if ((n_ + 1) * int64_t(sizeof(T)) <= block_.capacity()) {
            data()[n_++] = v;
            return true;
        }
        return Append(interp, &v, 1);
    }
    int64_t size() const { return n_; }
    // Makes room for n values at once (no more than the limit), so that a
    // table whose size is foreseen grows without copies; a failure leaves
    // the storage as it is.
    void Presize(int64_t n)
    {
        const int64_t bytes = (n > kMaxElems ? kMaxElems : n) * int64_t(sizeof(T));
        if (bytes > block_.capacity()) {
            block_.Resize(bytes);
        }
    }
    // The storage, shrunk to its elements; NULL when there are none.
    void *Release()
    {
        if (n_ == 0) {
            return nullptr;
        }
        block_.Resize(n_ * int64_t(sizeof(T)));
        return block_.Release();
    }
private:
    static constexpr int64_t kMaxElems = INT32_MAX / int64_t(sizeof(T));
    T *data() const { return reinterpret_cast<T *>(block_.data()); }
    GrowingBlock block_{4096 * int64_t(sizeof(T)), kMaxElems * int64_t(sizeof(T))};
    int64_t n_ = 0;
};

// A field's number, by numpy.loadtxt's rules rather than Tcl's (no octal,
// hexadecimal or binary integers; "-0" a negative zero): doubles for the
// floating types (a float rounded from the double), the low bits of a
// 32-bit integer for the others. False when it is not one. The text is
// the field's bytes, NUL included, never handed on as a C string.
template <typename T> inline bool FastValue(const char *p, int len, T *out)
{
    if constexpr (std::is_floating_point_v<T>) {
        double d;
        if (!CsvDouble(p, len, &d)) {
            return false;
        }
        *out = static_cast<T>(d);
    } else {
        uint32_t bits;
        if (!CsvInt(p, len, &bits)) {
            return false;
        }
        *out = static_cast<T>(bits);
    }
    return true;
}

// A field that stands for a missing value under -missing: empty (quoted
// or not) or one of the words NA, N/A, NaN, null in any case, between
// blanks.
bool IsMissingField(const char *p, int len)
{
    while (len > 0 && IsBlank(*p)) {
        p++;
        len--;
    }
    while (len > 0 && IsBlank(p[len - 1])) {
        len--;
    }
    if (len == 0) {
        return true;
    }
    if (len > 4) {
        return false;
    }
    char w[4];
    for (int i = 0; i < len; i++) {
        w[i] = static_cast<char>(p[i] >= 'A' && p[i] <= 'Z' ? p[i] - 'A' + 'a' : p[i]);
    }
    auto is = [&](const char *word) {
        return strlen(word) == static_cast<size_t>(len) && memcmp(w, word, len) == 0;
    };
    return is("na") || is("n/a") || is("nan") || is("null");
}

// Text of the input in the system encoding, as UTF-8.
std::string ExternalText(const char *p, int len)
{
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, p, len, &ds);
    std::string s(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return s;
}

// The text of a field for a message: its bytes in the system encoding,
// cut short when long.
std::string FieldText(const Field &f)
{
    int len = f.len > 60 ? 60 : f.len;
    std::string s = ExternalText(f.p, len);
    return len < f.len ? s + "..." : s;
}

class CsvReader {
public:
    CsvReader(Tcl_Interp *interp, Tcl_Channel channel, Tcl_Obj *fileName,
              const CsvOptions &options)
        : interp_(interp), chan_(channel), file_(fileName), opt_(options),
          blankDelim_(options.delimiter == ' ' || options.delimiter == '\t')
    {
    }

    template <typename T> int Read(Tensor *tensor);

    std::vector<std::string> &header() { return header_; }

private:
    enum Split { kDone, kMore, kError };
    // What a step of Read did: taken a row, or nothing yet (a skipped or
    // blank line, a refill, a run taken in bulk), or met the end of input,
    // or failed with a message.
    enum Step { kRow, kAgain, kEnd, kFailed };

    // A run of whole lines taken in bulk (ReadRun), then the storage sized
    // for the file: kAgain; kRow when no run was taken.
    template <typename T> Step TakeRun(Growing<T> *out, InterruptPoll *poll);
    // The next record read line by line, *scan its bytes known to hold no
    // line end.
    template <typename T> Step TakeRecord(Growing<T> *out, size_t *scan);
    // The record's shape and storage once the input has ended.
    template <typename T> int Finish(Growing<T> *out, Tensor *tensor);

    // Moves what is left to the front and reads more; false at the end of
    // input, on a read error or when the interpreter is interrupted (then
    // with a message, *failed set). A record still incomplete is at least
    // doubled by each read, so one that is split again from its start
    // after every read (a quoted field over many buffers) costs time
    // linear in its length; the poll here lets a limit stop a long one.
    bool Refill(bool *failed)
    {
        *failed = false;
        if (eof_) {
            return false;
        }
        if (CheckInterrupt(interp_) != TCL_OK) {
            *failed = true;
            return false;
        }
        size_t left = end_ - pos_;
        seqUntil_ = seqUntil_ > pos_ ? seqUntil_ - pos_ : 0;
        consumedBefore_ += static_cast<int64_t>(pos_);
        if (pos_ > 0) {
            memmove(buf_.data(), buf_.data() + pos_, left);
            pos_ = 0;
            end_ = left;
        }
        // Small files need no large buffer: the reads grow to kRead.
        const size_t want = std::min(readSize_ > left ? readSize_ : left, size_t(1) << 30);
        readSize_ = readSize_ * 2 > kRead ? kRead : readSize_ * 2;
        if (end_ + want > buf_.size()) {
            buf_.resize(end_ + want);
        }
        // The channel is the command's own, alone and blocking: once its
        // buffers are empty the bytes come straight from the file, without
        // a second copy through them.
        int buffered = Tcl_InputBuffered(chan_);
        int n = buffered > 0
                    ? Tcl_Read(chan_, buf_.data() + end_,
                               buffered < static_cast<int>(want) ? buffered
                                                                  : static_cast<int>(want))
                    : Tcl_ReadRaw(chan_, buf_.data() + end_, static_cast<int>(want));
        if (n < 0) {
            *failed = true;
            RaiseError(interp_, ErrCode("IO", file_), "Error reading CSV file \"", file_,
                       "\": ", Tcl_ErrnoMsg(Tcl_GetErrno()));
            return false;
        }
        end_ += static_cast<size_t>(n);
        if (n == 0 && (buffered == 0 || Tcl_Eof(chan_))) {
            eof_ = true;
        }
        return n > 0 || !eof_;
    }

    // The fields of a line without quotes.
    void SplitPlain(const char *p, const char *end)
    {
        if (blankDelim_) {
            for (;;) {
                while (p < end && IsBlank(*p)) {
                    p++;
                }
                if (p == end) {
                    return;
                }
                const char *start = p;
                while (p < end && !IsBlank(*p)) {
                    p++;
                }
                Push(start, p);
            }
        }
        for (;;) {
            const char *q = static_cast<const char *>(memchr(p, opt_.delimiter, end - p));
            if (q == nullptr) {
                Push(p, end);
                return;
            }
            Push(p, q);
            p = q + 1;
        }
    }

    void Push(const char *p, const char *end)
    {
        while (p < end && IsBlank(*p)) {
            p++;
        }
        while (end > p && IsBlank(end[-1])) {
            end--;
        }
        fields_.push_back(Field{p, static_cast<int>(end - p), line_});
    }

    // The text of a quoted field from *p, just after its opening quote, to
    // its closing quote, where *p is left; *line counts the line ends in
    // it. kMore when the input ends inside it before the end of input.
    Split QuotedField(const char **pp, const char *end, int *line)
    {
        const int startLine = *line;
        const char *p = *pp;
        for (;;) {
            if (p == end) {
                if (!eof_) {
                    return kMore;
                }
                RaiseError(interp_, ErrCode("IO", file_), "Unterminated quoted field at line ",
                           startLine, ", column ", Column(), " of CSV file \"", file_, "\"");
                return kError;
            }
            if (*p == '\n') {
                ++*line;
            } else if (*p == '"') {
                if (p + 1 == end && !eof_) {
                    return kMore;
                }
                if (p + 1 < end && p[1] == '"') {
                    p++;
                } else {
                    break;
                }
            }
            p++;
        }
        *pp = p;
        return kDone;
    }

    // The fields of a record holding a quote, which may run over several
    // lines; kMore when the input ends inside it before the end of input.
    // *next is where the following record starts.
    Split SplitQuoted(const char *p, const char *end, const char **next)
    {
        int line = line_;
        for (;;) {
            while (p < end && IsBlank(*p) && *p != '\n') {
                p++;
            }
            if (blankDelim_ && (p == end || *p == '\n')) {
                break;
            }
            if (p < end && *p == '"') {
                int startLine = line;
                const char *start = ++p;
                Split s = QuotedField(&p, end, &line);
                if (s != kDone) {
                    return s;
                }
                fields_.push_back(Field{start, static_cast<int>(p - start), startLine});
                p++;
                while (p < end && IsBlank(*p)) {
                    p++;
                }
                if (p == end || *p == '\n') {
                    break;
                }
                if (*p == opt_.delimiter || blankDelim_) {
                    p += *p == opt_.delimiter;
                    continue;
                }
                RaiseError(interp_, ErrCode("IO", file_), "Text after the closing quote at line ",
                           line, ", column ", Column() - 1, " of CSV file \"", file_, "\"");
                return kError;
            }
            const char *start = p;
            while (p < end && *p != '\n' && *p != opt_.delimiter &&
                   !(blankDelim_ && IsBlank(*p))) {
                p++;
            }
            if (p == end && !eof_) {
                return kMore;
            }
            int saved = line_;
            line_ = line;
            Push(start, p);
            line_ = saved;
            if (p < end && *p == opt_.delimiter && !blankDelim_) {
                p++;
                continue;
            }
            if (p == end || *p == '\n') {
                break;
            }
        }
        if (p < end) {
            p++;    // the line end
        } else if (!eof_) {
            return kMore;
        }
        *next = p;
        line_ = line;
        return kDone;
    }

    int Column() const { return static_cast<int>(fields_.size()) + 1; }

    // A field's element: the -missing value for a missing field, else its
    // number; false when it is neither.
    template <typename T> bool Value(const char *p, int len, T *out) const
    {
        if (opt_.missing && IsMissingField(p, len)) {
            if constexpr (std::is_floating_point_v<T>) {
                *out = static_cast<T>(opt_.missingValue);
            } else {
                *out = static_cast<T>(opt_.missingBits);
            }
            return true;
        }
        return FastValue(p, len, out);
    }

    // The names of the header line p..end (its line end excluded), split
    // as a record but within the line, quotes taken off and "" read as a
    // quote; with -columns only those columns. False with a message.
    bool SplitHeader(const char *p, const char *end)
    {
        std::vector<std::string> names;
        const char *q = p;
        while (q < end && IsBlank(*q)) {
            q++;
        }
        p = q;
        while (q < end) {
            if (*p == '"') {
                std::string raw;
                for (p++;; p++) {
                    if (p == end) {
                        RaiseError(interp_, ErrCode("IO", file_),
                                   "Unterminated quoted field at line ", line_, ", column ",
                                   static_cast<int>(names.size()) + 1, " of CSV file \"", file_, "\"");
                        return false;
                    }
                    if (*p == '"') {
                        if (p + 1 < end && p[1] == '"') {
                            p++;
                        } else {
                            break;
                        }
                    }
                    raw.push_back(*p);
                }
                names.push_back(ExternalText(raw.data(), static_cast<int>(raw.size())));
                p++;
                while (p < end && IsBlank(*p)) {
                    p++;
                }
                if (p < end && *p != opt_.delimiter && !blankDelim_) {
                    RaiseError(interp_, ErrCode("IO", file_),
                               "Text after the closing quote at line ", line_, ", column ",
                               static_cast<int>(names.size()), " of CSV file \"", file_, "\"");
                    return false;
                }
            } else {
                const char *start = p;
                while (p < end && *p != opt_.delimiter && !(blankDelim_ && IsBlank(*p))) {
                    p++;
                }
                const char *e = p;
                while (e > start && IsBlank(e[-1])) {
                    e--;
                }
                names.push_back(ExternalText(start, static_cast<int>(e - start)));
            }
            if (p == end) {
                break;
            }
            if (blankDelim_) {
                while (p < end && IsBlank(*p)) {
                    p++;
                }
                if (p == end) {
                    break;
                }
            } else {
                p++;    // the delimiter: a field follows, empty at the line end
                while (p < end && IsBlank(*p)) {
                    p++;
                }
                if (p == end) {
                    names.emplace_back();
                    break;
                }
            }
        }
        if (opt_.columns.empty()) {
            header_ = std::move(names);
            return true;
        }
        header_.clear();
        for (int c : opt_.columns) {
            if (c >= static_cast<int>(names.size())) {
                const std::string column = ColumnText(c);
                RaiseError(interp_, ErrCode("SHAPE", file_, line_, column), "Line ", line_,
                           " of CSV file \"", file_, "\" ends before column ", column);
                return false;
            }
            header_.push_back(names[c]);
        }
        return true;
    }

    // The column c (from 0) as messages count it, from 1: -columns may name
    // the largest int, one past which an int cannot hold.
    static std::string ColumnText(int c) { return std::to_string(int64_t(c) + 1); }

    // The numbers of the lines first..last (each ended by a newline, none
    // holding a quote), read by the fast readers alone, without the
    // interpreter: false at the first line that is not plainly a row of
    // the table's columns, which the caller then reads line by line.
    template <typename T>
    bool ParsePiece(const char *first, const char *last, std::vector<T> *values,
                    int *lines) const
    {
        std::vector<Field> fields;
        values->reserve(static_cast<size_t>(last - first) / 16 + 16);
        *lines = 0;
        for (const char *p = first; p < last;) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', last - p));
            const char *q = p;
            while (q < nl && IsBlank(*q)) {
                q++;
            }
            if (q < nl) {
                const char *lineEnd = nl;
                while (lineEnd > p && lineEnd[-1] == '\r') {
                    lineEnd--;      // CRLF line ends
                }
                if (opt_.columns.empty()) {
                    // Each field as it is split: no list of them is made.
                    int count = 0;
                    for (const char *f = p;;) {
                        const char *d =
                            static_cast<const char *>(memchr(f, opt_.delimiter, lineEnd - f));
                        const char *e = d != nullptr ? d : lineEnd;
                        T v;
                        if (count == ncols_ || !Value(f, static_cast<int>(e - f), &v)) {
                            return false;
                        }
                        values->push_back(v);
                        count++;
                        if (d == nullptr) {
                            break;
                        }
                        f = d + 1;
                    }
                    if (count != ncols_) {
                        return false;
                    }
                } else {
                    fields.clear();
                    for (const char *f = p;;) {
                        const char *d =
                            static_cast<const char *>(memchr(f, opt_.delimiter, lineEnd - f));
                        const char *e = d != nullptr ? d : lineEnd;
                        fields.push_back(Field{f, static_cast<int>(e - f), 0});
                        if (d == nullptr) {
                            break;
                        }
                        f = d + 1;
                    }
                    for (int c : opt_.columns) {
                        T v;
                        if (c >= static_cast<int>(fields.size()) ||
                            !Value(fields[c].p, fields[c].len, &v)) {
                            return false;
                        }
                        values->push_back(v);
                    }
                }
            }
            ++*lines;
            p = nl + 1;
        }
        return true;
    }

    // Reads the whole lines the buffer holds in pieces through ParallelFor,
    // when the table's columns are known and the lines hold no quote; the
    // pieces are taken in order up to the first one that needs the line
    // reader, whose lines the caller then reads one by one. False when no
    // piece was taken.
    template <typename T> bool ReadRun(Growing<T> *out, bool *failedOut)
    {
        *failedOut = false;
        const char *base = buf_.data();
        const char *p = base + pos_, *end = base + end_;
        if (blankDelim_ || line_ < opt_.skipRows ||
            (opt_.columns.empty() && ncols_ < 0) || end - p < kMinRun) {
            return false;
        }
        const char *runEnd = static_cast<const char *>(memrchr(p, '\n', end - p));
        if (runEnd == nullptr || memchr(p, '"', static_cast<size_t>(runEnd - p)) != nullptr) {
            return false;
        }
        LinePieces pieces(p, runEnd + 1);
        const int64_t nPieces = pieces.count();
        std::vector<std::vector<T>> values(static_cast<size_t>(nPieces));
        std::vector<int> lines(static_cast<size_t>(nPieces));
        std::unique_ptr<bool[]> ok(new bool[static_cast<size_t>(nPieces)]);
        pieces.ForEach(1, [&](int64_t k) {
            ok[k] = ParsePiece(pieces.first(k), pieces.last(k), &values[k], &lines[k]);
        });
        const int want = opt_.columns.empty() ? ncols_ : static_cast<int>(opt_.columns.size());
        for (int64_t k = 0; k < nPieces; k++) {
            if (!ok[k]) {
                seqUntil_ = static_cast<size_t>(pieces.last(k) - base);
                return k > 0;
            }
            if (!out->Append(interp_, values[k].data(), static_cast<int64_t>(values[k].size()))) {
                *failedOut = true;
                return false;
            }
            rows_ += want > 0 ? static_cast<int64_t>(values[k].size()) / want : 0;
            line_ += lines[k];
            pos_ = static_cast<size_t>(pieces.last(k) - base);
        }
        return true;
    }

    // One record's numbers; false with a message on a bad field or a
    // ragged row.
    template <typename T> bool TakeRow(Growing<T> *out)
    {
        int want = opt_.columns.empty() ? static_cast<int>(fields_.size())
                                        : static_cast<int>(opt_.columns.size());
        if (opt_.columns.empty()) {
            if (ncols_ < 0) {
                ncols_ = want;
                firstLine_ = fields_[0].line;
            } else if (want != ncols_) {
                const Field &f = fields_[want < ncols_ ? want - 1 : ncols_];
                if (want < ncols_) {
                    RaiseError(interp_, ErrCode("SHAPE", file_, f.line, want + 1), "Line ",
                               f.line, " of CSV file \"", file_, "\" ends before column ",
                               want + 1, ": line ", firstLine_, " has ", ncols_, " columns");
                } else {
                    RaiseError(interp_, ErrCode("SHAPE", file_, f.line, ncols_ + 1), "Line ",
                               f.line, " of CSV file \"", file_, "\" has a column ", ncols_ + 1,
                               " beyond the ", ncols_, " columns of line ", firstLine_);
                }
                return false;
            }
        }
        for (int j = 0; j < want; j++) {
            int c = opt_.columns.empty() ? j : opt_.columns[j];
            if (c >= static_cast<int>(fields_.size())) {
                int at = fields_.back().line;
                const std::string column = ColumnText(c);
                RaiseError(interp_, ErrCode("SHAPE", file_, at, column), "Line ", at,
                           " of CSV file \"", file_, "\" ends before column ", column);
                return false;
            }
            T v;
            if (!Value(fields_[c].p, fields_[c].len, &v)) {
                const Field &f = fields_[c];
                const std::string column = ColumnText(c);
                RaiseError(interp_, ErrCode("VALUE", file_, f.line, column), "Bad number \"",
                           FieldText(f), "\" at line ", f.line, ", column ", column,
                           " of CSV file \"", file_, "\"");
                return false;
            }
            if (!out->Push(interp_, v)) {
                return false;
            }
        }
        rows_++;
        return true;
    }

    static const size_t kRead = size_t(1) << 20;
    size_t readSize_ = size_t(1) << 14;
    static const int64_t kMinRun = int64_t(1) << 18;     // bytes worth a run
    Tcl_Interp *interp_;
    Tcl_Channel chan_;
    Tcl_Obj *file_;
    const CsvOptions &opt_;
    const bool blankDelim_;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
    size_t seqUntil_ = 0;       // the line reader's, up to here
    int64_t consumedBefore_ = 0;    // input bytes taken before buf_[0]
    bool foreseen_ = false;
    bool eof_ = false;
    int line_ = 0;              // the line being read, from 1
    int ncols_ = -1;            // columns of the first row
    int firstLine_ = 0;
    int64_t rows_ = 0;
    std::vector<Field> fields_;
    std::vector<std::string> header_;
};

template <typename T> int CsvReader::Read(Tensor *tensor)
{
    Growing<T> out;
    InterruptPoll poll(interp_, 1 << 14);
    size_t scan = 0;        // bytes of the current line known to hold no line end
    buf_.resize(readSize_);
    for (;;) {
        if (scan == 0 && pos_ >= seqUntil_) {
            Step run = TakeRun(&out, &poll);
            if (run == kFailed) {
                return TCL_ERROR;
            }
            if (run == kAgain) {
                continue;
            }
        }
        Step step = TakeRecord(&out, &scan);
        if (step == kFailed || (step == kRow && poll.Tick() != TCL_OK)) {
            return TCL_ERROR;
        }
        if (step == kEnd) {
            break;
        }
    }
    return Finish(&out, tensor);
}

template <typename T> CsvReader::Step CsvReader::TakeRun(Growing<T> *out, InterruptPoll *poll)
{
    bool memFailed;
    bool taken = ReadRun(out, &memFailed);
    if (memFailed) {
        return kFailed;
    }
    if (!taken) {
        return kRow;    // nothing taken: the lines go one by one
    }
    if (poll->Tick(1 << 14) != TCL_OK) {
        return kFailed;
    }
    // From the first run on, the storage is made for the whole file at the
    // density seen so far (and a little more): the pages beyond the values
    // are never touched, and the storage is shrunk to the values at the end.
    int64_t consumed = consumedBefore_ + static_cast<int64_t>(pos_);
    if (!foreseen_ && opt_.sizeHint > consumed && out->size() > 0) {
        foreseen_ = true;
        double perByte = static_cast<double>(out->size()) / consumed;
        out->Presize(static_cast<int64_t>(perByte * opt_.sizeHint * 1.05) + 4096);
    }
    return kAgain;
}

template <typename T> CsvReader::Step CsvReader::TakeRecord(Growing<T> *out, size_t *scan)
{
    bool failed;
    const char *base = buf_.data();
    const char *p = base + pos_, *end = base + end_;
    const char *nl = static_cast<const char *>(
        memchr(p + *scan, '\n', static_cast<size_t>(end - p) - *scan));
    if (nl == nullptr && !eof_) {
        *scan = static_cast<size_t>(end - p);
        return !Refill(&failed) && failed ? kFailed : kAgain;
    }
    if (p == end) {
        return kEnd;
    }
    *scan = 0;
    const char *lineEnd = nl != nullptr ? nl : end;
    const char *next = nl != nullptr ? nl + 1 : end;
    line_++;
    if (line_ <= opt_.skipRows) {
        if (opt_.header && line_ == opt_.skipRows && !SplitHeader(p, lineEnd)) {
            return kFailed;
        }
        pos_ = static_cast<size_t>(next - base);
        return kAgain;
    }
    fields_.clear();
    if (memchr(p, '"', static_cast<size_t>(lineEnd - p)) == nullptr) {
        const char *q = p;
        while (q < lineEnd && IsBlank(*q)) {
            q++;
        }
        if (q == lineEnd) {
            pos_ = static_cast<size_t>(next - base);
            return kAgain;      // a blank line
        }
        SplitPlain(p, lineEnd);
    } else {
        int first = line_;
        Split s = SplitQuoted(p, end, &next);
        if (s == kError) {
            return kFailed;
        }
        if (s == kMore) {
            // The record runs past the buffer: read on and split it again
            // from its start.
            line_ = first - 1;
            return !Refill(&failed) && failed ? kFailed : kAgain;
        }
        if (fields_.empty()) {
            pos_ = static_cast<size_t>(next - base);
            return kAgain;
        }
    }
    if (!TakeRow(out)) {
        return kFailed;
    }
    pos_ = static_cast<size_t>(next - base);
    return kRow;
}

template <typename T> int CsvReader::Finish(Growing<T> *out, Tensor *tensor)
{
    int ncols = opt_.columns.empty() ? (ncols_ < 0 ? 0 : ncols_)
                                     : static_cast<int>(opt_.columns.size());
    if (rows_ > INT32_MAX) {
        return RaiseError(interp_, ErrCode("MEMORY"), "tensor too large: its elements "
                          "would take more than 2147483647 bytes");
    }
    tensor->type = TypeCode<T>();
    if (ncols >= 2) {
        tensor->order = 2;
        tensor->dims[0] = static_cast<int>(rows_);
        tensor->dims[1] = ncols;
    } else {
        tensor->order = 1;
        tensor->dims[0] = ncols == 0 ? 0 : static_cast<int>(rows_);
    }
    tensor->data = out->Release();
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// Writing.

// The shortest text of a double that Tcl's parser reads back to the same
// bits: "-0" would read as the integer 0, a NaN is written "nan".
int FormatShortest(char *buf, double v)
{
    if (std::isnan(v)) {
        memcpy(buf, "nan", 3);
        return 3;
    }
    if (v == 0.0 && std::signbit(v)) {
        memcpy(buf, "-0.0", 4);
        return 4;
    }
    if (std::isinf(v)) {
        int n = v < 0 ? 4 : 3;
        memcpy(buf, v < 0 ? "-inf" : "inf", static_cast<size_t>(n));
        return n;
    }
    return static_cast<int>(std::to_chars(buf, buf + 32, v).ptr - buf);
}

// A float's shortest text as a float, when a reader that rounds the text to
// a double and the double to a float gets the float back; otherwise the
// shortest text of its double, which is exact.
int FormatShortest(char *buf, float f)
{
    if (std::isnan(f) || std::isinf(f) || f == 0.0f) {
        return FormatShortest(buf, static_cast<double>(f));
    }
    int n = static_cast<int>(std::to_chars(buf, buf + 32, f).ptr - buf);
    double back;
    auto r = fast_float::from_chars(buf, buf + n, back);
    if (r.ec == std::errc() && static_cast<float>(back) == f) {
        return n;
    }
    return FormatShortest(buf, static_cast<double>(f));
}

} // namespace

int ReadCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, Tcl_Obj *fileName,
            const CsvOptions &options, std::vector<std::string> *header)
{
    tensor->data = nullptr;
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    CsvReader reader(interp, channel, fileName, options);
    int result = DispatchType(options.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        return reader.Read<T>(tensor);
    });
    if (result == TCL_OK && header != nullptr) {
        *header = std::move(reader.header());
    }
    return result;
}

int CheckCsv(Tcl_Interp *interp, int, int order, const int[])
{
    if (order == 1 || order == 2) {
        return TCL_OK;
    }
    return RaiseError(interp, ErrCode("SHAPE", order), "The csv format writes tensors of "
                      "order 1 or 2, not of order ", order);
}

int WriteCsv(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    if (CheckCsv(interp, tensor->type, tensor->order, tensor->dims) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tensor->data == nullptr) {
        return TCL_OK;
    }
    const int64_t n = Tensor_NElements(tensor);
    const int64_t perLine = tensor->order == 2 ? tensor->dims[1] : 1;
    InterruptPoll poll(interp, 1 << 16);
    return DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        const T *elem = static_cast<const T *>(tensor->data);
        const size_t kBatch = 1 << 16;
        std::string batch;
        batch.reserve(kBatch + 64);
        int64_t inLine = 0;
        for (int64_t i = 0; i < n; i++) {
            char num[40];
            int len;
            if constexpr (std::is_floating_point_v<T>) {
                len = FormatShortest(num, elem[i]);
            } else {
                len = static_cast<int>(std::to_chars(num, num + 32, elem[i]).ptr - num);
            }
            num[len++] = ++inLine == perLine ? '\n' : ',';
            if (inLine == perLine) {
                inLine = 0;
            }
            batch.append(num, static_cast<size_t>(len));
            if (batch.size() >= kBatch || i == n - 1) {
                if (Tcl_Write(channel, batch.data(), static_cast<int>(batch.size())) < 0) {
                    return RaiseError(interp, ErrCode("IO"), "Error writing CSV data: ",
                                      Tcl_ErrnoMsg(Tcl_GetErrno()));
                }
                batch.clear();
                if (poll.Tick(kBatch) != TCL_OK) {
                    return TCL_ERROR;
                }
            }
        }
        return TCL_OK;
    });
}
