// reference.h --
//
//	The double pair product as its definition states it, one element at a
//	time, for the tests that hold the product kernels against it bit for
//	bit.

#ifndef TENSOR_TEST_REFERENCE_H
#define TENSOR_TEST_REFERENCE_H

#include <cstring>
#include <vector>

// A is M x K (or K x M when aT), B is K x N (or N x K when bT), both dense
// row-major: each element of the M x N result is the sum over t in
// increasing order, from +0.0, of the products a * b.
inline std::vector<double> ReferenceProduct(const void *aData, bool aT, const void *bData,
                                            bool bT, int M, int N, int K)
{
    const double *a = static_cast<const double *>(aData);
    const double *b = static_cast<const double *>(bData);
    std::vector<double> r(static_cast<size_t>(M) * N);
    for (int i = 0; i < M; i++) {
        for (int j = 0; j < N; j++) {
            double acc = 0.0;
            for (int t = 0; t < K; t++) {
                double x = aT ? a[t * M + i] : a[i * K + t];
                double y = bT ? b[j * K + t] : b[t * N + j];
                acc += x * y;
            }
            r[static_cast<size_t>(i) * N + j] = acc;
        }
    }
    return r;
}

// True when the doubles at got are want's, bit for bit (-0.0 and NaN
// payloads included).
inline bool SameDoubles(const void *got, const std::vector<double> &want)
{
    return want.empty() || memcmp(got, want.data(), want.size() * sizeof(double)) == 0;
}

#endif
