// exprmem_test.cc --
//
//	A tensor::expr word keeps its parsed statements in its internal form;
//	duplicates of the word share them, and each outlives the others.

#include "fixture.h"

#include <cstring>

namespace {

// Runs tensor::expr on one word object.
int RunWord(Tcl_Interp *interp, Tcl_Obj *word)
{
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("tensor::expr", -1), word};
    Tcl_IncrRefCount(objv[0]);
    int code = TensorExprCmd(nullptr, interp, 2, objv);
    Tcl_DecrRefCount(objv[0]);
    return code;
}

bool IsParsed(Tcl_Obj *obj)
{
    return obj->typePtr != nullptr && strcmp(obj->typePtr->name, "tensorexprparsed") == 0;
}

} // namespace

TEST_F(TclTest, DuplicatesShareTheParsedWord)
{
    Ok("tensor::create a -initial {1 2 3}; tensor::create c -size 3");
    Tcl_Obj *word = Tcl_NewStringObj("c(i=end:0:-1) = a(i) + 0.5*a(i=(1:end,0))", -1);
    Tcl_IncrRefCount(word);
    ASSERT_EQ(RunWord(interp, word), TCL_OK) << Result();
    ASSERT_TRUE(IsParsed(word));
    EXPECT_EQ(Ok("c"), "3.5 3.5 2.0");

    Tcl_Obj *dup = Tcl_DuplicateObj(word);
    Tcl_IncrRefCount(dup);
    EXPECT_TRUE(IsParsed(dup));
    Tcl_Obj *other = Tcl_DuplicateObj(dup);
    Tcl_IncrRefCount(other);
    // The original goes first; its duplicates keep the statements.
    Tcl_DecrRefCount(word);

    Ok("rename a {}; rename c {}; tensor::create a -initial {1 2 3 4}; "
       "tensor::create c -size 4");
    ASSERT_EQ(RunWord(interp, dup), TCL_OK) << Result();
    EXPECT_EQ(Ok("c"), "4.5 5.0 3.5 2.0");
    EXPECT_TRUE(IsParsed(dup));

    // One duplicate turned into a list leaves the other's statements alone.
    Tcl_Size n;
    ASSERT_EQ(Tcl_ListObjLength(interp, dup, &n), TCL_OK);
    EXPECT_FALSE(IsParsed(dup));
    Ok("rename c {}; tensor::create c -size 3");
    EXPECT_EQ(RunWord(interp, other), TCL_ERROR);
    EXPECT_EQ(Result(), "Range extents don't match");
    ASSERT_EQ(RunWord(interp, dup), TCL_ERROR);
    EXPECT_EQ(Result(), "Range extents don't match");
    Tcl_DecrRefCount(dup);
    Tcl_DecrRefCount(other);
}
