// parse.cc --
//
//	The recursive-descent parser of tensor::expr statements: sections with
//	their index sets, factors, terms and expressions. Also the selection
//	rules of index sets, which operands and targets share.

#include "exprInt.h"

#include <algorithm>
#include <climits>

namespace {

// The whole token must equal text. The position is not checked here, so callers compare it with
// the token count first.
bool Is(const TokenList &tokens, int pos, const char *text)
{
    return tokens[pos] == text;
}

// A range bound: "end" (kept as -1) or a non-negative integer.
int ParseBound(Tcl_Interp *interp, std::string_view token, int *bound)
{
    if (token == "end") {
        *bound = -1;
        return TCL_OK;
    }
    // Tcl_GetInt needs a terminated string, which a string_view does not promise, hence the
    // temporary copy. A failed conversion leaves Tcl's own message in the interpreter.
    if (Tcl_GetInt(interp, std::string(token).c_str(), bound) != TCL_OK) {
        return TCL_ERROR;
    }
    // A written -1 must not get through: it would be indistinguishable from the marker for "end"
    // and ResolveRanges would turn it into extent - 1.
    if (*bound < 0) {
        return RaiseError(interp, ErrCode("EXPR"), "Indices cannot be negative");
    }
    return TCL_OK;
}

/*
 * ParseRange --
 *
 *	bound, bound ":" bound, or bound ":" bound ":" ?-?step; appends the range
 *	to the set.
 */
int ParseRange(Tcl_Interp *interp, int *pos, const TokenList &tokens, IndexSpec *set)
{
    const int count = static_cast<int>(tokens.size());
    // The scan moves a local cursor, and *pos is set only once the whole range has been accepted.
    int p = *pos;
    IndexRange range;
    if (ParseBound(interp, tokens[p], &range.first) != TCL_OK) {
        return TCL_ERROR;
    }
    // A lone bound is a range of one value, so "3" becomes 3:3:1.
    range.last = range.first;
    range.step = 1;
    p++;
    // A range can never be the last thing in a section, since at least a ")" must close the index
    // list. Running out of tokens is therefore an error here and after the second bound.
    if (p >= count) {
        return RaiseError(interp, ErrCode("EXPR"), "Premature end of index range");
    }
    if (Is(tokens, p, ":")) {
        p++;
        if (p >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Premature end of index range");
        }
        if (ParseBound(interp, tokens[p], &range.last) != TCL_OK) {
            return TCL_ERROR;
        }
        p++;
        if (p >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Premature end of index range");
        }
        if (Is(tokens, p, ":")) {
            p++;
            if (p >= count) {
                return RaiseError(interp, ErrCode("EXPR"), "Premature end of index range");
            }
            bool negative = false;
            if (Is(tokens, p, "-")) {
                p++;
                if (p >= count) {
                    return RaiseError(interp, ErrCode("EXPR"),
                                      "No number after \"-\" in index range step");
                }
                negative = true;
            }
            int step;
            if (Tcl_GetInt(interp, std::string(tokens[p]).c_str(), &step) != TCL_OK) {
                return TCL_ERROR;
            }
            // Negated without overflow: -INT_MIN wraps to itself.
            range.step = negative ? static_cast<int>(0u - static_cast<unsigned>(step)) : step;
            p++;
            // A step of 0 would never leave its first value and has no count.
            if (range.step == 0) {
                return RaiseError(interp, ErrCode("EXPR"), "Index range step cannot be 0");
            }
        }
    }
    // Ranges are kept in written order, overlaps included: (0:4:2,1) appends 0:4:2 and 1:1:1,
    // which later count as 3 + 1 = 4 values.
    set->ranges.push_back(range);
    *pos = p;
    return TCL_OK;
}

// After an item of a parenthesised list: ")" ends the list (*closed
// true), "," must be followed by another item. premature is the list's
// message for tokens that end before either, or right after the comma,
// and expected its message for any other token.
int ListSeparator(Tcl_Interp *interp, int *pos, const TokenList &tokens, const char *premature,
                  const char *expected, bool *closed)
{
    const int count = static_cast<int>(tokens.size());
    if (*pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), premature);
    }
    *closed = Is(tokens, *pos, ")");
    if (!*closed && !Is(tokens, *pos, ",")) {
        return RaiseError(interp, ErrCode("EXPR"), expected);
    }
    (*pos)++;
    if (!*closed && *pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), premature);
    }
    return TCL_OK;
}

// "=" has been consumed: a single range or a parenthesised list of ranges.
int ParseIndexSet(Tcl_Interp *interp, int *pos, const TokenList &tokens, IndexSpec *set)
{
    const int count = static_cast<int>(tokens.size());
    if (!Is(tokens, *pos, "(")) {
        return ParseRange(interp, pos, tokens, set);
    }
    (*pos)++;
    if (*pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), "'(' not followed by index set");
    }
    for (;;) {
        if (ParseRange(interp, pos, tokens, set) != TCL_OK) {
            return TCL_ERROR;
        }
        bool closed;
        if (ListSeparator(interp, pos, tokens, "Premature end of index set",
                          "Expected comma, didn't get one", &closed) != TCL_OK) {
            return TCL_ERROR;
        }
        if (closed) {
            return TCL_OK;
        }
    }
}

// Declared ahead because the grammar is circular: a factor may hold a parenthesised expression,
// whose terms lead back to factors.
int ParseTensorFactor(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                      NameTable &names, int depth, TensorFactor *factor);

/*
 * ParseMoreTensorFactors --
 *
 *	The "*"/"/" tail of a term: appends links after the given one while the
 *	next token continues the term.
 */
int ParseMoreTensorFactors(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                           NameTable &names, int depth, TensorTerm *link)
{
    const int count = static_cast<int>(tokens.size());
    for (;;) {
        if (*pos >= count) {
            return TCL_OK;
        }
        const std::string_view token = tokens[*pos];
        if (token == "*" || token == "/") {
            link->op = token[0];
        } else if (token == ".*") {
            link->op = kOpElemMul;
        } else if (token == "./") {
            link->op = kOpElemDiv;
        } else {
            return TCL_OK;
        }
        (*pos)++;
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected another factor in expression");
        }
        link->next.reset(new TensorTerm);
        link = link->next.get();
        if (ParseTensorFactor(interp, pos, tokens, names, depth, &link->factor) != TCL_OK) {
            return TCL_ERROR;
        }
    }
}

/*
 * ParseTensorTerm --
 *
 *	factor, then any number of ("*" or "/") factor, into term.
 */
int ParseTensorTerm(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                    NameTable &names, int depth, TensorTerm *term)
{
    if (ParseTensorFactor(interp, pos, tokens, names, depth, &term->factor) != TCL_OK) {
        return TCL_ERROR;
    }
    return ParseMoreTensorFactors(interp, pos, tokens, names, depth, term);
}

/*
 * ParseMoreTensorTerms --
 *
 *	The "+"/"-" tail of an expression, like ParseMoreTensorFactors.
 */
int ParseMoreTensorTerms(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                         NameTable &names, int depth, TensorExpr *link)
{
    const int count = static_cast<int>(tokens.size());
    while (*pos < count && (Is(tokens, *pos, "+") || Is(tokens, *pos, "-"))) {
        // As with factors, the left link carries the operator: a - b + c puts '-' on a and '+' on
        // b. PlanFastStatement relies on this when it carries link->op over to the next term.
        link->op = tokens[*pos][0];
        (*pos)++;
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected another term in expression");
        }
        link->next.reset(new TensorExpr);
        link = link->next.get();
        if (ParseTensorTerm(interp, pos, tokens, names, depth, &link->term) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// True when the tokens after name "(" at pos begin a call rather than a
// section: a section's parenthesis holds nothing or starts with an index
// name followed by ",", ")" or "=", which no expression does. Tokens that
// run out leave it a section, for the section's own messages.
bool IsCall(const TokenList &tokens, int pos)
{
    const int count = static_cast<int>(tokens.size());
    if (pos + 2 >= count || !Is(tokens, pos + 1, "(") || Is(tokens, pos + 2, ")")) {
        return false;
    }
    if (!TokenIsWord(tokens[pos + 2])) {
        return true;
    }
    return pos + 3 < count && !Is(tokens, pos + 3, ",") && !Is(tokens, pos + 3, ")") &&
           !Is(tokens, pos + 3, "=");
}

// name "(" expression {"," expression} ")": min and max take two
// arguments, every other function one.
int ParseCall(Tcl_Interp *interp, int *pos, const TokenList &tokens, NameTable &names,
              int depth, TensorFactor *factor)
{
    const int count = static_cast<int>(tokens.size());
    factor->kind = TENSOR_FACTOR_CALL;
    factor->func = names.Intern(tokens[*pos]);
    *pos += 2;
    for (;;) {
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected expression after \"(\"");
        }
        factor->args.emplace_back();
        if (ParseTensorExpr(interp, pos, tokens, names, depth + 1, &factor->args.back()) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Missing right paren");
        }
        if (Is(tokens, *pos, ")")) {
            (*pos)++;
            break;
        }
        if (!Is(tokens, *pos, ",")) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected ',' or ')'");
        }
        (*pos)++;
    }
    const size_t want = IsMinMax(factor->func) ? 2 : 1;
    if (factor->args.size() != want) {
        return RaiseError(interp, ErrCode("EXPR"),
                          factor->args.size() > want ? "Too many" : "Too few",
                          " arguments for function \"", *factor->func, "\"");
    }
    return TCL_OK;
}

/*
 * ParseUnary --
 *
 *	"-" unary, "(" expression ")", a call, a section, or a number. depth
 *	counts the "(", unary "-", calls and powers that enclose this factor.
 */
int ParseUnary(Tcl_Interp *interp, int *pos, const TokenList &tokens, NameTable &names,
               int depth, TensorFactor *factor)
{
    const int count = static_cast<int>(tokens.size());
    if (depth > kMaxExprNesting) {
        return RaiseError(interp, ErrCode("EXPR"), "Expression nested too deeply (more than ",
                          kMaxExprNesting, " levels of \"(\" and \"-\")");
    }
    const std::string_view token = tokens[*pos];
    if (token == "-") {
        factor->kind = TENSOR_FACTOR_NEGATION;
        (*pos)++;
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected factor after \"-\"");
        }
        factor->operand.reset(new TensorFactor);
        return ParseUnary(interp, pos, tokens, names, depth + 1, factor->operand.get());
    }
    if (token == "(") {
        factor->kind = TENSOR_FACTOR_EXPR;
        (*pos)++;
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected expression after \"(\"");
        }
        if (ParseTensorExpr(interp, pos, tokens, names, depth + 1, &factor->expr) != TCL_OK) {
            return TCL_ERROR;
        }
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Missing right paren");
        }
        if (!Is(tokens, *pos, ")")) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected right paren, didn't get one");
        }
        (*pos)++;
        return TCL_OK;
    }
    if (TokenIsWord(token)) {
        if (IsCall(tokens, *pos)) {
            return ParseCall(interp, pos, tokens, names, depth, factor);
        }
        factor->kind = TENSOR_FACTOR_SECTION;
        return ParseTensorSection(interp, pos, tokens, names, &factor->section);
    }
    const std::string text(token);
    if (Tcl_GetDouble(nullptr, text.c_str(), &factor->number) != TCL_OK) {
        return RaiseError(interp, ErrCode("EXPR"), "Expecting factor, got \"", text, "\"");
    }
    factor->kind = TENSOR_FACTOR_NUMBER;
    (*pos)++;
    return TCL_OK;
}

/*
 * ParseTensorFactor --
 *
 *	unary, then optionally ("^" or "**") factor: the power groups to the
 *	right and binds looser than unary minus, as in Tcl's expr.
 */
int ParseTensorFactor(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                      NameTable &names, int depth, TensorFactor *factor)
{
    const int count = static_cast<int>(tokens.size());
    if (ParseUnary(interp, pos, tokens, names, depth, factor) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*pos >= count || !(Is(tokens, *pos, "^") || Is(tokens, *pos, "**"))) {
        return TCL_OK;
    }
    (*pos)++;
    if (*pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), "Expected factor after \"^\"");
    }
    auto base = std::make_unique<TensorFactor>(std::move(*factor));
    *factor = TensorFactor();
    factor->kind = TENSOR_FACTOR_POWER;
    factor->operand = std::move(base);
    factor->exponent.reset(new TensorFactor);
    return ParseTensorFactor(interp, pos, tokens, names, depth + 1, factor->exponent.get());
}

} // namespace

/*
 * ParseTensorSection --
 *
 *	word "(" ?index ?, index ...?? ")", each index a word with an optional
 *	"=" index-set; at most 16 indices.
 */
int ParseTensorSection(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                       NameTable &names, std::unique_ptr<TensorSection> *out)
{
    const int count = static_cast<int>(tokens.size());
    if (!TokenIsWord(tokens[*pos])) {
        return RaiseError(interp, ErrCode("EXPR"), "Expecting word, didn't get one.");
    }
    out->reset(new TensorSection);
    TensorSection *section = out->get();
    section->name = names.Intern(tokens[*pos]);
    (*pos)++;
    if (*pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), "No \"(\" found.");
    }
    if (!Is(tokens, *pos, "(")) {
        return RaiseError(interp, ErrCode("EXPR"), "Expecting \"(\", got something else.");
    }
    (*pos)++;
    section->nIndices = 0;
    if (*pos >= count) {
        return RaiseError(interp, ErrCode("EXPR"), "Missing index");
    }
    if (Is(tokens, *pos, ")")) {
        (*pos)++;
        return TCL_OK;
    }
    for (;;) {
        if (!TokenIsWord(tokens[*pos])) {
            return RaiseError(interp, ErrCode("EXPR"), "Expected word, didn't get one");
        }
        section->indices.emplace_back();
        SectionIndex &index = section->indices.back();
        index.name = names.Intern(tokens[*pos]);
        (*pos)++;
        if (*pos >= count) {
            return RaiseError(interp, ErrCode("EXPR"), "Premature end of index list");
        }
        // Without "=" the set stays empty, which stands for the whole extent.
        if (Is(tokens, *pos, "=")) {
            (*pos)++;
            if (*pos >= count) {
                return RaiseError(interp, ErrCode("EXPR"), "'=' not followed by index set");
            }
            if (ParseIndexSet(interp, pos, tokens, &index.set) != TCL_OK) {
                return TCL_ERROR;
            }
            index.set.ranges.shrink_to_fit();
        }
        section->nIndices++;
        bool closed;
        if (ListSeparator(interp, pos, tokens, "Premature end of index list",
                          "Expected ',' or ')'", &closed) != TCL_OK) {
            return TCL_ERROR;
        }
        if (closed) {
            section->indices.shrink_to_fit();
            return TCL_OK;
        }
        if (section->nIndices == TENSOR_MAX_ORDER) {
            return RaiseError(interp, ErrCode("EXPR"), "Too many indices");
        }
    }
}

/*
 * ParseTensorExpr --
 *
 *	term, then any number of ("+" or "-") term. Called with a token left.
 */
int ParseTensorExpr(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                    NameTable &names, int depth, std::unique_ptr<TensorExpr> *out)
{
    out->reset(new TensorExpr);
    if (ParseTensorTerm(interp, pos, tokens, names, depth, &(*out)->term) != TCL_OK) {
        return TCL_ERROR;
    }
    // The first token that is neither "+" nor "-" is left unread for the caller to judge:
    // ParseStatements expects ";" there, a parenthesised factor expects ")".
    return ParseMoreTensorTerms(interp, pos, tokens, names, depth, out->get());
}

/*
 * FreeTensorValue --
 *
 *	Empties a value, releasing the tensor it holds.
 */
void FreeTensorValue(TensorValue *value)
{
    if (!value->isScalar && value->tensor) {
        // The data of a borrowed value belongs to another tensor. Clearing the pointer before the
        // release keeps that storage from being freed with this holder.
        if (value->borrowed) {
            value->tensor->get()->data = nullptr;
        }
        value->tensor.reset();
    }
    // The value ends up as an empty non-scalar, so a second call finds no tensor and releases
    // nothing.
    value->isScalar = 0;
    value->borrowed = false;
}

/*
 * NIndicesInRange --
 *
 *	Number of values a resolved range selects; its first value counts even
 *	when it lies beyond last.
 */
int64_t NIndicesInRange(const IndexRange *range)
{
    // Widened because 0:INT_MAX selects one value more than an int can hold.
    int64_t first = range->first, last = range->last, step = range->step;
    if ((step > 0 && last >= first) || (step < 0 && last <= first)) {
        // Division drops the unreachable tail: 1:8:3 gives 7 / 3 + 1 = 3 values (1, 4, 7), and
        // 5:0:-2 gives -5 / -2 + 1 = 3 values (5, 3, 1).
        return (last - first) / step + 1;
    }
    return 1;
}

// Values selected by more than one range count each time, so (0:2,1) gives 4. The ranges must be
// resolved first, as "end" is still -1 before that.
int64_t IndexSetCount(const IndexSet &set)
{
    int64_t n = 0;
    for (int i = 0; i < set.count; i++) {
        n += NIndicesInRange(&set.ranges[i]);
    }
    return n;
}

namespace {

/*
 * ResolveRanges --
 *
 *	Replaces "end" by extent - 1 in every range of a set and checks that
 *	every selected value lies in 0..extent-1.
 *
 * Results:
 *	True when the set lies within the extent. *largest is the largest
 *	value selected.
 */
bool ResolveRanges(IndexRange *ranges, int n, int extent, int *largest)
{
    bool inside = true;
    int64_t most = INT64_MIN;
    for (int i = 0; i < n; i++) {
        IndexRange &r = ranges[i];
        // The ranges are rewritten in place, so the caller must pass a copy: a cached parse tree
        // has to keep its -1 for later runs, when the extent may differ.
        if (r.first == -1) {
            r.first = extent - 1;
        }
        if (r.last == -1) {
            r.last = extent - 1;
        }
        int64_t first = r.first, last = r.last, step = r.step;
        // The check uses the values really reached, not the written last. With extent 9, 0:9:4
        // passes, since high is 0 + 4 * (9 / 4) = 8. Going down, 7:0:-3 has low 7 - 3 * 2 = 1.
        // When last lies on the wrong side of first, only first is selected, in agreement with
        // NIndicesInRange.
        int64_t high = first, low = first;
        if (step > 0 && last > first) {
            high = first + step * ((last - first) / step);
        } else if (step < 0 && last < first) {
            low = first + step * ((last - first) / step);
        }
        if (high > most) {
            most = high;
        }
        // The loop goes on after a range outside the extent, so that *largest covers the whole
        // set. An extent of 0 fails for every range, including the one that stands for a whole
        // index.
        if (high >= extent || low < 0) {
            inside = false;
        }
    }
    *largest = static_cast<int>(most);
    return inside;
}

} // namespace

// Copies the parsed ranges into this object's storage and resolves them there, leaving the section
// unchanged. dims needs an entry for each index, so StoreStatement compares the orders first. On
// failure *bad is the zero-based position, and the positions after it are not filled in.
bool Selection::Resolve(const TensorSection &s, const int dims[], int *bad, int *largest)
{
    const int n = s.nIndices;
    size_t total = 0;
    for (int k = 0; k < n; k++) {
        // An empty set still takes one slot, for the range that will stand for its whole extent:
        // sets of 1, 0 and 4 ranges need 1 + 1 + 4 = 6.
        total += std::max<size_t>(1, s.indices[k].set.ranges.size());
    }
    IndexRange *buf = local_;
    if (total > TENSOR_MAX_ORDER) {
        // Sized once, before any pointer into it is handed out; growing it inside the loop below
        // could leave earlier sets[k].ranges dangling.
        heap_.resize(total);
        buf = heap_.data();
    }
    for (int k = 0; k < n; k++) {
        const std::vector<IndexRange> &ranges = s.indices[k].set.ranges;
        int count = static_cast<int>(ranges.size());
        if (count == 0) {
            // This is 0:end:1, which ResolveRanges turns into 0..4 for an extent of 5.
            buf[0] = IndexRange{0, -1, 1};
            count = 1;
        } else {
            std::copy(ranges.begin(), ranges.end(), buf);
        }
        sets[k].ranges = buf;
        sets[k].count = count;
        ptrs[k] = &sets[k];
        if (!ResolveRanges(buf, count, dims[k], largest)) {
            *bad = k;
            return false;
        }
        // The ranges of all positions lie one after another in the same buffer.
        buf += count;
    }
    return true;
}

// The walk starts on its first element, so callers use offset() before the first Next(), as the do
// loop in StoreElements does. Each set needs at least one range, because ranges[0] is read
// unconditionally. With n == 0 both offsets are 0, the single element of an order 0 tensor.
SelectionWalk::SelectionWalk(int n, IndexSet *const sets[], const ptrdiff_t strides[],
                             const ptrdiff_t ordStrides[])
    : n_(n), off_(0), ordOff_(0)
{
    for (int k = 0; k < n; k++) {
        Position &p = pos_[k];
        // The walk refers to the ranges of the set, so the Selection behind them must outlive it.
        p.ranges = sets[k]->ranges;
        p.nRanges = sets[k]->nRanges();
        p.range = 0;
        p.value = p.ranges[0].first;
        p.ordinal = 0;
        p.stride = strides[k];
        p.ordStride = ordStrides != nullptr ? ordStrides[k] : 0;
        // Sums the first selected value of each position times its stride: for strides 4 and 1,
        // i=1 and j=2:3 start at 1 * 4 + 2 * 1 = 6. The ordinal offset needs no such sum, since
        // every ordinal starts at 0.
        off_ += p.value * p.stride;
    }
}
