// numerics_test.cc --
//
//	Tensor_AddApplyFunc over the apply functions after the first fifteen:
//	each can be replaced and removed like the defaults, and tensor::info
//	functions follows the table.

#include "fixture.h"

#include <cmath>

namespace {

double Twice(double x) { return 2 * x; }
double Cbrt(double x) { return std::cbrt(x); }

class NumericsTest : public TclTest {};

// The table is shared by the whole process, so the test puts back what it
// found.
TEST_F(NumericsTest, AddApplyFuncReplacesAndRemovesTheNewFunctions)
{
    Ok("tensor::create t -initial {-8 64}");
    Ok("t apply cbrt");
    EXPECT_EQ(Ok("t"), "-2.0 4.0");
    Tensor_AddApplyFunc("cbrt", Twice);
    Ok("t apply cbrt");
    EXPECT_EQ(Ok("t"), "-4.0 8.0");
    Tensor_AddApplyFunc("cbrt", nullptr);
    EXPECT_EQ(Eval("t apply cbrt"), TCL_ERROR);
    EXPECT_EQ(Result(), "unknown function \"cbrt\" in tensor apply");
    EXPECT_EQ(Ok("lsearch [tensor::info functions] cbrt"), "-1");
    EXPECT_EQ(Ok("t"), "-4.0 8.0");
    Tensor_AddApplyFunc("cbrt", Cbrt);
    EXPECT_EQ(Ok("lsearch [tensor::info functions] cbrt"), "7");
    Ok("t apply cbrt; t apply lgamma");
    EXPECT_EQ(Ok("t section 1"), "0.0");
}

TEST_F(NumericsTest, TensorApplyFuncKnowsTheNewNamesOnASection)
{
    Ok("tensor::create m -initial {{-1.5 2.5} {0.5 -0.5}}");
    Tensor *m = Tensor_Lookup(interp, "m");
    ASSERT_NE(m, nullptr);
    int lo[2] = {0, 0}, hi[2] = {0, 1};
    ASSERT_EQ(TensorApplyFunc(interp, m, lo, hi, "round"), TCL_OK);
    lo[0] = hi[0] = 1;
    ASSERT_EQ(TensorApplyFunc(interp, m, lo, hi, "trunc"), TCL_OK);
    EXPECT_EQ(Ok("m"), "{-2.0 3.0} {0.0 -0.0}");
}

} // namespace
