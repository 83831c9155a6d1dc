// exprInt.h --
//
//	Internal interface of tensor::expr: the token list, the parse tree
//	whose nodes also carry the values computed for them, and the routines
//	that the tokenizer, parser, evaluator and command share. The tree owns
//	everything it points to except the registered tensors it reads and
//	writes, so dropping it releases all of it on every path.

#ifndef TENSOR_EXPR_INT_H
#define TENSOR_EXPR_INT_H

#include "../core/tensorInt.h"

#include <memory>
#include <string>
#include <vector>

using TokenList = std::vector<std::string>;

// Deepest nesting of factors inside "(" and unary "-". The parser, the
// evaluator and the release of a tree recurse once per level, so the limit
// keeps any input from exhausting the stack.
constexpr int kMaxExprNesting = 1000;

// ---------------------------------------------------------------- records

// One range of index values; -1 in first or last stands for "end" until the
// section's tensor is known.
struct IndexRange {
    int first;
    int last;
    int step;
};

// The index values of one index position: its ranges in the order written.
struct IndexSet {
    std::vector<IndexRange> ranges;
    int nRanges() const { return static_cast<int>(ranges.size()); }
};

// The value of a tree node: empty, a scalar, or a double tensor of its own
// with one distinct name per index.
// A value may borrow a registered double tensor's storage when it is the
// whole of it (borrowed set): it is then only read, and made a copy of its
// own (OwnValue) before anything writes it.
struct TensorValue {
    int isScalar = 0;
    double scalar = 0.0;
    std::unique_ptr<TempTensor> tensor;
    std::string indexNames[TENSOR_MAX_ORDER];
    bool borrowed = false;

    TensorValue() = default;
    TensorValue(const TensorValue &) = delete;
    TensorValue &operator=(const TensorValue &) = delete;
    ~TensorValue()
    {
        if (borrowed && tensor) {
            tensor->get()->data = nullptr;
        }
    }
};

// A tensor written as name(index, ...) with a name and an index set per
// index position.
struct TensorSection {
    std::string name;
    Tensor *tensor = nullptr;           // registered tensor, borrowed
    int nIndices = 0;
    std::string indexNames[TENSOR_MAX_ORDER];
    IndexSet indexSets[TENSOR_MAX_ORDER];
    TensorValue value;
};

struct TensorExpr;

enum {
    TENSOR_FACTOR_NUMBER = 0,
    TENSOR_FACTOR_SECTION = 1,
    TENSOR_FACTOR_NEGATION = 2,
    TENSOR_FACTOR_EXPR = 3
};

struct TensorFactor {
    int kind = -1;
    double number = 0.0;
    std::unique_ptr<TensorSection> section;
    std::unique_ptr<TensorFactor> operand;      // the negated factor
    std::unique_ptr<TensorExpr> expr;           // the parenthesised expression
    TensorValue value;
};

// A chain of factors joined by "*" or "/"; op sits between this link's
// accumulated value and the next link's factor.
struct TensorTerm {
    std::unique_ptr<TensorFactor> factor;
    char op[2] = {0, 0};
    std::unique_ptr<TensorTerm> next;
    TensorValue value;

    TensorTerm() = default;
    TensorTerm(const TensorTerm &) = delete;
    TensorTerm &operator=(const TensorTerm &) = delete;
    // Releases the chain link by link: a long chain must not recurse.
    ~TensorTerm()
    {
        while (next) {
            next = std::move(next->next);
        }
    }
};

// A chain of terms joined by "+" or "-", like TensorTerm.
struct TensorExpr {
    std::unique_ptr<TensorTerm> term;
    char op[2] = {0, 0};
    std::unique_ptr<TensorExpr> next;
    TensorValue value;

    TensorExpr() = default;
    TensorExpr(const TensorExpr &) = delete;
    TensorExpr &operator=(const TensorExpr &) = delete;
    ~TensorExpr()
    {
        while (next) {
            next = std::move(next->next);
        }
    }
};

struct TensorStatement {
    std::unique_ptr<TensorSection> target;
    char op[3] = {0, 0, 0};             // "=", "+=", "-=", "*=" or "/="
    std::unique_ptr<TensorExpr> expr;
};

using ParseTree = std::vector<std::unique_ptr<TensorStatement>>;

// Row-major strides (in elements) of a tensor's indices.
inline void RowMajorStrides(const Tensor *t, ptrdiff_t strides[])
{
    ptrdiff_t stride = 1;
    for (int k = t->order - 1; k >= 0; k--) {
        strides[k] = stride;
        stride *= t->dims[k];
    }
}

// ---------------------------------------------------------------- tokens

int TokenIsWord(const char *token) TENSOR_HIDDEN;
int TokenizeWord(Tcl_Interp *interp, const char *word, int length,
                 TokenList &tokens) TENSOR_HIDDEN;

// ---------------------------------------------------------------- parsing

// Each parse routine starts at tokens[*pos] and, on success, leaves *pos on
// the first token it did not consume.
int ParseTensorSection(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                       std::unique_ptr<TensorSection> *out) TENSOR_HIDDEN;
int ParseTensorExpr(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                    int depth, std::unique_ptr<TensorExpr> *out) TENSOR_HIDDEN;

void AddRangeToIndexSet(IndexSet *set, const IndexRange *range) TENSOR_HIDDEN;
void FreeTensorValue(TensorValue *value) TENSOR_HIDDEN;
// Gives a borrowing value storage of its own; TCL_ERROR when it cannot be
// had.
int OwnValue(Tcl_Interp *interp, TensorValue *value) TENSOR_HIDDEN;

// Index-set selection, valid once "end" has been resolved.
int64_t NIndicesInRange(const IndexRange *range) TENSOR_HIDDEN;
int64_t IndexSetCount(const IndexSet &set) TENSOR_HIDDEN;
// Replaces "end" by extent - 1 and tells whether every value the set
// selects lies in 0..extent-1; *largest receives the largest value.
bool ResolveIndexSet(IndexSet &set, int extent, int *largest) TENSOR_HIDDEN;

// Walks the selection of a section, last position fastest, each position
// through its set's values in order. It keeps two offsets: the element
// offset in the walked tensor (strides[k] per unit of index value) and an
// ordinal offset (ordStrides[k] per value passed in set k), which places the
// matching element of a densely stored value. Sets must be resolved and
// checked, and no step may be 0.
class SelectionWalk {
public:
    SelectionWalk(int n, IndexSet *const sets[], const ptrdiff_t strides[],
                  const ptrdiff_t ordStrides[]);
    ptrdiff_t offset() const { return off_; }
    ptrdiff_t ordOffset() const { return ordOff_; }
    // One step; false once the walk is exhausted (back at its start).
    bool Next();
private:
    struct Position {
        const IndexRange *ranges;
        int nRanges;
        int range;                      // current range
        int value;                      // current index value
        ptrdiff_t ordinal;              // values passed in this set (may pass INT_MAX)
        ptrdiff_t stride;
        ptrdiff_t ordStride;
    };
    int n_;
    ptrdiff_t off_;
    ptrdiff_t ordOff_;
    Position pos_[TENSOR_MAX_ORDER];
};

inline bool SelectionWalk::Next()
{
    for (int k = n_ - 1; k >= 0; k--) {
        Position &p = pos_[k];
        const IndexRange &r = p.ranges[p.range];
        int64_t next = static_cast<int64_t>(p.value) + r.step;
        int value;
        if (r.step > 0 ? next <= r.last : next >= r.last) {
            value = static_cast<int>(next);
        } else if (p.range + 1 < p.nRanges) {
            p.range++;
            value = p.ranges[p.range].first;
        } else {
            // Passed its last value: restart and carry into position k-1.
            p.range = 0;
            value = p.ranges[0].first;
            off_ += (static_cast<ptrdiff_t>(value) - p.value) * p.stride;
            ordOff_ -= p.ordinal * p.ordStride;
            p.value = value;
            p.ordinal = 0;
            continue;
        }
        off_ += (static_cast<ptrdiff_t>(value) - p.value) * p.stride;
        ordOff_ += p.ordStride;
        p.value = value;
        p.ordinal++;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- cache

// A fresh, unevaluated copy of a parse tree (out is replaced).
void CloneParseTree(const ParseTree &tree, ParseTree *out) TENSOR_HIDDEN;
// The statements cached in a word's internal form, or NULL.
const ParseTree *CachedParseTree(Tcl_Obj *obj) TENSOR_HIDDEN;
// Keeps a copy of a word's parsed statements in its internal form.
void CacheParseTree(Tcl_Obj *obj, const ParseTree &tree) TENSOR_HIDDEN;

// ---------------------------------------------------------------- evaluation

int EvalTensorExpr(Tcl_Interp *interp, TensorExpr *expr) TENSOR_HIDDEN;
int EvalTensorTerm(Tcl_Interp *interp, TensorTerm *term) TENSOR_HIDDEN;
int EvalTensorFactor(Tcl_Interp *interp, TensorFactor *factor) TENSOR_HIDDEN;
int OperateOnTensorValue(Tcl_Interp *interp, TensorValue *a,
                         const TensorValue *b, int op) TENSOR_HIDDEN;

#endif // TENSOR_EXPR_INT_H
