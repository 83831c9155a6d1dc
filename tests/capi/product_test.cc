// product_test.cc --
//
//	The dense double product kernel against its definition, bit for bit:
//	each result element is the sum over t in increasing order, from +0.0,
//	of separately rounded products. Shapes are chosen around the kernel's
//	tile, panel and block sizes, so that partial tiles, partial panels,
//	sums that go on across blocks and the small-product paths all run, with
//	operands of unit and of other strides.

#include "fixture.h"
#include "reference.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Mixed signs and magnitudes, so that any other order of the additions
// rounds differently; some zeros of either sign.
void Fill(Owned &o, std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> e(-30, 30);
    for (int i = 0; i < o.n(); i++) {
        int pick = static_cast<int>(rng() % 32);
        o.d()[i] = pick == 0 ? 0.0 : pick == 1 ? -0.0 : std::ldexp(u(rng), e(rng));
    }
}

// The pair product of M x K and K x N operands in the four layouts.
void CheckShape(int M, int N, int K, std::mt19937_64 &rng)
{
    for (int layout = 0; layout < 4; layout++) {
        bool aT = layout & 1, bT = layout & 2;
        Owned a(TENSOR_DOUBLE, aT ? std::vector<int>{K, M} : std::vector<int>{M, K});
        Owned b(TENSOR_DOUBLE, bT ? std::vector<int>{N, K} : std::vector<int>{K, N});
        Fill(a, rng);
        Fill(b, rng);
        Tensor *ops[2] = {&a.t, &b.t};
        int pair[2] = {aT ? 0 : 1, bT ? 1 : 0};
        Tensor r{};
        ASSERT_EQ(TensorMultiply(nullptr, ops, pair, &r), TCL_OK);
        EXPECT_TRUE(SameDoubles(r.data, ReferenceProduct(a.d(), aT, b.d(), bT, M, N, K)))
            << M << " x " << K << " x " << N << " layout " << layout;
        Tensor_FreeData(&r);
    }
}

} // namespace

// Sums of one block: B packed whole and A one group at a time, with rows
// and columns left over from whole tiles, and the shapes just below it.
TEST(Product, OneBlockMatchesDefinition)
{
    std::mt19937_64 rng(1);
    const int shapes[][3] = {{6, 8, 8},    {64, 64, 64},  {67, 70, 33}, {13, 29, 256},
                             {11, 9, 100}, {5, 40, 50},   {40, 7, 50},  {30, 30, 7},
                             {7, 17, 255}, {97, 65, 129}};
    for (const auto &s : shapes) {
        CheckShape(s[0], s[1], s[2], rng);
    }
}

// Sums longer than one block, whose partial sums wait in the result: block
// boundaries hit exactly and not, partial tiles and panels in every block.
TEST(Product, LongSumsMatchDefinition)
{
    std::mt19937_64 rng(2);
    const int shapes[][3] = {{48, 64, 257}, {53, 67, 512}, {101, 130, 600},
                             {200, 71, 300}, {47, 64, 300}, {48, 63, 300}};
    for (const auto &s : shapes) {
        CheckShape(s[0], s[1], s[2], rng);
    }
}

// Every product -0.0: each sum starts from +0.0, so every element is +0.0,
// also when a later block goes on from the partial sums.
TEST(Product, SumsOfNegativeZerosArePositiveZero)
{
    for (int K : {64, 700}) {
        Owned a(TENSOR_DOUBLE, {60, K}), b(TENSOR_DOUBLE, {K, 70});
        for (int i = 0; i < a.n(); i++) {
            a.d()[i] = -0.0;
        }
        for (int i = 0; i < b.n(); i++) {
            b.d()[i] = 1.5;
        }
        Tensor *ops[2] = {&a.t, &b.t};
        int pair[2] = {1, 0};
        Tensor r{};
        ASSERT_EQ(TensorMultiply(nullptr, ops, pair, &r), TCL_OK);
        const double *p = static_cast<const double *>(r.data);
        bool allPositive = true;
        for (int i = 0; i < 60 * 70; i++) {
            allPositive = allPositive && p[i] == 0.0 && !std::signbit(p[i]);
        }
        EXPECT_TRUE(allPositive) << "K = " << K;
        Tensor_FreeData(&r);
    }
}

// The expression language's products reach the same kernel through offset
// tables of several names: rows of two names, a sum over two names.
TEST_F(TclTest, ExpressionProductsThroughTheBlockedKernel)
{
    Ok("tensor::create A -size {6 9 20 30}; tensor::create B -size {20 30 70};"
       " tensor::create P -size {6 9 70}");
    Tensor *a = Tensor_Lookup(interp, "A");
    Tensor *b = Tensor_Lookup(interp, "B");
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < Tensor_NElements(a); i++) {
        static_cast<double *>(a->data)[i] = u(rng);
    }
    for (int i = 0; i < Tensor_NElements(b); i++) {
        static_cast<double *>(b->data)[i] = u(rng);
    }
    Ok("tensor::expr {P(i,j,l) = A(i,j,k,m)*B(k,m,l)}");
    // Rows (i,j) of 54, sums over (k,m) of 600: a 54 x 600 by 600 x 70 product.
    EXPECT_TRUE(SameDoubles(Tensor_Lookup(interp, "P")->data,
                            ReferenceProduct(a->data, false, b->data, false, 54, 70, 600)));
}
