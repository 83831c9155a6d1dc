// opsInt.h --
//
//	Pieces shared by the comparison and selection operations.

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

#endif // TENSOR_OPS_INT_H
