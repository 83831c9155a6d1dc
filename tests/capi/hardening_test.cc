// hardening_test.cc --
//
//	Regression tests of faults found by fuzzing and by hostile input, at
//	the C interface.

#include "fixture.h"

#include <cstring>

using Hardening = TclTest;

namespace {

int ListLength(Tcl_Interp *interp, Tcl_Obj *list)
{
    Tcl_Size n = -1;
    Tcl_ListObjLength(interp, list, &n);
    return n;
}

} // namespace

// A record without elements but with huge extents before its zero extent
// (as a file header of a few bytes can give) is written with one shared
// list per level, not one list per row.
TEST_F(Hardening, PutEmptyTensorWithHugeLeadingExtents)
{
    Tensor t;
    memset(&t, 0, sizeof t);
    t.type = TENSOR_BYTE;
    t.order = 3;
    t.dims[0] = 65536;
    t.dims[1] = 65536;
    t.dims[2] = 0;
    ASSERT_EQ(Tensor_AllocData(interp, &t), TCL_OK);
    ASSERT_EQ(t.data, nullptr);
    ASSERT_EQ(TensorPut(interp, &t), TCL_OK);
    Tcl_Obj *value = Tcl_GetObjResult(interp);
    EXPECT_EQ(ListLength(interp, value), 65536);
    Tcl_Obj *row;
    ASSERT_EQ(Tcl_ListObjIndex(interp, value, 65535, &row), TCL_OK);
    EXPECT_EQ(ListLength(interp, row), 65536);
    Tcl_Obj *cell;
    ASSERT_EQ(Tcl_ListObjIndex(interp, row, 65535, &cell), TCL_OK);
    EXPECT_EQ(ListLength(interp, cell), 0);
}

TEST_F(Hardening, PutEmptyTensorKeepsNestedForm)
{
    Tensor t;
    memset(&t, 0, sizeof t);
    t.type = TENSOR_INT;
    t.order = 4;
    int dims[] = {2, 3, 0, 4};
    memcpy(t.dims, dims, sizeof dims);
    ASSERT_EQ(TensorPut(interp, &t), TCL_OK);
    EXPECT_EQ(Result(), "{{} {} {}} {{} {} {}}");
    t.dims[0] = 0;
    ASSERT_EQ(TensorPut(interp, &t), TCL_OK);
    EXPECT_EQ(Result(), "");
}

// The mechanism every script-running path relies on: a record preserved by
// an operation outlives the deletion of its command, storage included, and
// is released by the matching Tcl_Release (the sanitizer run checks both).
TEST_F(Hardening, PreservedRecordOutlivesItsCommand)
{
    Ok("tensor::create t -type int -initial {1 2 3}");
    Tensor *t = Tensor_Lookup(interp, "t");
    ASSERT_NE(t, nullptr);
    Tcl_Preserve(t);
    Ok("rename t {}");
    EXPECT_EQ(Tensor_Lookup(interp, "t"), nullptr);
    ASSERT_NE(t->data, nullptr);
    EXPECT_EQ(static_cast<int32_t *>(t->data)[2], 3);
    Tcl_Release(t);
}
