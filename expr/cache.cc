// cache.cc --
//
//	Parsed statements kept in the internal representation of the Tcl_Obj
//	that holds their text, so a statement run again (a literal in a loop or
//	a procedure) is not tokenized and parsed again. The cached tree is never
//	evaluated itself: evaluation consumes a tree and resolves "end" against
//	the tensors of the moment, so each run works on a fresh copy of it.
//	Names are looked up at each evaluation, so a cached tree stays valid
//	whatever happens to the tensors it names.

#include "exprInt.h"

namespace {

std::unique_ptr<TensorExpr> CloneExpr(const TensorExpr *e);

std::unique_ptr<TensorSection> CloneSection(const TensorSection *s)
{
    auto c = std::make_unique<TensorSection>();
    c->name = s->name;
    c->nIndices = s->nIndices;
    for (int k = 0; k < s->nIndices; k++) {
        c->indexNames[k] = s->indexNames[k];
        c->indexSets[k] = s->indexSets[k];
    }
    return c;
}

std::unique_ptr<TensorFactor> CloneFactor(const TensorFactor *f)
{
    auto c = std::make_unique<TensorFactor>();
    c->kind = f->kind;
    c->number = f->number;
    if (f->section) {
        c->section = CloneSection(f->section.get());
    }
    if (f->operand) {
        c->operand = CloneFactor(f->operand.get());
    }
    if (f->expr) {
        c->expr = CloneExpr(f->expr.get());
    }
    return c;
}

// Chains are copied link by link, without recursion along them.
std::unique_ptr<TensorTerm> CloneTerm(const TensorTerm *t)
{
    std::unique_ptr<TensorTerm> head;
    std::unique_ptr<TensorTerm> *slot = &head;
    for (; t != nullptr; t = t->next.get()) {
        auto c = std::make_unique<TensorTerm>();
        c->factor = CloneFactor(t->factor.get());
        c->op[0] = t->op[0];
        *slot = std::move(c);
        slot = &(*slot)->next;
    }
    return head;
}

std::unique_ptr<TensorExpr> CloneExpr(const TensorExpr *e)
{
    std::unique_ptr<TensorExpr> head;
    std::unique_ptr<TensorExpr> *slot = &head;
    for (; e != nullptr; e = e->next.get()) {
        auto c = std::make_unique<TensorExpr>();
        c->term = CloneTerm(e->term.get());
        c->op[0] = e->op[0];
        *slot = std::move(c);
        slot = &(*slot)->next;
    }
    return head;
}

void FreeParsedRep(Tcl_Obj *obj)
{
    delete static_cast<ParseTree *>(obj->internalRep.twoPtrValue.ptr1);
    obj->typePtr = nullptr;
}

void DupParsedRep(Tcl_Obj *src, Tcl_Obj *dup);

// The type has no string form of its own (the text is always kept) and is
// never made from a string by name.
const Tcl_ObjType parsedStatementsType = {
    "tensorexprparsed", FreeParsedRep, DupParsedRep, nullptr, nullptr,
};

void DupParsedRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    // Copying may fail for want of memory; the copy then just has no cache.
    try {
        auto *tree = new ParseTree;
        CloneParseTree(*static_cast<const ParseTree *>(src->internalRep.twoPtrValue.ptr1),
                       tree);
        dup->internalRep.twoPtrValue.ptr1 = tree;
        dup->internalRep.twoPtrValue.ptr2 = nullptr;
        dup->typePtr = &parsedStatementsType;
    } catch (const std::bad_alloc &) {
        dup->typePtr = nullptr;
    }
}

} // namespace

void CloneParseTree(const ParseTree &tree, ParseTree *out)
{
    out->clear();
    out->reserve(tree.size());
    for (const auto &st : tree) {
        auto c = std::make_unique<TensorStatement>();
        c->target = CloneSection(st->target.get());
        memcpy(c->op, st->op, sizeof c->op);
        c->expr = CloneExpr(st->expr.get());
        out->push_back(std::move(c));
    }
}

const ParseTree *CachedParseTree(Tcl_Obj *obj)
{
    if (obj->typePtr != &parsedStatementsType) {
        return nullptr;
    }
    return static_cast<const ParseTree *>(obj->internalRep.twoPtrValue.ptr1);
}

void CacheParseTree(Tcl_Obj *obj, const ParseTree &tree)
{
    auto *copy = new ParseTree;
    CloneParseTree(tree, copy);
    // The text stays the object's string; only its internal form changes.
    Tcl_GetString(obj);
    if (obj->typePtr != nullptr && obj->typePtr->freeIntRepProc != nullptr) {
        obj->typePtr->freeIntRepProc(obj);
    }
    obj->internalRep.twoPtrValue.ptr1 = copy;
    obj->internalRep.twoPtrValue.ptr2 = nullptr;
    obj->typePtr = &parsedStatementsType;
}
