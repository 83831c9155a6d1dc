// token.cc --
//
//	The tokenizer of tensor::expr: cuts the text of one argument word into
//	words, numbers, punctuation and operators. Tokens carry no kind; the
//	parser tells them apart by their text.

#include "exprInt.h"

#include <cctype>

namespace {

// Character classes of the current locale, for the 7-bit characters only:
// a byte of 0x80 or above belongs to no class and is thus illegal.
bool IsSpace(unsigned char c) { return c < 0x80 && isspace(c); }
bool IsDigit(unsigned char c) { return c < 0x80 && isdigit(c); }
bool IsAlpha(unsigned char c) { return c < 0x80 && isalpha(c); }
bool IsAlnum(unsigned char c) { return c < 0x80 && isalnum(c); }

bool IsWordStart(unsigned char c) { return c == '_' || IsAlpha(c); }
bool IsWordChar(unsigned char c) { return c == '_' || IsAlnum(c); }

int IllegalChar(Tcl_Interp *interp, const char *c, const char *tail)
{
    Tcl_Obj *msg = Tcl_NewStringObj("Illegal character \"", -1);
    Tcl_AppendToObj(msg, c, 1);
    Tcl_AppendToObj(msg, tail, -1);
    Tcl_SetObjResult(interp, msg);
    SetErrorCode(interp, ErrCode("EXPR"));
    return TCL_ERROR;
}

// Scans a number starting at word[p] (a digit): digits, an optional
// fraction, an optional exponent. Sets *end past it.
int ScanNumber(Tcl_Interp *interp, const char *word, int length, int p, int *end)
{
    auto u = [&](int i) { return static_cast<unsigned char>(word[i]); };
    while (p < length && IsDigit(u(p))) {
        p++;
    }
    if (p < length && word[p] == '.') {
        p++;
        while (p < length && IsDigit(u(p))) {
            p++;
        }
    }
    if (p < length && tolower(u(p)) == 'e') {
        p++;
        if (p < length && (word[p] == '+' || word[p] == '-')) {
            p++;
        }
        if (p >= length) {
            return RaiseError(interp, ErrCode("EXPR"), "Premature end of floating-point number");
        }
        if (!IsDigit(u(p))) {
            return IllegalChar(interp, word + p, "\" in float exponent");
        }
        while (p < length && IsDigit(u(p))) {
            p++;
        }
    }
    *end = p;
    return TCL_OK;
}

} // namespace

/*
 * TokenIsWord --
 *
 *	Tells whether a token is a word: a letter or "_", then letters, digits
 *	and "_". Tensor names and index names are words.
 */
int TokenIsWord(std::string_view token)
{
    if (token.empty() || !IsWordStart(static_cast<unsigned char>(token[0]))) {
        return 0;
    }
    for (size_t i = 1; i < token.size(); i++) {
        if (!IsWordChar(static_cast<unsigned char>(token[i]))) {
            return 0;
        }
    }
    return 1;
}

/*
 * TokenizeWord --
 *
 *	Appends the tokens of one argument word to the list.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with the lexical error as the result.
 */
int TokenizeWord(Tcl_Interp *interp, const char *word, int length, TokenList &tokens)
{
    auto u = [&](int i) { return static_cast<unsigned char>(word[i]); };
    int p = 0;
    while (p < length) {
        if (IsSpace(u(p))) {
            p++;
            continue;
        }
        unsigned char c = u(p);
        int end = p + 1;
        if (IsDigit(c)) {
            if (ScanNumber(interp, word, length, p, &end) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (IsWordStart(c)) {
            while (end < length && IsWordChar(u(end))) {
                end++;
            }
        } else if (strchr("():,;=", c) != nullptr && c != '\0') {
            // One character.
        } else if (c == '+' || c == '-' || c == '*' || c == '/') {
            if (end < length && word[end] == '=') {
                end++;
            } else if (c == '*' && end < length && word[end] == '*') {
                end++;                  // "**", Tcl's power operator
            }
        } else if (c == '^') {
            // One character.
        } else if (c == '.' && end < length && (word[end] == '*' || word[end] == '/')) {
            // ".*" or "./": a "." that ends a number belongs to the number,
            // so 2.*x stays 2. times x.
            end++;
        } else {
            return IllegalChar(interp, word + p, "\"");
        }
        tokens.emplace_back(word + p, static_cast<size_t>(end - p));
        p = end;
    }
    return TCL_OK;
}
