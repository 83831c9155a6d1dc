// fast.cc --
//
//	The short way through the commonest small statement, a sum of whole
//	tensors such as c(i) = a(i) + b(i): the value is computed straight
//	into a buffer on the stack and stored, with no value tensors, walks or
//	second look at the shapes. It computes what the general evaluator
//	computes, operation for operation: each element loaded as a double,
//	the terms combined left to right, a number taking the place of every
//	element, then the store rule of the target's type. Whatever it does
//	not take (another form, a tensor missing or of another order or shape,
//	more elements than the buffer holds) it leaves to the general
//	evaluator untouched, which then reports what is wrong.

#include "exprInt.h"

#include <cstring>

namespace {

// Elements of the largest value computed on the stack.
constexpr int kFastMaxElements = 256;

// True when a section selects the whole of its tensor: every position
// written without "=".
bool WholeSection(const TensorSection *s)
{
    for (const SectionIndex &index : s->indices) {
        if (!index.set.ranges.empty()) {
            return false;
        }
    }
    return true;
}

// A number, negated any number of times, as the evaluator negates it.
bool NumberOf(const TensorFactor *f, double *number)
{
    if (f->kind == TENSOR_FACTOR_NEGATION) {
        if (!NumberOf(f->operand.get(), number)) {
            return false;
        }
        *number = -*number;
        return true;
    }
    if (f->kind != TENSOR_FACTOR_NUMBER) {
        return false;
    }
    *number = f->number;
    return true;
}

// x[i] = x[i] op (element i of s), or x[i] = element i for the first term.
template <typename T>
void Accumulate(double *x, const T *s, int n, char op, bool first)
{
    if (first) {
        for (int i = 0; i < n; i++) {
            x[i] = LoadAs<T>(s[i]);
        }
    } else if (op == '+') {
        for (int i = 0; i < n; i++) {
            x[i] = x[i] + LoadAs<T>(s[i]);
        }
    } else {
        for (int i = 0; i < n; i++) {
            x[i] = x[i] - LoadAs<T>(s[i]);
        }
    }
}

// SectionTensor, with the registry's generation and the namespace read
// once for all the sections of a statement.
struct SectionFinder {
    Tcl_Interp *interp;
    uint64_t generation;
    Tcl_Namespace *ns;

    explicit SectionFinder(Tcl_Interp *i)
        : interp(i), generation(TensorRegistryGeneration()), ns(Tcl_GetCurrentNamespace(i))
    {
    }
    Tensor *Find(const TensorSection *s) const
    {
        const NameCache &c = s->cache;
        if (c.tensor != nullptr && c.generation == generation && c.interp == interp &&
            c.ns == ns) {
            return c.tensor;
        }
        return SectionTensor(interp, s);
    }
};

bool SameDims(const Tensor *a, const Tensor *b, int order)
{
    for (int k = 0; k < order; k++) {
        if (a->dims[k] != b->dims[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

void PlanFastStatement(TensorStatement *st)
{
    const TensorSection *target = st->target.get();
    const int n = target->nIndices;
    if (n < 1 || !WholeSection(target) || !DistinctNames(target)) {
        return;
    }
    std::vector<FastTerm> terms;
    bool anySection = false;
    char op = '+';
    for (const TensorExpr *link = st->expr.get(); link != nullptr; link = link->next.get()) {
        if (terms.size() == kFastMaxTerms || link->term.next) {
            return;
        }
        const TensorFactor *f = &link->term.factor;
        FastTerm term{op, nullptr, 0.0};
        if (f->kind == TENSOR_FACTOR_SECTION) {
            const TensorSection *s = f->section.get();
            if (s->nIndices != n || !WholeSection(s)) {
                return;
            }
            for (int k = 0; k < n; k++) {
                if (s->indices[k].name != target->indices[k].name) {
                    return;
                }
            }
            term.section = s;
            anySection = true;
        } else if (!NumberOf(f, &term.number)) {
            return;
        }
        terms.push_back(term);
        op = link->op;
    }
    if (anySection) {
        st->fast = std::move(terms);
    }
}

namespace {

// The target and the operand tensors of a planned statement, when each is
// there with the target's order and shape and the value fits the stack
// buffer (false, the general evaluator's case, when not); *nPtr is then
// their element count.
bool FindFastTensors(const SectionFinder &finder, const TensorStatement *st, Tensor **tPtr,
                     const Tensor *operands[], int *nPtr)
{
    const int order = st->target->nIndices;
    Tensor *t = finder.Find(st->target.get());
    if (t == nullptr || t->order != order || t->data == nullptr) {
        return false;
    }
    int64_t count = 1;
    for (int k = 0; k < order; k++) {
        count *= t->dims[k];
        if (count > kFastMaxElements) {
            return false;
        }
    }
    for (size_t j = 0; j < st->fast.size(); j++) {
        const FastTerm &term = st->fast[j];
        if (term.section == nullptr) {
            continue;
        }
        const Tensor *a = finder.Find(term.section);
        if (a == nullptr || a->order != order || a->data == nullptr || !SameDims(a, t, order)) {
            return false;
        }
        operands[j] = a;
    }
    *tPtr = t;
    *nPtr = static_cast<int>(count);
    return true;
}

// x[i] = x[i] op s, or x[i] = s for the first term.
void AccumulateNumber(double *x, double s, int n, char op, bool first)
{
    if (first) {
        for (int i = 0; i < n; i++) {
            x[i] = s;
        }
    } else if (op == '+') {
        for (int i = 0; i < n; i++) {
            x[i] = x[i] + s;
        }
    } else {
        for (int i = 0; i < n; i++) {
            x[i] = x[i] - s;
        }
    }
}

// The statement's value into x, term by term from the left.
void ComputeFastValue(const TensorStatement *st, const Tensor *const operands[], int n,
                      double *x)
{
    const int nTerms = static_cast<int>(st->fast.size());
    for (int j = 0; j < nTerms; j++) {
        const FastTerm &term = st->fast[j];
        if (term.section == nullptr) {
            AccumulateNumber(x, term.number, n, term.op, j == 0);
            continue;
        }
        DispatchType(operands[j]->type, [&](auto tag) {
            using T = typename decltype(tag)::type;
            Accumulate(x, static_cast<const T *>(operands[j]->data), n, term.op, j == 0);
        });
    }
}

// The n elements of x stored into t by the statement's operator.
void StoreFastValue(Tensor *t, const char *op, const double *x, int n)
{
    DispatchType(t->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *e = static_cast<T *>(t->data);
        if constexpr (std::is_same_v<T, double>) {
            if (op[0] == '=') {
                memcpy(e, x, static_cast<size_t>(n) * sizeof(double));
                return;
            }
        }
        DispatchStoreOp(op, [&](auto store) {
            using Op = decltype(store);
            for (int i = 0; i < n; i++) {
                e[i] = StoreAs<T>(Op::Apply(LoadAs<T>(e[i]), x[i]));
            }
        });
    });
}

} // namespace

bool RunFastStatement(Tcl_Interp *interp, const TensorStatement *st, int *code)
{
    if (st->fast.empty()) {
        return false;
    }
    const SectionFinder finder(interp);
    Tensor *t;
    const Tensor *operands[kFastMaxTerms];
    int n;
    if (!FindFastTensors(finder, st, &t, operands, &n)) {
        return false;
    }
    // Where the general evaluator polls before its first operand.
    *code = CheckInterrupt(interp);
    if (*code != TCL_OK) {
        return true;
    }
    double x[kFastMaxElements];
    ComputeFastValue(st, operands, n, x);
    StoreFastValue(t, st->op, x, n);
    return true;
}
