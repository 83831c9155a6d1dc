// numparse.cc --
//
//	Fast paths for the numbers of the ASCII tensor form; see numparse.h.

#include "numparse.h"

#include <cmath>
#include <charconv>
#include <cstdio>

#include <fast_float/fast_float.h>

namespace {

// The classes of the characters a number line may hold, looked up once per
// character so that a line is checked without a branch per character.
enum : unsigned char { kDigit = 1, kPointOrExponent = 2, kSign = 4, kBlank = 8, kOther = 16 };

struct CharClasses {
    unsigned char of[256];
    constexpr CharClasses() : of()
    {
        for (int c = 0; c < 256; c++) {
            of[c] = kOther;
        }
        for (int c = '0'; c <= '9'; c++) {
            of[c] = kDigit;
        }
        of[int('.')] = of[int('e')] = of[int('E')] = kPointOrExponent;
        of[int('+')] = of[int('-')] = kSign;
        of[int(' ')] = of[int('\t')] = kBlank;
    }
    unsigned char operator()(char c) const { return of[static_cast<unsigned char>(c)]; }
};
constexpr CharClasses kClassOf;

bool IsBlank(char c) { return kClassOf(c) == kBlank; }
bool IsDigit(char c) { return kClassOf(c) == kDigit; }

// Trims the characters IsSpace takes from both ends; false when nothing
// is left.
template <bool (*IsSpace)(char)> bool TrimBy(const char **first, const char **last)
{
    while (*first < *last && IsSpace(**first)) {
        (*first)++;
    }
    while (*last > *first && IsSpace((*last)[-1])) {
        (*last)--;
    }
    return *first < *last;
}

// Trims blanks and tabs; false when nothing is left.
bool Trim(const char **first, const char **last) { return TrimBy<IsBlank>(first, last); }

// The classes of the characters first..last, or-ed together.
unsigned Classes(const char *first, const char *last)
{
    unsigned classes = 0;
    for (const char *q = first; q < last; q++) {
        classes |= kClassOf(*q);
    }
    return classes;
}

// An integer of 1 to 15 digits, no leading zero unless it is 0: what Tcl
// reads as a decimal integer (a leading zero would make it octal), whose
// value converts to double exactly.
bool PlainInteger(const char *p, const char *end, int maxDigits, int64_t *value)
{
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        p++;
    }
    int n = static_cast<int>(end - p);
    if (n < 1 || n > maxDigits || (p[0] == '0' && n > 1)) {
        return false;
    }
    int64_t v = 0;
    for (; p < end; p++) {
        if (!IsDigit(*p)) {
            return false;
        }
        v = v * 10 + (*p - '0');
    }
    // Negated as an integer: "-0" is the integer 0, whose double is +0.
    *value = negative ? -v : v;
    return true;
}

} // namespace

bool FastLineDouble(const char *line, int length, double *value)
{
    const char *p = line, *end = line + length;
    while (p < end && IsBlank(*p)) {
        p++;
    }
    // fast_float reads the number and says where it ends, so the line is
    // passed over once: it must start with a digit, a point or a minus
    // sign before one (no "+", no "inf" or "nan", left to Tcl), and only
    // blanks may follow it.
    if (p == end || !(IsDigit(*p) || *p == '.' ||
                      (*p == '-' && p + 1 < end && (IsDigit(p[1]) || p[1] == '.')))) {
        return false;
    }
    double v;
    auto r = fast_float::from_chars(p, end, v);
    if (r.ec != std::errc()) {
        return false;
    }
    const char *numEnd = r.ptr;
    for (const char *q = numEnd; q < end; q++) {
        if (!IsBlank(*q)) {
            return false;
        }
    }
    if (Classes(p, numEnd) & kPointOrExponent) {
        // A decimal with a point or an exponent: Tcl reads it as decimal
        // (no octal), correctly rounded, as fast_float does.
        if (v == 0.0) {
            // Only a true zero: every mantissa digit 0 (an underflow goes
            // to Tcl, which knows its own rule for it).
            for (const char *q = p; q < numEnd && *q != 'e' && *q != 'E'; q++) {
                if (*q >= '1' && *q <= '9') {
                    return false;
                }
            }
        } else if (!std::isnormal(v)) {
            return false;
        }
        *value = v;
        return true;
    }
    // An integer, which Tcl reads as octal after a leading zero.
    int64_t iv;
    if (!PlainInteger(p, numEnd, 15, &iv)) {
        return false;
    }
    *value = static_cast<double>(iv);
    return true;
}

bool FastLineInt(const char *line, int length, int *value)
{
    const char *p = line, *end = line + length;
    if (!Trim(&p, &end)) {
        return false;
    }
    int64_t v;
    if (!PlainInteger(p, end, 9, &v)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

namespace {

bool IsFieldBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims the blanks of a CSV field; false when nothing is left.
bool TrimField(const char **first, const char **last)
{
    return TrimBy<IsFieldBlank>(first, last);
}

// Whether p..end is word, ignoring ASCII case.
bool IsWord(const char *p, const char *end, const char *word)
{
    for (; p < end && *word != '\0'; p++, word++) {
        if ((*p | 0x20) != *word) {
            return false;
        }
    }
    return p == end && *word == '\0';
}

// Trims a field and takes its optional sign; false when nothing is left.
bool TakeSign(const char **p, const char **end, bool *negative)
{
    if (!TrimField(p, end)) {
        return false;
    }
    *negative = **p == '-';
    if (**p == '-' || **p == '+') {
        ++*p;
    }
    return true;
}

} // namespace

bool CsvDouble(const char *p, int length, double *value)
{
    // The sign is taken here, as fast_float takes no "+" and would read the
    // special words in more spellings than numpy does ("nan(...)").
    const char *end = p + length;
    bool negative;
    if (!TakeSign(&p, &end, &negative)) {
        return false;
    }
    if (p < end && (IsDigit(*p) || *p == '.')) {
        double v;
        auto r = fast_float::from_chars(p, end, v);
        // Out of range is no error: the value is the overflow's inf or the
        // underflow's 0, as numpy takes it. Newer fast_float reports it.
        if ((r.ec != std::errc() && r.ec != std::errc::result_out_of_range) || r.ptr != end) {
            return false;
        }
        *value = negative ? -v : v;
        return true;
    }
    double special;
    if (IsWord(p, end, "inf") || IsWord(p, end, "infinity")) {
        special = HUGE_VAL;
    } else if (IsWord(p, end, "nan")) {
        special = std::nan("");
    } else {
        return false;
    }
    *value = negative ? -special : special;
    return true;
}

bool CsvInt(const char *p, int length, uint32_t *bits)
{
    const char *end = p + length;
    bool negative;
    if (!TakeSign(&p, &end, &negative)) {
        return false;
    }
    if (p == end) {
        return false;
    }
    uint64_t v = 0;
    for (; p < end; p++) {
        if (!IsDigit(*p)) {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) {
            return false;
        }
    }
    *bits = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    return true;
}

namespace {

// Right-aligns a number of n characters in a field of width, then "\n".
int Field(char *buf, const char *num, int n, int width)
{
    int pad = n < width ? width - n : 0;
    memset(buf, ' ', static_cast<size_t>(pad));
    memcpy(buf + pad, num, static_cast<size_t>(n));
    buf[pad + n] = '\n';
    return pad + n + 1;
}

// printf's "%.<precision>g" of a finite double: std::to_chars in the general
// format with a precision is defined to give exactly that text.
int FormatG(char *buf, double v, int precision, int width)
{
    if (!std::isfinite(v)) {
        char fmt[16];
        snprintf(fmt, sizeof fmt, "%%%d.%dg\n", width, precision);
        return snprintf(buf, 64, fmt, v);
    }
    char num[48];
    auto r = std::to_chars(num, num + sizeof num, v, std::chars_format::general, precision);
    return Field(buf, num, static_cast<int>(r.ptr - num), width);
}

} // namespace

int FormatDoubleLine(char *buf, double v)
{
    return FormatG(buf, v, 17, 25);
}

int FormatFloatLine(char *buf, double v)
{
    return FormatG(buf, v, 8, 15);
}

int FormatIntLine(char *buf, int64_t v)
{
    auto r = std::to_chars(buf, buf + 62, v);
    *r.ptr = '\n';
    return static_cast<int>(r.ptr - buf) + 1;
}
