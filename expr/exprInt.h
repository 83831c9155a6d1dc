// exprInt.h --
//
//	Internal interface of tensor::expr: the token list, the parse tree
//	(read only once built: a run keeps the values it computes in its own
//	frames), and the routines that the tokenizer, parser, evaluator and
//	command share. The tree owns everything it points to, so dropping it
//	releases all of it on every path.

#ifndef TENSOR_EXPR_INT_H
#define TENSOR_EXPR_INT_H

#include "../core/tensorInt.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Tokens point into the text of the argument words, which outlive them.
using TokenList = std::vector<std::string_view>;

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

// The index values of one index position as written: its ranges in order.
// No ranges stands for the whole extent (an index written without "="),
// the common case, which so costs no storage.
struct IndexSpec {
    std::vector<IndexRange> ranges;
};

// The index values of one position once "end" is resolved against a
// tensor: a view of ranges held by a Selection.
struct IndexSet {
    const IndexRange *ranges;
    int count;
    int nRanges() const { return count; }
};

// An index or tensor name. Every name of a parse tree is kept once in the
// tree's name table, so two names are equal exactly when their pointers
// are.
using IndexName = const std::string *;

// The value of a node under evaluation: empty, a scalar, or a double
// tensor of its own with one distinct name per index. Values live in the
// evaluator's frames, never in the tree, so a tree costs only what its text
// says and is never changed by a run.
// A value may borrow a registered double tensor's storage when it is the
// whole of it (borrowed set): it is then only read, and made a copy of its
// own (OwnValue) before anything writes it.
struct TensorValue {
    int isScalar = 0;
    double scalar = 0.0;
    std::unique_ptr<TempTensor> tensor;
    IndexName indexNames[TENSOR_MAX_ORDER] = {};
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

// One index position of a section: its name and its index values.
struct SectionIndex {
    IndexName name;
    IndexSpec set;
};

// The tensor a section's name found last, kept for the next run while the
// registry's generation says no tensor was created, renamed or deleted
// since, in the same interpreter and namespace (see SectionTensor).
struct NameCache {
    Tcl_Interp *interp = nullptr;
    Tcl_Namespace *ns = nullptr;
    uint64_t generation = 0;
    Tensor *tensor = nullptr;
};

// A tensor written as name(index, ...). Its cache is the one part of a
// tree a run writes.
struct TensorSection {
    IndexName name = nullptr;
    int nIndices = 0;
    std::vector<SectionIndex> indices;  // nIndices of them
    mutable NameCache cache;
};

// The index sets of a section resolved against the extents of the tensor
// it names. Ranges are copied into a small buffer of its own, or onto the
// heap when a section lists more of them than that holds.
class Selection {
public:
    Selection() = default;
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;
    // Resolves every position in order and stops at the first whose values
    // leave 0..dims[k]-1: false then, with *bad its position and *largest
    // its largest value.
    bool Resolve(const TensorSection &s, const int dims[], int *bad, int *largest);
    // True when each of the first n positions selects all of 0..dims[k]-1,
    // in increasing order.
    bool Whole(int n, const int dims[]) const
    {
        for (int k = 0; k < n; k++) {
            const IndexSet &set = sets[k];
            if (set.nRanges() != 1 || set.ranges[0].first != 0 || set.ranges[0].step != 1 ||
                set.ranges[0].last != dims[k] - 1) {
                return false;
            }
        }
        return true;
    }
    IndexSet sets[TENSOR_MAX_ORDER];
    IndexSet *ptrs[TENSOR_MAX_ORDER];   // &sets[k], for the walks
private:
    IndexRange local_[TENSOR_MAX_ORDER];
    std::vector<IndexRange> heap_;
};

struct TensorExpr;

enum {
    TENSOR_FACTOR_NUMBER = 0,
    TENSOR_FACTOR_SECTION = 1,
    TENSOR_FACTOR_NEGATION = 2,
    TENSOR_FACTOR_EXPR = 3,
    TENSOR_FACTOR_POWER = 4,
    TENSOR_FACTOR_CALL = 5
};

// The elementwise operators of a term ".*" and "./", and the operations
// of OperateOnTensorValue beyond the four of arithmetic: "^", min and max.
constexpr char kOpElemMul = 'M';
constexpr char kOpElemDiv = 'D';
constexpr char kOpPower = '^';
constexpr char kOpMin = 'n';
constexpr char kOpMax = 'x';

struct TensorFactor {
    int kind = -1;
    double number = 0.0;
    std::unique_ptr<TensorSection> section;
    std::unique_ptr<TensorFactor> operand;      // the negated factor, or a power's base
    std::unique_ptr<TensorFactor> exponent;     // a power's exponent
    std::unique_ptr<TensorExpr> expr;           // the parenthesised expression
    IndexName func = nullptr;                   // a call's function name
    std::vector<std::unique_ptr<TensorExpr>> args;  // and its arguments
};

// True for the two-argument functions of tensor::expr itself, which no
// function of "apply" replaces.
inline bool IsMinMax(IndexName func) { return *func == "min" || *func == "max"; }

// A chain of factors joined by "*", "/", ".*" (kOpElemMul) or "./"
// (kOpElemDiv); op sits between this link's factor (or the value
// accumulated up to it) and the next link's factor.
// A link holds its factor (and an expression link its term) in place, so a
// chain costs one block per link.
struct TensorTerm {
    TensorFactor factor;
    char op = 0;
    std::unique_ptr<TensorTerm> next;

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
    TensorTerm term;
    char op = 0;
    std::unique_ptr<TensorExpr> next;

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

// A statement a run may take straight through (fast.cc): a sum or
// difference of numbers and whole sections, every section naming the
// target's distinct indices in the target's order. Its terms in order; none
// when the statement is of any other form, which only the general
// evaluator runs. Made once when the statement is parsed.
struct FastTerm {
    char op;                            // '+' or '-' (the first term's is '+')
    const TensorSection *section;       // or NULL for a number
    double number;
};
constexpr int kFastMaxTerms = 16;

// The last failure of a statement's shape check with the tensors and
// shapes it met (check.cc); a run that meets the same ones fails the same
// way without the walk.
struct CheckFailure;
struct CheckFailureDeleter {
    void operator()(CheckFailure *failure) const;
};

struct TensorStatement {
    std::unique_ptr<TensorSection> target;
    char op[3] = {0, 0, 0};             // "=", "+=", "-=", "*=" or "/="
    std::unique_ptr<TensorExpr> expr;
    std::vector<FastTerm> fast;
    mutable std::unique_ptr<CheckFailure, CheckFailureDeleter> failure;
};

// The names of a parse tree, each kept once; the set's nodes do not move,
// so pointers to its strings stay valid as it grows.
class NameTable {
public:
    IndexName Intern(std::string_view name)
    {
        return &*names_.insert(std::string(name)).first;
    }
private:
    std::unordered_set<std::string> names_;
};

// The statements of one or more argument words, read only once parsed: a
// run evaluates them in place, so a cached tree serves every run (and every
// duplicate of its Tcl_Obj) without a copy. Shared by reference count; a
// run holds a reference while it evaluates.
struct ParseTree {
    std::vector<std::unique_ptr<TensorStatement>> statements;
    NameTable names;
    int refCount = 0;
};

// Holds one reference to a tree (or none), dropping it on every path.
class ParseTreeRef {
public:
    ParseTreeRef() = default;
    explicit ParseTreeRef(ParseTree *tree) : tree_(tree) { tree_->refCount++; }
    ParseTreeRef(const ParseTreeRef &) = delete;
    ParseTreeRef &operator=(const ParseTreeRef &) = delete;
    ~ParseTreeRef() { Release(tree_); }
    ParseTree *get() const { return tree_; }
    static void Release(ParseTree *tree)
    {
        if (tree != nullptr && --tree->refCount == 0) {
            delete tree;
        }
    }
private:
    ParseTree *tree_ = nullptr;
};

// Units of work (about one element operation each) between two polls of
// `interp cancel` and the limits in the evaluator: some tens of
// microseconds.
constexpr int64_t kExprPollUnits = int64_t(1) << 16;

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

int TokenIsWord(std::string_view token) TENSOR_HIDDEN;
int TokenizeWord(Tcl_Interp *interp, const char *word, int length,
                 TokenList &tokens) TENSOR_HIDDEN;

// ---------------------------------------------------------------- parsing

// Each parse routine starts at tokens[*pos] and, on success, leaves *pos on
// the first token it did not consume. Names go into the tree's table.
int ParseTensorSection(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                       NameTable &names, std::unique_ptr<TensorSection> *out) TENSOR_HIDDEN;
int ParseTensorExpr(Tcl_Interp *interp, int *pos, const TokenList &tokens,
                    NameTable &names, int depth,
                    std::unique_ptr<TensorExpr> *out) TENSOR_HIDDEN;

// Follows a statement's orders, extents and names through its evaluation
// and store without computing a value: TCL_ERROR with the message the
// evaluation would end with, before any of its work is done.
int CheckStatementShapes(Tcl_Interp *interp, const TensorStatement *st) TENSOR_HIDDEN;

void FreeTensorValue(TensorValue *value) TENSOR_HIDDEN;
// Gives a borrowing value storage of its own; TCL_ERROR when it cannot be
// had.
int OwnValue(Tcl_Interp *interp, TensorValue *value) TENSOR_HIDDEN;

// Index-set selection, valid once "end" has been resolved.
int64_t NIndicesInRange(const IndexRange *range) TENSOR_HIDDEN;
int64_t IndexSetCount(const IndexSet &set) TENSOR_HIDDEN;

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

// e op x for the store of one element; x == 0 divides nothing.
template <char Op> struct StoreOp;
template <> struct StoreOp<'c'> { static double Apply(double, double x) { return x; } };
template <> struct StoreOp<'+'> { static double Apply(double e, double x) { return e + x; } };
template <> struct StoreOp<'-'> { static double Apply(double e, double x) { return e - x; } };
template <> struct StoreOp<'*'> { static double Apply(double e, double x) { return e * x; } };
template <> struct StoreOp<'/'>
{
    static double Apply(double e, double x) { return x == 0.0 ? e : e / x; }
};

// Calls fn(StoreOp<...>{}) for an assignment operator's text.
template <typename Fn>
void DispatchStoreOp(const char *op, Fn &&fn)
{
    switch (op[0]) {
    case '+': fn(StoreOp<'+'>{}); break;
    case '-': fn(StoreOp<'-'>{}); break;
    case '*': fn(StoreOp<'*'>{}); break;
    case '/': fn(StoreOp<'/'>{}); break;
    default:  fn(StoreOp<'c'>{}); break;
    }
}

// ---------------------------------------------------------------- shapes

// True when no two positions of a section share a name.
bool DistinctNames(const TensorSection *s) TENSOR_HIDDEN;
// The tensor an operand section names and its resolved selection; the
// operand's lookup, order and range errors otherwise.
int ResolveOperand(Tcl_Interp *interp, const TensorSection *s, Tensor **t,
                   Selection *sel) TENSOR_HIDDEN;
// The same for the target of a statement, with the target's messages.
int ResolveTarget(Tcl_Interp *interp, const TensorSection *target, Tensor **t,
                  Selection *sel) TENSOR_HIDDEN;
// The extents of a selection's first order positions.
void SelectionDims(int order, const Selection &sel, int dims[]) TENSOR_HIDDEN;
// The first pair p < q of equal names (p as small as possible, then q),
// *p -1 when the names are distinct; TCL_ERROR when their extents differ.
int FindContraction(Tcl_Interp *interp, int order, const int dims[], const IndexName names[],
                    int *p, int *q) TENSOR_HIDDEN;

// The names of a product of v and w: every distinct name, v's first, with
// its extent and its position in w (-1 when absent); the names summed over
// (in both) drop out of the result, the others give its positions.
struct ProductNames {
    int nNames;
    IndexName names[TENSOR_MAX_ORDER];
    int extent[TENSOR_MAX_ORDER];
    int wPos[TENSOR_MAX_ORDER];
    int resultPos[TENSOR_MAX_ORDER];    // position in the result, or -1
    int order;                          // of the result
    int dims[TENSOR_MAX_ORDER];
    IndexName resultNames[TENSOR_MAX_ORDER];
};
int PlanProductNames(Tcl_Interp *interp, int vOrder, const int vDims[],
                     const IndexName vNames[], int wOrder, const int wDims[],
                     const IndexName wNames[], ProductNames *plan) TENSOR_HIDDEN;
// The names of an elementwise combination of a and b: a's names in order,
// then b's that a lacks, with each result position's place in a and in b
// (-1 where the operand lacks the name, which repeats it along that name).
struct BroadcastNames {
    int order;
    int dims[TENSOR_MAX_ORDER];
    IndexName names[TENSOR_MAX_ORDER];
    int aPos[TENSOR_MAX_ORDER];
    int bPos[TENSOR_MAX_ORDER];
};
int PlanBroadcast(Tcl_Interp *interp, int aOrder, const int aDims[], const IndexName aNames[],
                  int bOrder, const int bDims[], const IndexName bNames[],
                  BroadcastNames *plan) TENSOR_HIDDEN;
// For each target position k, the position vPos[k] of its name in a tensor
// value; TCL_ERROR when the value does not fit the target's selection
// (not compared when sel is NULL). The value may carry names the target
// does not: they are summed over before the store (SumOverNames), so their
// extents are free.
int MatchStoreNames(Tcl_Interp *interp, const TensorSection *target, const Selection *sel,
                    int vOrder, const int vDims[], const IndexName vNames[],
                    int vPos[]) TENSOR_HIDDEN;
// The shape of a value once the names the target lacks are summed over:
// the value's other names, in its order.
int SummedShape(const TensorSection *target, int vOrder, const int vDims[],
                const IndexName vNames[], int dims[], IndexName names[]) TENSOR_HIDDEN;
// True when a statement creates its target when the name finds no
// command: "=" to a section of distinct names written without "=".
bool MayCreateTarget(const TensorStatement *st) TENSOR_HIDDEN;
// True when the statement creates its target now: the name finds no
// command at all (a command that is not a tensor is never replaced).
bool CreatesTarget(Tcl_Interp *interp, const TensorStatement *st) TENSOR_HIDDEN;
// The extents of a target the statement creates, one per target name, from
// a value that carries them all (its other names are summed over); false
// when it does not, and the target is then not made.
bool NewTargetExtents(const TensorSection *target, bool isScalar, int vOrder,
                      const int vDims[], const IndexName vNames[], int dims[]) TENSOR_HIDDEN;
// The function of "apply" a call names; TCL_ERROR for an unknown name.
int FindExprFunction(Tcl_Interp *interp, IndexName func, Tensor_ApplyFuncProc **proc,
                     bool *pure, int *vector) TENSOR_HIDDEN;

// ---------------------------------------------------------------- fast path

// Fills st->fast when the statement has the form a run may take straight
// through.
void PlanFastStatement(TensorStatement *st) TENSOR_HIDDEN;
// Runs a planned statement whose tensors fit it (found, of the section's
// order, one shape, few elements): true with *code its result, nothing
// stored on TCL_ERROR. False, having changed nothing, for the general
// evaluator to run it, which then meets the same tensors.
bool RunFastStatement(Tcl_Interp *interp, const TensorStatement *st, int *code) TENSOR_HIDDEN;

// ---------------------------------------------------------------- cache

// The statements cached in a word's internal form, or NULL.
ParseTree *CachedParseTree(Tcl_Obj *obj) TENSOR_HIDDEN;

// The tensor a section names, as Tensor_Lookup finds it, or NULL.
Tensor *SectionTensor(Tcl_Interp *interp, const TensorSection *s) TENSOR_HIDDEN;
// Keeps a word's parsed statements in its internal form, sharing the tree.
void CacheParseTree(Tcl_Obj *obj, ParseTree *tree) TENSOR_HIDDEN;

// ---------------------------------------------------------------- evaluation

// Each evaluates a node into out, which must be empty; the node is only
// read.
int EvalTensorExpr(Tcl_Interp *interp, const TensorExpr *expr, TensorValue *out) TENSOR_HIDDEN;
int EvalTensorTerm(Tcl_Interp *interp, const TensorTerm *term, TensorValue *out) TENSOR_HIDDEN;
int EvalTensorFactor(Tcl_Interp *interp, const TensorFactor *factor,
                     TensorValue *out) TENSOR_HIDDEN;
int OperateOnTensorValue(Tcl_Interp *interp, TensorValue *a,
                         const TensorValue *b, int op) TENSOR_HIDDEN;
// The value of a statement's expression, ready for its store.
int EvalStatementValue(Tcl_Interp *interp, const TensorStatement *st,
                       TensorValue *out) TENSOR_HIDDEN;
// The two factors of a statement whose whole expression is a .* b or
// a ./ b, and the operator; false for any other statement.
bool FusedFactors(const TensorStatement *st, const TensorFactor **a, const TensorFactor **b,
                  int *op) TENSOR_HIDDEN;
// For a .* b or a ./ b as a statement's whole expression: which of the
// product's names the target keeps, and true when it leaves some out and
// carries none the product lacks (EvalStatementValue then sums as it goes).
bool SummedInProduct(const TensorSection *target, const BroadcastNames &plan,
                     bool kept[]) TENSOR_HIDDEN;
// Sums a tensor value over the names the target does not carry, in
// row-major order of their values; nothing when it carries them all.
int SumOverNames(Tcl_Interp *interp, const TensorSection *target, TensorValue *v) TENSOR_HIDDEN;

#endif // TENSOR_EXPR_INT_H
