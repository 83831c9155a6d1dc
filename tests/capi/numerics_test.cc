// numerics_test.cc --
//
//	Tensor_AddApplyFunc over the apply functions after the first fifteen:
//	each can be replaced and removed like the defaults, and tensor::info
//	functions follows the table.

#include "fixture.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace {

double Twice(double x) { return 2 * x; }
double Cbrt(double x) { return std::cbrt(x); }

// A function written in C++ that runs out of memory, or fails otherwise,
// at the element 3.
double NoRoomAtThree(double x)
{
    if (x == 3) {
        throw std::bad_alloc();
    }
    return -x;
}
double RefusesThree(double x)
{
    if (x == 3) {
        throw std::invalid_argument("three is refused");
    }
    return -x;
}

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

// The exception ends the command with one message and its code, as
// running out of storage does; it never reaches Tcl's C frames. The
// elements before it are mapped, as with a cancellation.
TEST_F(NumericsTest, AnApplyFunctionThatThrowsEndsInOneError)
{
    const struct {
        const char *name;
        Tensor_ApplyFuncProc *func;
        const char *msg, *code;
    } cases[] = {
        {"noroom", NoRoomAtThree, "couldn't allocate memory for tensor", "TENSOR MEMORY"},
        {"refuses", RefusesThree, "three is refused", "TENSOR VALUE"},
    };
    for (const auto &c : cases) {
        Tensor_AddApplyFunc(c.name, c.func);
        Ok("tensor::create t -initial {1 2 3 4}");
        EXPECT_EQ(Eval(std::string("t apply ") + c.name), TCL_ERROR);
        EXPECT_EQ(Result(), c.msg);
        EXPECT_EQ(Ok("lrange $::errorCode 0 1"), c.code);
        EXPECT_EQ(Ok("t"), "-1.0 -2.0 3.0 4.0");
        Ok("rename t {}");
        Tensor_AddApplyFunc(c.name, nullptr);
    }
}

} // namespace
