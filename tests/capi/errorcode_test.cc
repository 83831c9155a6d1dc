// errorcode_test.cc --
//
//	The C interface sets the same -errorcode as the commands: TENSOR, the
//	class, the detail.

#include "fixture.h"

namespace {

// Makes C calls fail on purpose and compares the error code they leave in the interpreter. Each
// test first asserts TCL_ERROR, then has Code() take the list out of the interpreter's return
// options. Code() has to run before another script or call replaces that state.
class ErrorCode : public TclTest {
protected:
    // The -errorcode of the error just raised.
    std::string Code() const
    {
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj *code = nullptr;
        Tcl_DictObjGet(nullptr, options, key, &code);
        // The dictionary owns the value found, so its text is copied before the references are
        // dropped.
        std::string text = code == nullptr ? "" : Tcl_GetString(code);
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        return text;
    }
};

TEST_F(ErrorCode, GetterOfAnOrderTwoTensor)
{
    Ok("tensor::create m -size {2 2}");
    double *array;
    int length, mustFree;
    ASSERT_EQ(Tensor_GetDoubleArray(interp, "m", &array, &length, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "array must be order 1 tensor");
    EXPECT_EQ(Code(), "TENSOR SHAPE");
}

TEST_F(ErrorCode, ApplyOfAnUnknownFunction)
{
    Owned t(TENSOR_DOUBLE, {3});
    int lo[1] = {0}, hi[1] = {2};
    ASSERT_EQ(TensorApplyFunc(interp, &t.t, lo, hi, "nosuch"), TCL_ERROR);
    EXPECT_EQ(Code(), "TENSOR LOOKUP nosuch");
}

TEST_F(ErrorCode, IndexOutOfRange)
{
    Owned t(TENSOR_INT, {2, 3});
    // Index 0 accepts 1, but 3 is one past the last valid value, 2, of index 1.
    int index[2] = {1, 3};
    ASSERT_EQ(Tensor_CheckIndex(interp, &t.t, index), TCL_ERROR);
    EXPECT_EQ(Code(), "TENSOR SHAPE 1");
}

} // namespace
