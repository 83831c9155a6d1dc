// ops_test.cc --
//
//	The elementwise, comparison and product operations called directly:
//	the fills the operator forms do not reach, every element type, and
//	the refusals that must happen before any element is read.

#include "fixture.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace {

using V = std::vector<double>;

// Runs in-place fills, scalar and tensor operations, comparisons and products on small records,
// with expected values worked out by hand. Operands with storage are Owned records that free
// themselves, and sections are inclusive lo and hi bounds. An operation that makes a new tensor
// writes it into a zeroed out record, whose storage the test must then release. The typed tests
// keep to values that a byte can hold, so that one expected list serves the six element types.
// Refusals are checked by return code and message.
template <typename P> class OpsTyped : public TclTest {};
TYPED_TEST_SUITE(OpsTyped, AllElemTypes);

TYPED_TEST(OpsTyped, SequNumbersFromZeroWhateverLo)
{
    Owned r(TypeParam::code, {2, 3});
    int lo[2] = {0, 0}, hi[2] = {1, 2};
    TensorSequ(&r.t, lo, hi);
    EXPECT_EQ(r.Values(), (V{0, 1, 2, 3, 4, 5}));
    int cLo[2] = {0, 1}, cHi[2] = {1, 1};
    // The nines mark elements outside the section: only column 1, at storage places 1 and 4, is
    // renumbered 0 and 1.
    r.Set({9, 9, 9, 9, 9, 9});
    TensorSequ(&r.t, cLo, cHi);
    EXPECT_EQ(r.Values(), (V{9, 0, 9, 9, 1, 9}));
}

TYPED_TEST(OpsTyped, SaturateClampsBothEnds)
{
    Owned r(TypeParam::code, {3});
    r.Set({1, 100, 200});
    int lo[1] = {0}, hi[1] = {2};
    TensorSaturate(&r.t, lo, hi, 50, 150);
    EXPECT_EQ(r.Values(), (V{50, 100, 150}));
}

TYPED_TEST(OpsTyped, SubstMapsThroughTheTable)
{
    Owned r(TypeParam::code, {4});
    r.Set({0, 1, 2, 99});
    const double table[3] = {10, 20, 30};
    int lo[1] = {0}, hi[1] = {3};
    // The element is the table position: 0, 1 and 2 give 10, 20 and 30, while 99 lies past the end
    // and takes the last entry.
    TensorSubst(&r.t, lo, hi, 3, table);
    EXPECT_EQ(r.Values(), (V{10, 20, 30, 30}));
    // An empty table has no entry to give: nothing changes.
    TensorSubst(&r.t, lo, hi, 0, table);
    EXPECT_EQ(r.Values(), (V{10, 20, 30, 30}));
}

TYPED_TEST(OpsTyped, ScalarZeroDivisorAndUnknownCodeChangeNothing)
{
    Owned r(TypeParam::code, {2});
    r.Set({6, 8});
    int lo[1] = {0}, hi[1] = {1};
    // A divisor of zero, -0.0 included since it compares equal to 0, is passed over without an
    // error, and so is the unknown code '%'. These calls are made without an interpreter.
    EXPECT_EQ(TensorOpScalar(nullptr, &r.t, lo, hi, '/', 0.0), TCL_OK);
    EXPECT_EQ(TensorOpScalar(nullptr, &r.t, lo, hi, '/', -0.0), TCL_OK);
    EXPECT_EQ(TensorOpScalar(nullptr, &r.t, lo, hi, '%', 3.0), TCL_OK);
    EXPECT_EQ(r.Values(), (V{6, 8}));
    EXPECT_EQ(TensorOpScalar(nullptr, &r.t, lo, hi, '/', 2.0), TCL_OK);
    EXPECT_EQ(r.Values(), (V{3, 4}));
}

TYPED_TEST(OpsTyped, BoolScalarHasTheEffectiveShape)
{
    Owned r(TypeParam::code, {2, 3});
    r.Set({1, 2, 3, 4, 5, 6});
    int lo[2] = {1, 0}, hi[2] = {1, 2};
    Tensor out{};
    // Row 1 holds 4 5 6, of which 5 and 6 exceed 4. The fixed row index drops out, leaving order
    // 1, and the answer is of byte type whatever the operand's type.
    ASSERT_EQ(TensorBoolScalar(this->interp, &r.t, lo, hi, '>', 4.0, &out), TCL_OK);
    EXPECT_EQ(out.type, TENSOR_BYTE);
    ASSERT_EQ(out.order, 1);
    EXPECT_EQ(out.dims[0], 3);
    const uint8_t *b = static_cast<const uint8_t *>(out.data);
    EXPECT_EQ((V{double(b[0]), double(b[1]), double(b[2])}), (V{0, 1, 1}));
    Tensor_FreeData(&out);
}

// The same-type pair product keeps each type's own arithmetic.
TYPED_TEST(OpsTyped, PairProductKeepsTheOperandType)
{
    Owned a(TypeParam::code, {2, 2}), b(TypeParam::code, {2, 2});
    a.Set({1, 2, 3, 4});
    b.Set({5, 6, 7, 8});
    Tensor *ops[2] = {&a.t, &b.t};
    int pair[2] = {1, 0};
    Tensor out{};
    ASSERT_EQ(TensorMultiply(this->interp, ops, pair, &out), TCL_OK);
    EXPECT_EQ(out.type, TypeParam::code);
    Owned view(TypeParam::code, {});
    // view gives up its own storage before taking over that of out, otherwise it would leak. Its
    // destructor then frees the product, so out must not be freed as well.
    Tensor_FreeData(&view.t);
    view.t = out;
    EXPECT_EQ(view.Values(), (V{19, 22, 43, 50}));
}

} // namespace

TEST_F(TclTest, FloatProductRoundsEachTermToSingle)
{
    // x*x rounded to single cancels exactly against its own rounding; a
    // product taken in double would leave the rounding error behind.
    const float x = 0.1f;
    const float rounded = x * x;
    Owned a(TENSOR_FLOAT, {2}), b(TENSOR_FLOAT, {2});
    a.Set({x, 1});
    b.Set({x, -rounded});
    Tensor *ops[2] = {&a.t, &b.t};
    int pair[2] = {0, 0};
    Tensor out{};
    ASSERT_EQ(TensorMultiply(interp, ops, pair, &out), TCL_OK);
    EXPECT_EQ(out.type, TENSOR_FLOAT);
    EXPECT_EQ(out.order, 0);
    EXPECT_EQ(*static_cast<float *>(out.data), 0.0f);
    Tensor_FreeData(&out);
}

TEST_F(TclTest, IntProductWrapsWithoutOverflow)
{
    Owned a(TENSOR_INT, {2}), b(TENSOR_INT, {2});
    a.Set({-2147483648.0, 65537});
    b.Set({-1, 65537});
    Tensor *ops[2] = {&a.t, &b.t};
    // Both records have a single index, so pairing them yields a sum of two products in a record
    // of order 0. After wrapping, -2147483648 + 131073 = -2147352575 fits int32_t, so adding the
    // terms does not wrap again.
    int pair[2] = {0, 0};
    Tensor out{};
    ASSERT_EQ(TensorMultiply(interp, ops, pair, &out), TCL_OK);
    // (-2^31)(-1) wraps to -2^31; 65537^2 = 2^32 + 2^17 + 1 wraps to 131073.
    EXPECT_EQ(*static_cast<int32_t *>(out.data), -2147483648 + 131073);
    Tensor_FreeData(&out);
}

TEST_F(TclTest, PairOfUnequalExtentsIsRefusedBeforeReading)
{
    // Operands without storage: reading any element would fault.
    Tensor a{}, b{};
    a.type = b.type = TENSOR_DOUBLE;
    a.order = b.order = 2;
    a.dims[0] = 2; a.dims[1] = 3;
    b.dims[0] = 4; b.dims[1] = 5;
    Tensor *ops[2] = {&a, &b};
    int pair[2] = {1, 0};
    Tensor out{};
    EXPECT_EQ(TensorMultiply(interp, ops, pair, &out), TCL_ERROR);
    EXPECT_EQ(Result(), "indices of the pair do not have the same dimension "
                        "(3 in first tensor, 4 in second tensor)");
    EXPECT_EQ(out.data, nullptr);
}

TEST_F(TclTest, ProductLimitsAndBadIndices)
{
    Tensor a{}, b{};
    a.type = b.type = TENSOR_DOUBLE;
    a.order = b.order = 10;
    for (int i = 0; i < 10; i++) {
        a.dims[i] = b.dims[i] = 1;
    }
    Tensor *ops[2] = {&a, &b};
    int pair[2] = {0, 0};
    Tensor out{};
    // Joining one index of each leaves 9 + 9 = 18, and the outer product below would keep 20.
    // Extents of 1 hold the element count at 1, so the order alone is refused.
    EXPECT_EQ(TensorMultiply(interp, ops, pair, &out), TCL_ERROR);
    EXPECT_EQ(Result(), "Order of tensor product exceeds limit");
    EXPECT_EQ(out.data, nullptr);
    // The order limit is the first refusal even when the pair's extents
    // differ as well.
    b.dims[0] = 2;
    EXPECT_EQ(TensorMultiply(interp, ops, pair, &out), TCL_ERROR);
    EXPECT_EQ(Result(), "Order of tensor product exceeds limit");
    b.dims[0] = 1;
    EXPECT_EQ(TensorOuterProduct(interp, ops, &out), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of outer product is too large");
    // An empty list names no summation length.
    int none[1] = {0};
    EXPECT_EQ(TensorContract(interp, &a, 0, none, &out), TCL_ERROR);
    EXPECT_EQ(Result(), "Empty index list");
    EXPECT_EQ(out.data, nullptr);
}

TEST_F(TclTest, OverlappingSectionsSeeWrittenElements)
{
    // dst t[1..3] = src t[0..2], one pair at a time: t[0] runs through.
    Owned r(TENSOR_DOUBLE, {4});
    r.Set({1, 2, 3, 4});
    int dLo[1] = {1}, dHi[1] = {3}, sLo[1] = {0}, sHi[1] = {2};
    // A copy of the source made first would give 1 1 2 3; here t[1] becomes 1, is then read for
    // t[2], and that again for t[3].
    ASSERT_EQ(TensorOpTensor(interp, &r.t, dLo, dHi, 'c', &r.t, sLo, sHi), TCL_OK);
    EXPECT_EQ(r.Values(), (V{1, 1, 1, 1}));
}

TEST_F(TclTest, ShapeMismatchChangesNothing)
{
    Owned d(TENSOR_INT, {3, 4}), s(TENSOR_INT, {3, 5});
    d.Set({1, 2, 3});
    int dLo[2], dHi[2], sLo[2], sHi[2];
    d.Whole(dLo, dHi);
    s.Whole(sLo, sHi);
    EXPECT_EQ(TensorOpTensor(interp, &d.t, dLo, dHi, '+', &s.t, sLo, sHi), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 1 of destination tensor section (=4) "
                        "is not equal to corresponding dimension of source "
                        "tensor section (=5)");
    EXPECT_EQ(d.Values()[0], 1);
}

TEST_F(TclTest, ComparisonsOfEmptySections)
{
    Owned e(TENSOR_DOUBLE, {2, 0}), f(TENSOR_DOUBLE, {0});
    int eLo[2], eHi[2], fLo[1], fHi[1];
    e.Whole(eLo, eHi);
    f.Whole(fLo, fHi);
    // With no element to fail the test, a comparison of an empty section holds, even against -1.
    // The empty sections may differ in order: {2, 0} against {0} is accepted too.
    EXPECT_EQ(TensorCmpScalar(interp, &e.t, eLo, eHi, '<', -1.0), TCL_OK);
    EXPECT_EQ(Result(), "1");
    EXPECT_EQ(TensorCmpTensor(interp, &e.t, eLo, eHi, '!', &f.t, fLo, fHi), TCL_OK);
    EXPECT_EQ(Result(), "1");
    Tensor out{};
    EXPECT_EQ(TensorBoolTensor(interp, &e.t, eLo, eHi, &f.t, fLo, fHi, '=', &out),
              TCL_OK);
    EXPECT_EQ(out.order, 1);
    EXPECT_EQ(out.dims[0], 0);
    EXPECT_EQ(out.data, nullptr);
}

TEST_F(TclTest, UnknownComparisonCodeIsNeverSatisfied)
{
    Owned r(TENSOR_DOUBLE, {2});
    r.Set({1, 2});
    int lo[1] = {0}, hi[1] = {1};
    // The code is not rejected: the call returns TCL_OK, and "0" says the comparison does not hold
    // for the section.
    EXPECT_EQ(TensorCmpScalar(interp, &r.t, lo, hi, '?', 0.0), TCL_OK);
    EXPECT_EQ(Result(), "0");
}
