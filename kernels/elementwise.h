// elementwise.h --
//
//	The elementwise arithmetic of one run, d = d op value or d = d op s,
//	compiled once per operator and element type pair; contiguous double
//	runs go to the vector kernels of the level in use. Each element gets
//	exactly the scalar operation, so every path gives the same bits.

#ifndef TENSOR_KERNELS_ELEMENTWISE_H
#define TENSOR_KERNELS_ELEMENTWISE_H

#include "../core/tensorInt.h"

// The arithmetic codes as compile-time values, so each kernel loop is
// compiled once per operator and never branches on it.
template <char Op> using OpTag = std::integral_constant<char, Op>;

// Calls fn(OpTag<op>{}) for 'c', '+', '-', '*' and '/'; false for any other
// code (which changes nothing).
template <typename Fn>
bool DispatchArithOp(int op, Fn &&fn)
{
    switch (op) {
    case 'c': fn(OpTag<'c'>{}); return true;
    case '+': fn(OpTag<'+'>{}); return true;
    case '-': fn(OpTag<'-'>{}); return true;
    case '*': fn(OpTag<'*'>{}); return true;
    case '/': fn(OpTag<'/'>{}); return true;
    }
    return false;
}

// d op s in double precision, by the elementwise rule: a zero divisor leaves
// d as it is.
template <char Op>
inline double Combine(double d, double s)
{
    if constexpr (Op == 'c') {
        return s;
    } else if constexpr (Op == '+') {
        return d + s;
    } else if constexpr (Op == '-') {
        return d - s;
    } else if constexpr (Op == '*') {
        return d * s;
    } else {
        return s == 0.0 ? d : d / s;
    }
}

// Contiguous double runs in vector registers, as wide as the processor has
// them (kernels/); each element gets exactly the scalar operation.
template <char Op>
void DoubleScalarRun(double *d, ptrdiff_t len, double value) TENSOR_HIDDEN;
template <char Op>
void DoubleTensorRun(double *d, const double *s, ptrdiff_t len) TENSOR_HIDDEN;

// One run of d = d op value; the scalar divisor zero is the caller's case.
template <char Op, typename D>
inline void ScalarRun(D *d, ptrdiff_t step, ptrdiff_t len, double value)
{
    if constexpr (std::is_same_v<D, double> && Op != 'c') {
        if (step == 1) {
            DoubleScalarRun<Op>(d, len, value);
            return;
        }
    }
    if constexpr (Op == 'c') {
        const D stored = StoreAs<D>(value);
        if (step == 1) {
            for (ptrdiff_t i = 0; i < len; i++) {
                d[i] = stored;
            }
        } else {
            for (ptrdiff_t i = 0; i < len; i++) {
                d[i * step] = stored;
            }
        }
    } else if (step == 1) {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i]), value));
        }
    } else {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i * step] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i * step]), value));
        }
    }
}

// One run of d = d op s, pairing the k-th elements of the two runs.
template <char Op, typename D, typename S>
inline void TensorRun(D *d, ptrdiff_t sd, const S *s, ptrdiff_t ss, ptrdiff_t len)
{
    if constexpr (Op == 'c' && std::is_same_v<D, S>) {
        if (sd == 1 && ss == 1) {
            memcpy(d, s, static_cast<size_t>(len) * sizeof(D));
            return;
        }
    }
    if constexpr (std::is_same_v<D, double> && std::is_same_v<S, double> && Op != 'c') {
        if (sd == 1 && ss == 1) {
            DoubleTensorRun<Op>(d, s, len);
            return;
        }
    }
    if constexpr (Op == '/' && !std::is_same_v<D, double>) {
        // An element paired with a zero divisor is not stored at all.
        for (ptrdiff_t i = 0; i < len; i++) {
            double v = LoadAs<S>(s[i * ss]);
            if (v != 0.0) {
                d[i * sd] = StoreAs<D>(LoadAs<D>(d[i * sd]) / v);
            }
        }
    } else if (sd == 1 && ss == 1) {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i]), LoadAs<S>(s[i])));
        }
    } else {
        for (ptrdiff_t i = 0; i < len; i++) {
            d[i * sd] = StoreAs<D>(Combine<Op>(LoadAs<D>(d[i * sd]), LoadAs<S>(s[i * ss])));
        }
    }
}

#endif // TENSOR_KERNELS_ELEMENTWISE_H
