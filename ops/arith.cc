// arith.cc --
//
//	Elementwise arithmetic on a cross-section: combination with a number
//	or with an equally shaped cross-section of another tensor, numbering,
//	clamping and table substitution. Every element is read as a double,
//	combined in double precision and stored back with its type's rule.

#include "../core/runs.h"
#include "../core/storage.h"
#include "../kernels/elementwise.h"

namespace {

// The arithmetic codes as functors, so that the code is decided once per
// call. The destination element is the left operand. skipZero marks the
// division, which leaves an element alone when its divisor is zero.
struct OpAssign { static constexpr bool skipZero = false;
    static double Apply(double, double s) { return s; } };
struct OpAdd { static constexpr bool skipZero = false;
    static double Apply(double d, double s) { return d + s; } };
struct OpSub { static constexpr bool skipZero = false;
    static double Apply(double d, double s) { return d - s; } };
struct OpMul { static constexpr bool skipZero = false;
    static double Apply(double d, double s) { return d * s; } };
struct OpDiv { static constexpr bool skipZero = true;
    static double Apply(double d, double s) { return d / s; } };

// Calls fn(Op{}) for an arithmetic code; false for a code that is none,
// which the operations treat as "change nothing".
template <typename Fn>
bool DispatchArith(int op, Fn &&fn)
{
    switch (op) {
    case 'c': fn(OpAssign{}); return true;
    case '+': fn(OpAdd{}); return true;
    case '-': fn(OpSub{}); return true;
    case '*': fn(OpMul{}); return true;
    case '/': fn(OpDiv{}); return true;
    }
    return false;
}

// Calls fn(elem, offset) for every element of a non-empty box, in
// row-major order; elem is the typed storage.
template <typename T, typename Fn>
void ForEachInBox(Tensor *t, const int lo[], const int hi[], Fn &&fn)
{
    T *elem = static_cast<T *>(t->data);
    BoxCursor c(t, lo, hi);
    do {
        fn(elem, c.offset());
    } while (c.Next());
}

bool NothingToVisit(const Tensor *t, const int lo[], const int hi[])
{
    return t == nullptr || t->data == nullptr || SectionIsEmpty(t->order, lo, hi);
}

// d op s over a broadcast layout, whose source loops of step 0 repeat
// one source element: a run of those is the number's operation on the run,
// which gives each element the same bits. A source sharing the destination's
// storage is walked element by element in row-major order, as the pairing
// walks it.
void BroadcastOpTensor(Tensor *dst, int op, const Tensor *src, const RunLayout &layout)
{
    const bool overlap = SameStorage(dst, src);
    DispatchTypes(dst->type, src->type, [&](auto td, auto ts) {
        using D = typename decltype(td)::type;
        using S = typename decltype(ts)::type;
        D *d = static_cast<D *>(dst->data);
        const S *s = static_cast<const S *>(src->data);
        DispatchArithOp(op, [&](auto opTag) {
            constexpr char Op = decltype(opTag)::value;
            auto run = [&](ptrdiff_t od, ptrdiff_t os, ptrdiff_t len, ptrdiff_t sd,
                           ptrdiff_t ss) {
                if (overlap) {
                    for (ptrdiff_t i = 0; i < len; i++) {
                        const double v = LoadAs<S>(s[os + i * ss]);
                        if (!(Op == '/' && v == 0.0)) {
                            d[od + i * sd] =
                                StoreAs<D>(Combine<Op>(LoadAs<D>(d[od + i * sd]), v));
                        }
                    }
                } else if (ss == 0) {
                    const double v = LoadAs<S>(s[os]);
                    if (!(Op == '/' && v == 0.0)) {
                        ScalarRun<Op>(d + od, sd, len, v);
                    }
                } else {
                    TensorRun<Op>(d + od, sd, s + os, ss, len);
                }
            };
            if (overlap) {
                ForEachRun(layout, run);
            } else {
                ForEachRunParallel(layout, run);
            }
        });
    });
}

} // namespace

/*
 * TensorOpScalar --
 *
 *	Combines every element of the cross-section lo..hi with value by the
 *	arithmetic code op.
 *
 * Results:
 *	Always TCL_OK; the interpreter is not used.
 *
 * Side effects:
 *	Elements are changed in place. A zero divisor changes nothing.
 */
extern "C" int TensorOpScalar(Tcl_Interp *, Tensor *tensor, const int lo[],
                              const int hi[], int op, double value) noexcept
{
    // A zero divisor (either sign) skips the whole operation; NaN divides.
    if ((op == '/' && value == 0.0) || NothingToVisit(tensor, lo, hi)) {
        return TCL_OK;
    }
    // One box has no order to keep between its elements: it is walked run
    // by run.
    RunLayout layout;
    const Tensor *tensors[1] = {tensor};
    const int *los[1] = {lo}, *his[1] = {hi};
    MakeRunLayout(&layout, 1, tensors, los, his);
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T *elem = static_cast<T *>(tensor->data);
        DispatchArithOp(op, [&](auto opTag) {
            ForEachRunParallel(layout, [&](ptrdiff_t off, ptrdiff_t, ptrdiff_t len,
                                           ptrdiff_t step, ptrdiff_t) {
                ScalarRun<decltype(opTag)::value>(elem + off, step, len, value);
            });
        });
    });
    return TCL_OK;
}

/*
 * TensorOpTensor --
 *
 *	Combines every element of the destination cross-section with the
 *	element of the source cross-section at the same row-major position.
 *	The two sections pair through their effective shapes, so unit-range
 *	indices on either side do not count. A source that does not pair
 *	broadcasts by NumPy's rule (MakeBroadcastLayout): its indices pair
 *	with the destination's last ones, and its extents of 1 and the
 *	indices it lacks in front repeat; failing that, the same with the
 *	unit-range indices of both sections left out.
 *
 * Results:
 *	TCL_OK, or TCL_ERROR with a message when the shapes neither pair nor
 *	broadcast.
 *
 * Side effects:
 *	Destination elements are changed in place, one pair at a time, so a
 *	source overlapping the destination sees elements already written. A
 *	zero source element leaves its destination element unchanged under
 *	division. Nothing is changed on error.
 */
extern "C" int TensorOpTensor(Tcl_Interp *interp, Tensor *dst,
                              const int dstLo[], const int dstHi[], int op,
                              const Tensor *src, const int srcLo[],
                              const int srcHi[]) noexcept
{
    bool nothing;
    if (CheckSameSectionShape(nullptr, dst, dstLo, dstHi, src, srcLo, srcHi, &nothing) != TCL_OK) {
        RunLayout layout;
        if (!MakeBroadcastLayout(&layout, dst, dstLo, dstHi, src, srcLo, srcHi)) {
            // Neither pairs nor broadcasts: the pairing's message.
            return CheckSameSectionShape(interp, dst, dstLo, dstHi, src, srcLo, srcHi,
                                         &nothing);
        }
        if (dst->data != nullptr && src->data != nullptr) {
            BroadcastOpTensor(dst, op, src, layout);
        }
        return TCL_OK;
    }
    if (nothing) {
        return TCL_OK;
    }
    if (!SameStorage(dst, src)) {
        // Distinct storages: no pair can see another's result, so the boxes
        // are walked run by run.
        RunLayout layout;
        const Tensor *tensors[2] = {dst, src};
        const int *los[2] = {dstLo, srcLo}, *his[2] = {dstHi, srcHi};
        MakeRunLayout(&layout, 2, tensors, los, his);
        DispatchTypes(dst->type, src->type, [&](auto td, auto ts) {
            using D = typename decltype(td)::type;
            using S = typename decltype(ts)::type;
            D *d = static_cast<D *>(dst->data);
            const S *s = static_cast<const S *>(src->data);
            DispatchArithOp(op, [&](auto opTag) {
                ForEachRunParallel(layout, [&](ptrdiff_t od, ptrdiff_t os, ptrdiff_t len,
                                               ptrdiff_t sd, ptrdiff_t ss) {
                    TensorRun<decltype(opTag)::value>(d + od, sd, s + os, ss, len);
                });
            });
        });
        return TCL_OK;
    }
    DispatchTypes(dst->type, src->type, [&](auto td, auto ts) {
        using D = typename decltype(td)::type;
        using S = typename decltype(ts)::type;
        DispatchArith(op, [&](auto opTag) {
            using Op = decltype(opTag);
            D *d = static_cast<D *>(dst->data);
            const S *s = static_cast<const S *>(src->data);
            BoxCursor dc(dst, dstLo, dstHi), sc(src, srcLo, srcHi);
            do {
                const double sv = LoadAs<S>(s[sc.offset()]);
                if (!(Op::skipZero && sv == 0.0)) {
                    d[dc.offset()] =
                        StoreAs<D>(Op::Apply(LoadAs<D>(d[dc.offset()]), sv));
                }
            } while (sc.Next() && dc.Next());
        });
    });
    return TCL_OK;
}

/*
 * TensorSequ --
 *
 *	Numbers the elements of a cross-section 0, 1, 2, ... in row-major
 *	order, whatever its low corner.
 */
extern "C" void TensorSequ(Tensor *tensor, const int lo[], const int hi[]) noexcept
{
    if (NothingToVisit(tensor, lo, hi)) {
        return;
    }
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        int counter = 0;
        ForEachInBox<T>(tensor, lo, hi, [&](T *elem, ptrdiff_t off) {
            elem[off] = StoreAs<T>(static_cast<double>(counter++));
        });
    });
}

/*
 * TensorSaturate --
 *
 *	Clamps the elements of a cross-section to low..high: below low becomes
 *	low, else above high becomes high. Elements inside, and NaNs, are not
 *	written. low is not required to lie below high.
 */
extern "C" void TensorSaturate(Tensor *tensor, const int lo[], const int hi[],
                               double low, double high) noexcept
{
    if (NothingToVisit(tensor, lo, hi)) {
        return;
    }
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        ForEachInBox<T>(tensor, lo, hi, [&](T *elem, ptrdiff_t off) {
            const double v = LoadAs<T>(elem[off]);
            if (low > v) {
                elem[off] = StoreAs<T>(low);
            } else if (v > high) {
                elem[off] = StoreAs<T>(high);
            }
        });
    });
}

/*
 * TensorSubst --
 *
 *	Maps every element of a cross-section through table[0..n-1]: the
 *	element's value, cut toward zero, selects the entry; values below 0
 *	take the first entry, values of n or more the last. NaNs stay.
 *
 * Side effects:
 *	An empty table (n < 1) has no entry to give and changes nothing.
 */
extern "C" void TensorSubst(Tensor *tensor, const int lo[], const int hi[],
                            int n, const double table[]) noexcept
{
    if (n < 1 || NothingToVisit(tensor, lo, hi)) {
        return;
    }
    DispatchType(tensor->type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        ForEachInBox<T>(tensor, lo, hi, [&](T *elem, ptrdiff_t off) {
            const double v = LoadAs<T>(elem[off]);
            if (std::isnan(v)) {
                return;
            }
            double entry;
            if (v < 0) {
                entry = table[0];
            } else if (v >= static_cast<double>(n)) {
                entry = table[n - 1];
            } else {
                entry = table[static_cast<int>(v)];
            }
            elem[off] = StoreAs<T>(entry);
        });
    });
}
