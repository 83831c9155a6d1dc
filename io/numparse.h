// numparse.h --
//
//	The fast reading and writing of the numbers of the ASCII tensor form,
//	and the reading of CSV fields.
//	The readers take only texts in a plain decimal subset, for which they
//	give exactly the number Tcl_GetDouble or Tcl_GetInt gives, and refuse
//	everything else, which the caller then hands to Tcl. The writers give
//	exactly the text of the printf formats the form is defined by.

#ifndef TENSOR_NUMPARSE_H
#define TENSOR_NUMPARSE_H

#include "../core/tensorInt.h"

// A line holding one plain decimal number between blanks or tabs: digits
// with an optional point and exponent, or an integer without a leading
// zero. True with *value set when the line is such a number and its double
// is a normal number or a zero; false for any other text.
bool FastLineDouble(const char *line, int length, double *value) TENSOR_HIDDEN;

// A line holding one decimal integer of at most nine digits without a
// leading zero (or 0 itself), between blanks or tabs.
bool FastLineInt(const char *line, int length, int *value) TENSOR_HIDDEN;

// The number of a CSV field as numpy.loadtxt reads it, between blanks
// (spaces, tabs, line ends): for CsvDouble an optional sign, then decimal
// digits with an optional point and exponent (leading zeros are decimal,
// "-0" is a negative zero), or inf, infinity or nan in any case, correctly
// rounded; for CsvInt an optional sign and decimal digits, of magnitude at
// most 4294967295, as the low 32 bits of the value. Both run in time linear
// in the field's length and refuse anything else, NUL bytes included.
bool CsvDouble(const char *p, int length, double *value) TENSOR_HIDDEN;
bool CsvInt(const char *p, int length, uint32_t *bits) TENSOR_HIDDEN;

// The element line of the ASCII form, "%25.17g\n" for doubles and
// "%15.8g\n" for floats (widened), "%1u\n" for "unsigned" and "%1d\n" for
// the other integer types (byte and short as unsigned values); returns its
// length. buf has room for 64 characters.
int FormatDoubleLine(char *buf, double v) TENSOR_HIDDEN;
int FormatFloatLine(char *buf, double v) TENSOR_HIDDEN;
int FormatIntLine(char *buf, int64_t v) TENSOR_HIDDEN;

#endif // TENSOR_NUMPARSE_H
