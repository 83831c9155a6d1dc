// opsInt.h --
//
//	Pieces shared by the operations: the comparators of the comparison and
//	selection operations, the index-list check of the products and
//	reductions.

#ifndef TENSOR_OPS_INT_H
#define TENSOR_OPS_INT_H

#include "../core/tensorInt.h"

// One comparator type per comparison code, so an element loop is compiled
// per comparison as it is per element type. Every test is made on doubles,
// so a NaN satisfies only '!'.
struct CmpLess      { bool operator()(double x, double y) const { return x < y; } };
struct CmpGreater   { bool operator()(double x, double y) const { return x > y; } };
struct CmpLessEq    { bool operator()(double x, double y) const { return x <= y; } };
struct CmpGreaterEq { bool operator()(double x, double y) const { return x >= y; } };
struct CmpEqual     { bool operator()(double x, double y) const { return x == y; } };
struct CmpUnequal   { bool operator()(double x, double y) const { return x != y; } };
struct CmpNever     { bool operator()(double, double) const { return false; } };

// Calls fn(comparator) for a comparison code; a code outside the six is
// satisfied by nothing.
template <typename Fn>
decltype(auto) DispatchCmp(int op, Fn &&fn)
{
    switch (op) {
    case '<': return fn(CmpLess{});
    case '>': return fn(CmpGreater{});
    case 'l': return fn(CmpLessEq{});
    case 'g': return fn(CmpGreaterEq{});
    case '=': return fn(CmpEqual{});
    case '!': return fn(CmpUnequal{});
    }
    return fn(CmpNever{});
}

// The checks of an index list of a contraction or reduction over t: not
// empty, no longer than t's order, each index in range and named once (class SHAPE,
// the list position as detail). Marks listed[index] for each, false on
// entry.
int CheckIndexList(Tcl_Interp *interp, const Tensor *t, int n, const int indices[],
                   bool listed[]) TENSOR_HIDDEN;

#endif // TENSOR_OPS_INT_H
