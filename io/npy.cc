// npy.cc --
//
//	NumPy's .npy format: the magic "\x93NUMPY", a version, a header that is
//	the text of a Python dict (descr, fortran_order, shape), then the
//	elements. Reading accepts versions 1.0 to 3.0, the dtypes that map onto
//	an element type (some widened, 64-bit integers narrowed to the type
//	that holds all their values), either byte order and either element
//	order; writing records the tensor's own type in C order.

#include "ioInt.h"
#include "../core/storage.h"
#include "../core/parallel.h"

#include <atomic>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

// The largest header read; numpy's own reader refuses far smaller ones, and
// the header of any tensor of order 16 is a few hundred bytes.
const int64_t kMaxHeader = int64_t(1) << 20;

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// ---------------------------------------------------------------------------
// The header dict.

struct NpyHeader {
    std::string descr;          // the dtype text as written (for messages)
    bool descrIsString = false;
    bool fortran = false;
    std::vector<int64_t> shape;
};

// A parser of the Python literal numpy writes: a dict of string keys whose
// values are strings, True or False, tuples of integers, or (for dtypes
// refused later) lists; anything else is refused with a reason.
class HeaderParser {
public:
    HeaderParser(const char *p, const char *end) : p_(p), end_(end) {}

    bool Parse(NpyHeader *h, std::string *why)
    {
        bool seen[3] = {false, false, false};
        Blanks();
        if (!Eat('{')) {
            return Fail(why, "it is not a dict");
        }
        for (;;) {
            Blanks();
            if (Eat('}')) {
                break;
            }
            std::string key;
            if (!String(&key)) {
                return Fail(why, "a key is not a string");
            }
            Blanks();
            if (!Eat(':')) {
                return Fail(why, "no ':' after key '" + key + "'");
            }
            Blanks();
            if (key == "descr") {
                const char *start = p_;
                h->descrIsString = String(&h->descr);
                if (!h->descrIsString) {
                    p_ = start;
                    if (!SkipValue()) {
                        return Fail(why, "the value of 'descr' is malformed");
                    }
                    h->descr.assign(start, p_);
                }
                seen[0] = true;
            } else if (key == "fortran_order") {
                if (Word("True")) {
                    h->fortran = true;
                } else if (Word("False")) {
                    h->fortran = false;
                } else {
                    return Fail(why, "'fortran_order' is neither True nor False");
                }
                seen[1] = true;
            } else if (key == "shape") {
                if (!Shape(&h->shape)) {
                    return Fail(why, "'shape' is not a tuple of integers");
                }
                seen[2] = true;
            } else {
                return Fail(why, "unexpected key '" + key + "'");
            }
            Blanks();
            if (Eat(',')) {
                continue;
            }
            if (Eat('}')) {
                break;
            }
            return Fail(why, "no ',' or '}' after the value of '" + key + "'");
        }
        Blanks();
        if (p_ != end_) {
            return Fail(why, "text follows the dict");
        }
        static const char *const keys[] = {"descr", "fortran_order", "shape"};
        for (int i = 0; i < 3; i++) {
            if (!seen[i]) {
                return Fail(why, std::string("no key '") + keys[i] + "'");
            }
        }
        return true;
    }

private:
    static bool Fail(std::string *why, const std::string &reason)
    {
        *why = reason;
        return false;
    }
    void Blanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            p_++;
        }
    }
    bool Eat(char c)
    {
        if (p_ < end_ && *p_ == c) {
            p_++;
            return true;
        }
        return false;
    }
    bool Word(const char *w)
    {
        size_t n = strlen(w);
        if (static_cast<size_t>(end_ - p_) >= n && memcmp(p_, w, n) == 0) {
            p_ += n;
            return true;
        }
        return false;
    }
    // A quoted string without escapes (numpy writes none in the keys and
    // the dtypes it can be asked for here).
    bool String(std::string *s)
    {
        if (p_ >= end_ || (*p_ != '\'' && *p_ != '"')) {
            return false;
        }
        char quote = *p_++;
        const char *start = p_;
        while (p_ < end_ && *p_ != quote) {
            if (*p_ == '\\' || *p_ == '\n') {
                return false;
            }
            p_++;
        }
        if (p_ >= end_) {
            return false;
        }
        s->assign(start, p_);
        p_++;
        return true;
    }
    // Any value, brackets balanced and strings whole: the text of a
    // structured dtype, named in the refusal.
    bool SkipValue()
    {
        int depth = 0;
        while (p_ < end_) {
            char c = *p_;
            if (c == '\'' || c == '"') {
                std::string s;
                if (!String(&s)) {
                    return false;
                }
                continue;
            }
            if (c == '[' || c == '(' || c == '{') {
                depth++;
            } else if (c == ']' || c == ')' || c == '}') {
                if (depth == 0) {
                    return true;
                }
                depth--;
            } else if (c == ',' && depth == 0) {
                return true;
            }
            p_++;
        }
        return depth == 0;
    }
    // A tuple of non-negative integers: (), (n,), (n, m) ... with an
    // optional trailing comma (required after a single item, as in
    // Python); the "L" of headers written under Python 2 is allowed.
    // Values beyond 2^62 saturate there; the caller refuses them.
    bool Shape(std::vector<int64_t> *shape)
    {
        shape->clear();
        if (!Eat('(')) {
            return false;
        }
        bool comma = false;
        int items = 0;
        for (;;) {
            Blanks();
            if (Eat(')')) {
                return items != 1 || comma;
            }
            if (items > 0 && !comma) {
                return false;
            }
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') {
                return false;
            }
            int64_t v = 0;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                v = v > (int64_t(1) << 58) ? int64_t(1) << 62 : v * 10 + (*p_ - '0');
                p_++;
            }
            Eat('L');
            // One extent past the largest order is enough to refuse it.
            if (shape->size() <= TENSOR_MAX_ORDER) {
                shape->push_back(v);
            }
            items++;
            Blanks();
            comma = Eat(',');
        }
    }

    const char *p_;
    const char *end_;
};

// ---------------------------------------------------------------------------
// Element kinds of the file.

enum class Kind { F8, F4, F2, I4, I2, I1, U1, U2, U4, B1, I8, U8 };

struct FileKind {
    Kind kind;
    int size;
    int type;           // the tensor's element type (for I8 and U8, chosen
                        // once the values are scanned)
    bool sameBits;      // the file's element is the tensor's, in host order
};

// Maps a dtype text to its kind; false for every dtype refused.
bool LookupDtype(const std::string &descr, FileKind *out, bool *swap)
{
    static const struct {
        const char *code;
        FileKind kind;
    } kinds[] = {
        {"f8", {Kind::F8, 8, TENSOR_DOUBLE, true}},
        {"f4", {Kind::F4, 4, TENSOR_FLOAT, true}},
        {"f2", {Kind::F2, 2, TENSOR_FLOAT, false}},
        {"i4", {Kind::I4, 4, TENSOR_INT, true}},
        {"i2", {Kind::I2, 2, TENSOR_INT, false}},
        {"i1", {Kind::I1, 1, TENSOR_INT, false}},
        {"u1", {Kind::U1, 1, TENSOR_BYTE, true}},
        {"u2", {Kind::U2, 2, TENSOR_SHORT, true}},
        {"u4", {Kind::U4, 4, TENSOR_UNSIGNED, true}},
        {"b1", {Kind::B1, 1, TENSOR_BYTE, false}},
        {"i8", {Kind::I8, 8, TENSOR_DOUBLE, false}},
        {"u8", {Kind::U8, 8, TENSOR_DOUBLE, false}},
    };
    const char *code = descr.c_str();
    bool big = !kLittleEndian;
    if (*code == '<' || *code == '>' || *code == '=' || *code == '|') {
        big = *code == '>' || (*code != '<' && !kLittleEndian);
        code++;
    }
    for (const auto &k : kinds) {
        if (strcmp(code, k.code) == 0) {
            *out = k.kind;
            *swap = k.kind.size > 1 && big == kLittleEndian;
            return true;
        }
    }
    return false;
}

float HalfToFloat(uint16_t h)
{
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        // Zero or subnormal: mantissa * 2^-24, exact in a float.
        float f = std::ldexp(static_cast<float>(mantissa), -24);
        return sign ? -f : f;
    }
    if (exponent == 31) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

template <typename U> U Swapped(U v)
{
    if constexpr (sizeof(U) == 2) {
        return __builtin_bswap16(v);
    } else if constexpr (sizeof(U) == 4) {
        return __builtin_bswap32(v);
    } else if constexpr (sizeof(U) == 8) {
        return __builtin_bswap64(v);
    } else {
        return v;
    }
}

// One file element of type S at p, in the file's byte order.
template <typename S> S Load(const unsigned char *p, bool swap)
{
    using U = std::conditional_t<sizeof(S) == 1, uint8_t,
              std::conditional_t<sizeof(S) == 2, uint16_t,
              std::conditional_t<sizeof(S) == 4, uint32_t, uint64_t>>>;
    U u;
    memcpy(&u, p, sizeof u);
    if (swap) {
        u = Swapped(u);
    }
    S v;
    memcpy(&v, &u, sizeof v);
    return v;
}

// Converts n file elements of type S (in file order) to the tensor's type D.
template <typename S, typename D, typename Fn>
void DecodeAs(const unsigned char *src, bool swap, D *dst, int64_t n, Fn convert)
{
    ParallelFor(n, int64_t(1) << 16, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; i++) {
            dst[i] = convert(Load<S>(src + i * int64_t(sizeof(S)), swap));
        }
    });
}

// A 64-bit integer into the type its scan chose; every value converts
// exactly there.
template <typename S>
void DecodeWide(const unsigned char *src, bool swap, int type, void *dst, int64_t n)
{
    switch (type) {
    case TENSOR_INT:
        DecodeAs<S>(src, swap, static_cast<int32_t *>(dst), n,
                    [](S v) { return static_cast<int32_t>(v); });
        break;
    case TENSOR_UNSIGNED:
        DecodeAs<S>(src, swap, static_cast<uint32_t *>(dst), n,
                    [](S v) { return static_cast<uint32_t>(v); });
        break;
    default:
        DecodeAs<S>(src, swap, static_cast<double *>(dst), n,
                    [](S v) { return static_cast<double>(v); });
        break;
    }
}

void Decode(Kind kind, int type, const unsigned char *src, bool swap, void *dst, int64_t n)
{
    auto same = [](auto v) { return v; };
    switch (kind) {
    case Kind::F8: DecodeAs<double>(src, swap, static_cast<double *>(dst), n, same); break;
    case Kind::F4: DecodeAs<float>(src, swap, static_cast<float *>(dst), n, same); break;
    case Kind::I4: DecodeAs<int32_t>(src, swap, static_cast<int32_t *>(dst), n, same); break;
    case Kind::U1: DecodeAs<uint8_t>(src, swap, static_cast<uint8_t *>(dst), n, same); break;
    case Kind::U2: DecodeAs<uint16_t>(src, swap, static_cast<uint16_t *>(dst), n, same); break;
    case Kind::U4: DecodeAs<uint32_t>(src, swap, static_cast<uint32_t *>(dst), n, same); break;
    case Kind::F2:
        DecodeAs<uint16_t>(src, swap, static_cast<float *>(dst), n, HalfToFloat);
        break;
    case Kind::I2:
        DecodeAs<int16_t>(src, swap, static_cast<int32_t *>(dst), n,
                          [](int16_t v) { return static_cast<int32_t>(v); });
        break;
    case Kind::I1:
        DecodeAs<int8_t>(src, swap, static_cast<int32_t *>(dst), n,
                         [](int8_t v) { return static_cast<int32_t>(v); });
        break;
    case Kind::B1:
        DecodeAs<uint8_t>(src, swap, static_cast<uint8_t *>(dst), n,
                          [](uint8_t v) { return static_cast<uint8_t>(v != 0); });
        break;
    case Kind::I8: DecodeWide<int64_t>(src, swap, type, dst, n); break;
    case Kind::U8: DecodeWide<uint64_t>(src, swap, type, dst, n); break;
    }
}

// Copies elements stored in Fortran order (first index fastest) into the
// record's row-major storage.
template <size_t Size>
void FromFortranOrder(const Tensor *t, const unsigned char *src, unsigned char *dst)
{
    const int order = t->order;
    int64_t stride[TENSOR_MAX_ORDER];
    int64_t s = 1;
    for (int k = 0; k < order; k++) {
        stride[k] = s;
        s *= t->dims[k];
    }
    const int64_t rows = s / t->dims[order - 1];
    const int last = t->dims[order - 1];
    const int64_t lastStride = stride[order - 1];
    // Each piece is a run of whole rows of the destination, its index
    // before the last found from the row number.
    ParallelFor(rows, 1024, [&](int64_t begin, int64_t end) {
        int idx[TENSOR_MAX_ORDER];
        int64_t r = begin, off = 0;
        for (int k = order - 2; k >= 0; k--) {
            idx[k] = static_cast<int>(r % t->dims[k]);
            r /= t->dims[k];
            off += idx[k] * stride[k];
        }
        for (int64_t row = begin; row < end; row++) {
            unsigned char *out = dst + row * last * int64_t(Size);
            for (int j = 0; j < last; j++) {
                memcpy(out + j * int64_t(Size), src + (off + j * lastStride) * int64_t(Size),
                       Size);
            }
            for (int k = order - 2; k >= 0; k--) {
                if (++idx[k] < t->dims[k]) {
                    off += stride[k];
                    break;
                }
                off -= (t->dims[k] - 1) * stride[k];
                idx[k] = 0;
            }
        }
    });
}

void FromFortran(const Tensor *t, const void *src, void *dst)
{
    auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    switch (tensorElemSize[t->type]) {
    case 1: FromFortranOrder<1>(t, s, d); break;
    case 2: FromFortranOrder<2>(t, s, d); break;
    case 4: FromFortranOrder<4>(t, s, d); break;
    default: FromFortranOrder<8>(t, s, d); break;
    }
}

// The header's bytes as a Tcl string, for messages: UTF-8 in version 3,
// Latin-1 before.
std::string HeaderText(const std::string &bytes, int major)
{
    if (major >= 3) {
        return bytes;
    }
    std::string s;
    for (unsigned char c : bytes) {
        s += ByteText(c);
    }
    return s;
}

int ReadHeader(Tcl_Interp *interp, Tcl_Channel channel, int *major, std::string *text)
{
    unsigned char magic[7];
    if (Tcl_Read(channel, reinterpret_cast<char *>(magic), 7) != 7 ||
        memcmp(magic, "NUMPY", 5) != 0) {
        return RaiseError(interp, ErrCode("IO"), "Bad magic number in tensor file");
    }
    *major = magic[5];
    if (*major < 1 || *major > 3 || magic[6] != 0) {
        return RaiseError(interp, ErrCode("IO"), "Unsupported .npy format version ",
                          static_cast<int>(magic[5]), ".", static_cast<int>(magic[6]));
    }
    unsigned char len[4] = {0, 0, 0, 0};
    int lenBytes = *major == 1 ? 2 : 4;
    if (Tcl_Read(channel, reinterpret_cast<char *>(len), lenBytes) != lenBytes) {
        return RaiseError(interp, ErrCode("IO"), "Truncated .npy header");
    }
    int64_t n = len[0] | (len[1] << 8) | (int64_t(len[2]) << 16) | (int64_t(len[3]) << 24);
    if (n > kMaxHeader) {
        return RaiseError(interp, ErrCode("IO"), "The .npy header of ",
                          std::to_string(n), " bytes is too large");
    }
    text->resize(static_cast<size_t>(n));
    if (n > 0 && Tcl_Read(channel, &(*text)[0], static_cast<int>(n)) != n) {
        return RaiseError(interp, ErrCode("IO"), "Truncated .npy header");
    }
    return TCL_OK;
}

// The header of a .npy stream after its first byte: the record's type,
// order and dims, with the file's element kind, whether its bytes are
// swapped and whether its elements are in Fortran order.
int ReadNpyShape(Tcl_Interp *interp, Tcl_Channel channel, Tensor *tensor, FileKind *kind,
                 bool *swap, bool *fortran)
{
    int major;
    std::string text;
    if (ReadHeader(interp, channel, &major, &text) != TCL_OK) {
        return TCL_ERROR;
    }
    NpyHeader h;
    std::string why;
    if (!HeaderParser(text.data(), text.data() + text.size()).Parse(&h, &why)) {
        return RaiseError(interp, ErrCode("IO"), "Bad .npy header: ", HeaderText(why, major));
    }
    if (!h.descrIsString || !LookupDtype(h.descr, kind, swap)) {
        std::string dtype = HeaderText(h.descr, major);
        return RaiseError(interp, ErrCode("TYPE", dtype), "Unsupported .npy dtype \"", dtype,
                          "\": the element types read are float64, float32, float16, int64, "
                          "int32, int16, int8, uint64, uint32, uint16, uint8 and bool");
    }
    if (h.shape.size() > TENSOR_MAX_ORDER) {
        return RaiseError(interp, ErrCode("IO"), "Tensor order from .npy file is too large");
    }
    tensor->type = kind->type;
    tensor->order = static_cast<int>(h.shape.size());
    for (int i = 0; i < tensor->order; i++) {
        if (h.shape[i] > INT32_MAX) {
            return RaiseError(interp, ErrCode("IO"), "Extent ", std::to_string(h.shape[i]),
                              " in .npy file is too large");
        }
        tensor->dims[i] = static_cast<int>(h.shape[i]);
    }
    *fortran = h.fortran && tensor->order > 1;
    return TCL_OK;
}

// What a piece of 64-bit integers rules out, and where the first value that
// fits no type lies (as a row-major index, so that a Fortran-order file
// names the same element as a C-order one).
struct WideScan {
    std::atomic<bool> notInt{false};
    std::atomic<bool> notUnsigned{false};
    std::atomic<int64_t> firstBad{INT64_MAX};
};

// The row-major index of file element at (Fortran order: first index
// fastest), and back.
int64_t RowMajorOf(const Tensor *t, bool fortran, int64_t at)
{
    if (!fortran) {
        return at;
    }
    int64_t idx[TENSOR_MAX_ORDER];
    for (int k = 0; k < t->order; k++) {
        idx[k] = at % t->dims[k];
        at /= t->dims[k];
    }
    int64_t flat = 0;
    for (int k = 0; k < t->order; k++) {
        flat = flat * t->dims[k] + idx[k];
    }
    return flat;
}

int64_t FileOffsetOf(const Tensor *t, bool fortran, int64_t flat, int64_t idx[])
{
    for (int k = t->order - 1; k >= 0; k--) {
        idx[k] = flat % t->dims[k];
        flat /= t->dims[k];
    }
    int64_t at = 0;
    for (int k = 0; k < t->order; k++) {
        int kk = fortran ? t->order - 1 - k : k;
        at = at * t->dims[kk] + idx[kk];
    }
    return at;
}

template <typename S>
void ScanWide(const unsigned char *src, bool swap, const Tensor *t, bool fortran,
              int64_t first, int64_t n, WideScan *scan)
{
    constexpr int64_t kExact = int64_t(1) << 53;
    ParallelFor(n, int64_t(1) << 16, [&](int64_t begin, int64_t end) {
        bool notInt = false, notUnsigned = false;
        int64_t bad = INT64_MAX;
        for (int64_t i = begin; i < end; i++) {
            S v = Load<S>(src + i * int64_t(sizeof(S)), swap);
            bool isInt, isUnsigned, isExact;
            if constexpr (std::is_signed_v<S>) {
                isInt = v >= INT32_MIN && v <= INT32_MAX;
                isUnsigned = v >= 0 && v <= int64_t(UINT32_MAX);
                isExact = v >= -kExact && v <= kExact;
            } else {
                isInt = v <= uint64_t(INT32_MAX);
                isUnsigned = v <= uint64_t(UINT32_MAX);
                isExact = v <= uint64_t(kExact);
            }
            notInt |= !isInt;
            notUnsigned |= !isUnsigned;
            if (!isExact) {
                int64_t flat = RowMajorOf(t, fortran, first + i);
                bad = flat < bad ? flat : bad;
            }
        }
        if (notInt) {
            scan->notInt.store(true, std::memory_order_relaxed);
        }
        if (notUnsigned) {
            scan->notUnsigned.store(true, std::memory_order_relaxed);
        }
        int64_t seen = scan->firstBad.load(std::memory_order_relaxed);
        while (bad < seen &&
               !scan->firstBad.compare_exchange_weak(seen, bad, std::memory_order_relaxed)) {
        }
    });
}

// The message for the integer at row-major index bad of the file, which
// the types named cannot hold exactly.
int BadInteger(Tcl_Interp *interp, const Tensor *tensor, const FileKind &kind, bool swap,
               bool fortran, const unsigned char *src, int64_t bad, const char *types)
{
    int64_t idx[TENSOR_MAX_ORDER];
    const unsigned char *p = src + FileOffsetOf(tensor, fortran, bad, idx) * kind.size;
    std::string value;
    switch (kind.kind) {
    case Kind::I8: value = std::to_string(Load<int64_t>(p, swap)); break;
    case Kind::U8: value = std::to_string(Load<uint64_t>(p, swap)); break;
    case Kind::I4: value = std::to_string(Load<int32_t>(p, swap)); break;
    case Kind::I2: value = std::to_string(Load<int16_t>(p, swap)); break;
    case Kind::I1: value = std::to_string(Load<int8_t>(p, swap)); break;
    case Kind::U4: value = std::to_string(Load<uint32_t>(p, swap)); break;
    case Kind::U2: value = std::to_string(Load<uint16_t>(p, swap)); break;
    default: value = std::to_string(Load<uint8_t>(p, swap)); break;
    }
    std::string index;
    for (int k = 0; k < tensor->order; k++) {
        index += (k > 0 ? " " : "") + std::to_string(idx[k]);
    }
    return RaiseError(interp, ErrCode("VALUE", value), "Integer ", value, " at index {", index,
                      "} in .npy file is not exact as ", types);
}

// Chooses the narrowest type that holds every 64-bit integer of the file
// exactly: int, then unsigned, then double for magnitudes up to 2^53;
// refuses the first value (in row-major order) that fits none.
int ChooseWideType(Tcl_Interp *interp, Tensor *tensor, const FileKind &kind, bool swap,
                   bool fortran, const unsigned char *src, int64_t n)
{
    WideScan scan;
    const int64_t kPiece = int64_t(1) << 22;
    InterruptPoll poll(interp, kPiece);
    for (int64_t at = 0; at < n; at += kPiece) {
        int64_t m = n - at < kPiece ? n - at : kPiece;
        if (kind.kind == Kind::I8) {
            ScanWide<int64_t>(src + at * 8, swap, tensor, fortran, at, m, &scan);
        } else {
            ScanWide<uint64_t>(src + at * 8, swap, tensor, fortran, at, m, &scan);
        }
        if (poll.Tick(m) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    int64_t bad = scan.firstBad.load();
    if (bad != INT64_MAX) {
        return BadInteger(interp, tensor, kind, swap, fortran, src, bad,
                          "int, unsigned or double");
    }
    tensor->type = !scan.notInt.load()        ? TENSOR_INT
                   : !scan.notUnsigned.load() ? TENSOR_UNSIGNED
                                              : TENSOR_DOUBLE;
    return TCL_OK;
}

// The converted elements become the record's storage, in row-major order.
int Install(Tcl_Interp *interp, Tensor *tensor, bool fortran,
            TclBlock<unsigned char> *converted)
{
    if (!fortran) {
        tensor->data = converted->release();
        return TCL_OK;
    }
    Tensor out = *tensor;
    if (AllocTensorStorage(interp, &out, false) != TCL_OK) {
        return TCL_ERROR;
    }
    FromFortran(tensor, converted->get(), out.data);
    tensor->data = out.data;
    return TCL_OK;
}

// Converts the n file elements of raw into the tensor's type and then into
// row-major order, as the record's new storage: in place when only the
// byte order differs.
int ConvertElements(Tcl_Interp *interp, Tensor *tensor, const FileKind &kind, bool swap,
                    bool fortran, TclBlock<unsigned char> *raw, int64_t n)
{
    TclBlock<unsigned char> converted;
    if (kind.sameBits) {
        converted.Reset(raw->release());
    } else {
        Tensor tmp = *tensor;
        if (AllocTensorStorage(interp, &tmp, false) != TCL_OK) {
            return TCL_ERROR;
        }
        converted.Reset(static_cast<unsigned char *>(tmp.data));
    }
    const int64_t kPiece = int64_t(1) << 22;
    InterruptPoll poll(interp, kPiece);
    const unsigned char *src = raw->get() != nullptr ? raw->get() : converted.get();
    for (int64_t at = 0; at < n && (swap || !kind.sameBits); at += kPiece) {
        int64_t m = n - at < kPiece ? n - at : kPiece;
        Decode(kind.kind, tensor->type, src + at * kind.size, swap,
               converted.get() + at * tensorElemSize[tensor->type], m);
        if (poll.Tick(m) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Install(interp, tensor, fortran, &converted);
}

// The whole numbers a type holds exactly: those within 2^53 or 2^24 in
// magnitude for double and float, as the 64-bit integers are read.
void ExactRange(int type, int64_t *lo, uint64_t *hi)
{
    switch (type) {
    case TENSOR_DOUBLE: *lo = -(int64_t(1) << 53); *hi = uint64_t(1) << 53; break;
    case TENSOR_FLOAT: *lo = -(int64_t(1) << 24); *hi = uint64_t(1) << 24; break;
    case TENSOR_INT: *lo = INT32_MIN; *hi = INT32_MAX; break;
    case TENSOR_UNSIGNED: *lo = 0; *hi = UINT32_MAX; break;
    case TENSOR_SHORT: *lo = 0; *hi = UINT16_MAX; break;
    default: *lo = 0; *hi = UINT8_MAX; break;
    }
}

// The row-major index of the first of n integers of type S that lies
// outside lo..hi, or INT64_MAX.
template <typename S>
int64_t FirstOutside(const unsigned char *src, bool swap, const Tensor *t, bool fortran,
                     int64_t first, int64_t n, int64_t lo, uint64_t hi)
{
    std::atomic<int64_t> found{INT64_MAX};
    ParallelFor(n, int64_t(1) << 16, [&](int64_t begin, int64_t end) {
        int64_t bad = INT64_MAX;
        for (int64_t i = begin; i < end; i++) {
            const S v = Load<S>(src + i * int64_t(sizeof(S)), swap);
            bool fits;
            if constexpr (std::is_signed_v<S>) {
                fits = v >= lo && (v < 0 || static_cast<uint64_t>(v) <= hi);
            } else {
                fits = static_cast<uint64_t>(v) <= hi;
            }
            if (!fits) {
                const int64_t flat = RowMajorOf(t, fortran, first + i);
                bad = flat < bad ? flat : bad;
            }
        }
        int64_t seen = found.load(std::memory_order_relaxed);
        while (bad < seen && !found.compare_exchange_weak(seen, bad, std::memory_order_relaxed)) {
        }
    });
    return found.load();
}

// Calls fn(S{}, convert) for the file element type S of a kind and the
// conversion of one element to a double (floats) or itself (integers).
template <typename Fn> decltype(auto) DispatchKind(Kind kind, Fn &&fn)
{
    auto same = [](auto v) { return v; };
    switch (kind) {
    case Kind::F8: return fn(double{}, same);
    case Kind::F4: return fn(float{}, same);
    case Kind::F2: return fn(uint16_t{}, [](uint16_t h) { return HalfToFloat(h); });
    case Kind::I4: return fn(int32_t{}, same);
    case Kind::I2: return fn(int16_t{}, same);
    case Kind::I1: return fn(int8_t{}, same);
    case Kind::U1: return fn(uint8_t{}, same);
    case Kind::U2: return fn(uint16_t{}, same);
    case Kind::U4: return fn(uint32_t{}, same);
    case Kind::B1: return fn(uint8_t{}, [](uint8_t v) { return uint8_t(v != 0); });
    case Kind::I8: return fn(int64_t{}, same);
    case Kind::U8: return fn(uint64_t{}, same);
    }
    return fn(uint8_t{}, same);
}

bool IsFloatKind(Kind kind) { return kind == Kind::F8 || kind == Kind::F4 || kind == Kind::F2; }

// The elements of raw (n of kind, in file order) into tensor->type, the
// type asked for, as the record's new storage in row-major order: a float
// kind's values by the type's store rule, an integer kind's exactly,
// refused where one does not fit.
int ConvertAsked(Tcl_Interp *interp, Tensor *tensor, const FileKind &kind, bool swap,
                 bool fortran, const unsigned char *raw, int64_t n)
{
    const int64_t kPiece = int64_t(1) << 22;
    if (!IsFloatKind(kind.kind)) {
        int64_t lo;
        uint64_t hi;
        ExactRange(tensor->type, &lo, &hi);
        InterruptPoll poll(interp, kPiece);
        int64_t bad = INT64_MAX;
        for (int64_t at = 0; at < n; at += kPiece) {
            const int64_t m = std::min(kPiece, n - at);
            const int64_t b = DispatchKind(kind.kind, [&](auto tag, auto) {
                using S = decltype(tag);
                return FirstOutside<S>(raw + at * kind.size, swap, tensor, fortran, at, m, lo,
                                       hi);
            });
            bad = std::min(bad, b);
            if (poll.Tick(m) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (bad != INT64_MAX) {
            return BadInteger(interp, tensor, kind, swap, fortran, raw, bad,
                              tensor_type_trans[tensor->type]);
        }
    }
    TclBlock<unsigned char> converted;
    Tensor tmp = *tensor;
    if (AllocTensorStorage(interp, &tmp, false) != TCL_OK) {
        return TCL_ERROR;
    }
    converted.Reset(static_cast<unsigned char *>(tmp.data));
    InterruptPoll poll(interp, kPiece);
    for (int64_t at = 0; at < n; at += kPiece) {
        const int64_t m = std::min(kPiece, n - at);
        DispatchType(tensor->type, [&](auto dtag) {
            using D = typename decltype(dtag)::type;
            D *dst = reinterpret_cast<D *>(converted.get()) + at;
            DispatchKind(kind.kind, [&](auto tag, auto value) {
                using S = decltype(tag);
                DecodeAs<S>(raw + at * kind.size, swap, dst, m, [&](S v) {
                    if constexpr (std::is_integral_v<decltype(value(v))>) {
                        return static_cast<D>(value(v));
                    } else {
                        return StoreAs<D>(static_cast<double>(value(v)));
                    }
                });
            });
        });
        if (poll.Tick(m) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Install(interp, tensor, fortran, &converted);
}

} // namespace

int ReadNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    return ReadNpyAs(interp, tensor, channel, -1);
}

int ReadNpyAs(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel, int want)
{
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    FileKind kind{};
    bool swap = false, fortran = false;
    if (ReadNpyShape(interp, channel, tensor, &kind, &swap, &fortran) != TCL_OK) {
        return TCL_ERROR;
    }
    const bool wide = kind.kind == Kind::I8 || kind.kind == Kind::U8;
    const bool asked = want >= 0 && (wide || want != kind.type);
    if (asked) {
        tensor->type = want;
    }
    int64_t bytes = StorageBytes(tensor);
    if (bytes < 0) {
        return Tensor_AllocData(interp, tensor);   // refuses with its message
    }
    const int64_t n = bytes / tensorElemSize[tensor->type];
    const char *shortMessage = "Error reading tensor data from .npy file";
    if (!asked && kind.sameBits && !swap && !fortran) {
        return ReadElementBlock(interp, channel, bytes, &tensor->data, shortMessage);
    }
    void *fileElements;
    if (ReadElementBlock(interp, channel, n * kind.size, &fileElements, shortMessage) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    TclBlock<unsigned char> raw(static_cast<unsigned char *>(fileElements));
    if (asked) {
        return n == 0 ? TCL_OK : ConvertAsked(interp, tensor, kind, swap, fortran, raw.get(), n);
    }
    if (wide) {
        if (n == 0) {
            tensor->type = TENSOR_INT;
        } else if (ChooseWideType(interp, tensor, kind, swap, fortran, raw.get(), n) !=
                   TCL_OK) {
            return TCL_ERROR;
        }
    }
    if (n == 0) {
        return TCL_OK;
    }
    return ConvertElements(interp, tensor, kind, swap, fortran, &raw, n);
}

namespace {

// The descr numpy gives the tensor's element type, in host byte order.
const char *Descr(int type)
{
    static const char *const little[] = {"<f8", "<f4", "<i4", "|u1", "<u2", "<u4"};
    static const char *const big[] = {">f8", ">f4", ">i4", "|u1", ">u2", ">u4"};
    return kLittleEndian ? little[type] : big[type];
}

// Magic, version, header length and the header dict padded with blanks to
// a multiple of 64 bytes and ended by a newline, as numpy lays it out.
std::string NpyPrelude(const Tensor *t)
{
    std::string dict = "{'descr': '";
    dict += Descr(t->type);
    dict += "', 'fortran_order': False, 'shape': (";
    for (int i = 0; i < t->order; i++) {
        dict += std::to_string(t->dims[i]);
        if (i + 1 < t->order || t->order == 1) {
            dict += i + 1 < t->order ? ", " : ",";
        }
    }
    dict += "), }";
    for (int major = 1; major <= 2; major++) {
        size_t fixed = major == 1 ? 10 : 12;
        size_t total = (fixed + dict.size() + 1 + 63) / 64 * 64;
        size_t len = total - fixed;
        if (major == 1 && len > 65535) {
            continue;
        }
        std::string out("\x93NUMPY", 6);
        out += static_cast<char>(major);
        out += '\0';
        for (size_t b = 0; b < fixed - 8; b++) {
            out += static_cast<char>((len >> (8 * b)) & 0xff);
        }
        out += dict;
        out.append(len - dict.size() - 1, ' ');
        out += '\n';
        return out;
    }
    return std::string();   // not reached: version 2 holds any header
}

} // namespace

int WriteNpy(Tcl_Interp *interp, Tensor *tensor, Tcl_Channel channel)
{
    std::string prelude = NpyPrelude(tensor);
    BinaryMode mode(channel);
    if (mode.Enter(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_Write(channel, prelude.data(), static_cast<int>(prelude.size())) !=
        static_cast<int>(prelude.size())) {
        return RaiseError(interp, ErrCode("IO"), "Error writing .npy header");
    }
    int64_t bytes = tensor->data == nullptr ? 0 : StorageBytes(tensor);
    if (!WriteElementBlock(channel, tensor->data, bytes)) {
        return RaiseError(interp, ErrCode("IO"), "Error writing tensor data to .npy file");
    }
    return TCL_OK;
}
