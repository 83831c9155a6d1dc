// numparse.cc --
//
//	Fast paths for the numbers of the ASCII tensor form; see numparse.h.

#include "numparse.h"

#include <charconv>
#include <cstdio>

#if __has_include(<fast_float/fast_float.h>)
#include <fast_float/fast_float.h>
#define TENSOR_HAVE_FAST_FLOAT 1
#endif

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Trims blanks and tabs; false when nothing is left.
bool Trim(const char **first, const char **last)
{
    while (*first < *last && IsBlank(**first)) {
        (*first)++;
    }
    while (*last > *first && IsBlank((*last)[-1])) {
        (*last)--;
    }
    return *first < *last;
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
    if (!Trim(&p, &end)) {
        return false;
    }
    bool pointOrExponent = false;
    for (const char *q = p; q < end; q++) {
        char c = *q;
        if (c == '.' || c == 'e' || c == 'E') {
            pointOrExponent = true;
        } else if (!IsDigit(c) && c != '-' && c != '+') {
            return false;
        }
    }
    if (!pointOrExponent) {
        int64_t v;
        if (!PlainInteger(p, end, 15, &v)) {
            return false;
        }
        *value = static_cast<double>(v);
        return true;
    }
#ifdef TENSOR_HAVE_FAST_FLOAT
    // A decimal with a point or an exponent: Tcl reads it as decimal (no
    // octal), correctly rounded, and so does fast_float. A leading "+" is
    // left to Tcl.
    double v;
    auto r = fast_float::from_chars(p, end, v);
    if (r.ec != std::errc() || r.ptr != end) {
        return false;
    }
    if (v == 0.0) {
        // Only a true zero: every mantissa digit 0 (an underflow goes to
        // Tcl, which knows its own rule for it).
        for (const char *q = p; q < end && *q != 'e' && *q != 'E'; q++) {
            if (*q >= '1' && *q <= '9') {
                return false;
            }
        }
    } else if (!std::isnormal(v)) {
        return false;
    }
    *value = v;
    return true;
#else
    return false;
#endif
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
