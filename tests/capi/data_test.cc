// data_test.cc --
//
//	The C interface of applied functions, index listing, minmax and the
//	export into a Tcl array, on records built here and on tensors made by
//	scripts.

#include "fixture.h"

#include <cmath>

namespace {

// Exercises the C calls that apply a named function, list matching indices, find extremes and copy
// elements into a Tcl array. Records come either from Owned or from a script whose tensor Get
// looks up, and a section is passed as inclusive lo and hi bounds. The tests then compare return
// codes, the interpreter result, record values or the array that was filled. The table of apply
// functions outlives a test's interpreter, so a test that replaces a default has to put it back
// before it ends.
class DataTest : public TclTest {
protected:
    // The record of a tensor a script made.
    Tensor *Get(const char *name)
    {
        Tensor *t = Tensor_Lookup(interp, name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    // A whole-tensor cross-section.
    static void Whole(const Tensor *t, int lo[], int hi[])
    {
        for (int k = 0; k < t->order; k++) {
            lo[k] = 0;
            // Bounds are inclusive, so an extent of 0 gives hi = -1, an empty section.
            hi[k] = t->dims[k] - 1;
        }
    }
};

double Twice(double x) { return 2 * x; }
double Negate(double x) { return -x; }
double Sin(double x) { return std::sin(x); }

// Applies name to a fresh one-element tensor holding x; returns its value,
// or the message when the call fails.
std::string ApplyTo(Tcl_Interp *interp, const char *name, double x)
{
    Owned t(TENSOR_DOUBLE, {1});
    t.d()[0] = x;
    int lo[1] = {0}, hi[1] = {0};
    // The function is applied in place, so success reads the mapped element back from the same
    // record. A 6 comes out as "6.000000", hence the std::to_string on the expected side in the
    // tests.
    if (TensorApplyFunc(interp, &t.t, lo, hi, name) == TCL_OK) {
        return std::to_string(t.d()[0]);
    }
    return Tcl_GetStringResult(interp);
}

const char *const kDefaults[] = {
    "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh",
    "tanh", "sqrt", "exp", "log", "log10", "floor", "fabs",
};

// The table is shared by the whole process, so each test leaves it with
// the defaults it found.
TEST_F(DataTest, AddApplyFuncReplacesAndKeepsTheRest)
{
    Tensor_AddApplyFunc("sin", Twice);
    EXPECT_EQ(ApplyTo(interp, "sin", 3), std::to_string(6.0));
    EXPECT_EQ(ApplyTo(interp, "cos", 0), std::to_string(1.0));
    Tensor_AddApplyFunc("sin", Sin);
    EXPECT_EQ(ApplyTo(interp, "sin", 0), std::to_string(0.0));
}

TEST_F(DataTest, AddedNamesJoinTheDefaults)
{
    Tensor_AddApplyFunc("data_test_twice", Twice);
    Tensor_AddApplyFunc("data_test_negate", Negate);
    EXPECT_EQ(ApplyTo(interp, "data_test_twice", 4), std::to_string(8.0));
    EXPECT_EQ(ApplyTo(interp, "data_test_negate", 4), std::to_string(-4.0));
    for (const char *name : kDefaults) {
        EXPECT_EQ(ApplyTo(interp, name, 0.25).find("unknown"), std::string::npos)
            << name;
    }
    // Scripts of every interpreter see them.
    Ok("tensor::create t -initial {1.5}");
    EXPECT_EQ(Ok("t apply data_test_twice; t"), "3.0");
}

TEST_F(DataTest, NullFunctionMakesTheNameUnknown)
{
    Tensor_AddApplyFunc("data_test_gone", Twice);
    Tensor_AddApplyFunc("data_test_gone", nullptr);
    EXPECT_EQ(ApplyTo(interp, "data_test_gone", 1),
              "unknown function \"data_test_gone\" in tensor apply");
    Ok("tensor::create t -initial {1 2}");
    EXPECT_EQ(Eval("t apply data_test_gone"), TCL_ERROR);
    EXPECT_EQ(Ok("t"), "1.0 2.0");
}

TEST_F(DataTest, ApplyOnEmptySectionIgnoresTheName)
{
    Ok("tensor::create t -initial {{1 2} {3 4}}");
    Tensor *t = Get("t");
    int lo[2] = {1, 0}, hi[2] = {0, 1};
    // Clears whatever the create command left, so that the empty result checked below means the
    // apply call added no message. Row bounds 1 to 0 select nothing.
    Tcl_ResetResult(interp);
    EXPECT_EQ(TensorApplyFunc(interp, t, lo, hi, "nosuch"), TCL_OK);
    EXPECT_EQ(Result(), "");
}

// Index listing and minmax on each element type: the values 0 3 1 3 2.
template <typename P> class SelectTyped : public TclTest {};
TYPED_TEST_SUITE(SelectTyped, AllElemTypes);

TYPED_TEST(SelectTyped, ListIndicesAndMinMax)
{
    using T = typename TypeParam::type;
    Owned owned(TypeParam::code, {5});
    owned.Fill<T>({0, 3, 1, 3, 2});
    Tensor &t = owned.t;
    int lo[1] = {0}, hi[1] = {4};
    const int comps[1] = {0};
    // Traced on 0 3 1 3 2: '<' 2 keeps indices 0 and 2, and 'l' adds index 4, whose value equals
    // 2; 'g' likewise adds it to the 1 and 3 of '>'. The unknown code '?' matches nothing yet
    // still returns TCL_OK.
    struct { int op; double value; const char *result; } rows[] = {
        {'=', 3, "1 3"}, {'!', 3, "0 2 4"}, {'<', 2, "0 2"}, {'>', 2, "1 3"},
        {'l', 2, "0 2 4"}, {'g', 2, "1 3 4"}, {'?', 2, ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(TensorListIndicesScalar(this->interp, &t, lo, hi, comps, 1,
                                          row.value, row.op), TCL_OK);
        EXPECT_EQ(this->Result(), row.result) << static_cast<char>(row.op);
    }
    EXPECT_EQ(TensorMinMax(this->interp, &t, lo, hi, 0), TCL_OK);
    EXPECT_EQ(this->Result(), "0.0 3.0");
    // A last argument of 1 asks for positions instead of values. The maximum 3 sits at 1 and 3,
    // and the first is reported.
    EXPECT_EQ(TensorMinMax(this->interp, &t, lo, hi, 1), TCL_OK);
    EXPECT_EQ(this->Result(), "{0} {1}");
    // Positions stay those of the record, not of the section: from index 1 on, the minimum is the
    // 1 at index 2, reported as 2 and not as 1.
    lo[0] = 1;
    EXPECT_EQ(TensorMinMax(this->interp, &t, lo, hi, 1), TCL_OK);
    EXPECT_EQ(this->Result(), "{2} {1}");
}

TEST_F(DataTest, ListIndicesScalarComponents)
{
    Ok("tensor::create t -initial {{5 0} {0 5}}");
    Tensor *t = Get("t");
    int lo[2], hi[2];
    Whole(t, lo, hi);
    const int all[2] = {0, 1}, second[1] = {1}, bad[2] = {0, 2}, neg[1] = {-1};
    ASSERT_EQ(TensorListIndicesScalar(interp, t, lo, hi, all, 2, 5, '='), TCL_OK);
    EXPECT_EQ(Result(), "{0 0} {1 1}");
    ASSERT_EQ(TensorListIndicesScalar(interp, t, lo, hi, second, 1, 5, '='), TCL_OK);
    EXPECT_EQ(Result(), "0 1");
    ASSERT_EQ(TensorListIndicesScalar(interp, t, lo, hi, all, 0, 5, '='), TCL_OK);
    EXPECT_EQ(Result(), "");
    for (const int *c : {bad, neg}) {
        ASSERT_EQ(TensorListIndicesScalar(interp, t, lo, hi, c, c == bad ? 2 : 1, 5, '='),
                  TCL_ERROR);
        EXPECT_EQ(Result(), "tensor index component number out of range");
    }
    // An empty section answers the empty list before the components are
    // looked at.
    hi[0] = -1;
    ASSERT_EQ(TensorListIndicesScalar(interp, t, lo, hi, bad, 2, 5, '='), TCL_OK);
    EXPECT_EQ(Result(), "");
}

TEST_F(DataTest, ListIndicesTensorPairsEffectiveShapes)
{
    Ok("tensor::create a -initial {{1 5 3} {4 0 6}}");
    Ok("tensor::create b -type int -initial {{{2 2 3} {4 4 4}}}");
    Ok("tensor::create c -initial {{1 2} {3 4} {5 6}}");
    Tensor *a = Get("a"), *b = Get("b"), *c = Get("c");
    int aLo[2], aHi[2], bLo[3], bHi[3], cLo[2], cHi[2];
    Whole(a, aLo, aHi);
    Whole(b, bLo, bHi);
    Whole(c, cLo, cHi);
    const int all[2] = {0, 1}, first[1] = {0};
    // b is 1x2x3, and its extent of 1 drops out of the comparison, leaving 2x3 like a. Of the
    // pairs, 5>=2, 3>=3, 4>=4 and 6>=4 hold.
    ASSERT_EQ(TensorListIndicesTensor(interp, a, aLo, aHi, all, 2, 'g', b, bLo, bHi), TCL_OK);
    EXPECT_EQ(Result(), "{0 1} {0 2} {1 0} {1 2}");
    ASSERT_EQ(TensorListIndicesTensor(interp, a, aLo, aHi, first, 1, '=', b, bLo, bHi), TCL_OK);
    EXPECT_EQ(Result(), "0 1");
    EXPECT_EQ(TensorListIndicesTensor(interp, a, aLo, aHi, all, 2, '<', c, cLo, cHi), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 0) of tensor section (=2) is not equal to "
                        "corresponding dimension of tensor section being compared to (=3)");
    cHi[0] = 0;
    EXPECT_EQ(TensorListIndicesTensor(interp, a, aLo, aHi, all, 2, '<', c, cLo, cHi), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor section order (2) does not match order of tensor "
                        "being compared to (1)");
    // Row 1 of a against column 2 of b's only matrix.
    int rowLo[2] = {1, 0}, rowHi[2] = {1, 2}, colLo[3] = {0, 0, 2}, colHi[3] = {0, 1, 2};
    ASSERT_EQ(TensorListIndicesTensor(interp, a, rowLo, rowHi, first, 0, '>', b, bLo, bHi),
              TCL_ERROR);
    // Two elements now face two: 4 > 3 holds and 0 > 4 does not. The match is listed with both of
    // a's indices, the fixed row included.
    rowHi[1] = 1;
    ASSERT_EQ(TensorListIndicesTensor(interp, a, rowLo, rowHi, all, 2, '>', b, colLo, colHi),
              TCL_OK);
    EXPECT_EQ(Result(), "{1 0}");
}

TEST_F(DataTest, MinMaxTiesAndNaN)
{
    Ok("tensor::create t -initial {{2 7 2} {7 -1 -1}}");
    Tensor *t = Get("t");
    int lo[2], hi[2];
    Whole(t, lo, hi);
    ASSERT_EQ(TensorMinMax(interp, t, lo, hi, 1), TCL_OK);
    EXPECT_EQ(Result(), "{1 1} {0 1}");
    double *d = static_cast<double *>(t->data);
    // Comparisons with NaN are false, so no later element displaces a NaN in first place, and it
    // is reported as both minimum and maximum.
    d[0] = std::nan("");
    ASSERT_EQ(TensorMinMax(interp, t, lo, hi, 1), TCL_OK);
    EXPECT_EQ(Result(), "{0 0} {0 0}");
    lo[1] = 1;
    ASSERT_EQ(TensorMinMax(interp, t, lo, hi, 0), TCL_OK);
    EXPECT_EQ(Result(), "-1.0 7.0");
    // Without storage the answer is a minimum of 1 above a maximum of 0. d keeps the pointer,
    // which has to be put back before teardown deletes the tensor, or its storage would not be
    // released.
    t->data = nullptr;
    ASSERT_EQ(TensorMinMax(interp, t, lo, hi, 0), TCL_OK);
    EXPECT_EQ(Result(), "1.0 0.0");
    t->data = d;
}

// A write trace that replaces the tensor's storage with a larger, different
// shape, as an insert would: the export must stop rather than walk the
// freed storage with the old shape.
char *ReplaceStorage(ClientData clientData, Tcl_Interp *, const char *,
                     const char *, int)
{
    Tensor *t = static_cast<Tensor *>(clientData);
    // Acts on the first write only, since afterwards the order is 1. The new order and extent are
    // set before Tensor_AllocData, which sizes the storage from them.
    if (t->order == 2) {
        Tensor_FreeData(t);
        t->order = 1;
        t->dims[0] = 9;
        Tensor_AllocData(nullptr, t);
    }
    return nullptr;
}

TEST_F(DataTest, PutIntoArrayStopsWhenATraceReplacesStorage)
{
    Ok("tensor::create t -type int -initial {{1 2} {3 4}}");
    Ok("array set a {}");
    Tensor *t = Get("t");
    // With no element name the trace fires on a write to any element of a, so the first element
    // exported already swaps the storage.
    ASSERT_EQ(Tcl_TraceVar2(interp, "a", nullptr, TCL_TRACE_WRITES, ReplaceStorage, t), TCL_OK);
    int lo[2] = {0, 0}, hi[2] = {1, 1}, offset[2] = {0, 0};
    Tcl_Obj *name = Tcl_NewStringObj("a", -1);
    Tcl_IncrRefCount(name);
    TensorPutIntoArray(interp, t, lo, hi, name, 0, 0.0, offset);
    Tcl_DecrRefCount(name);
    EXPECT_EQ(Ok("lsort [array names a]"), "0,0");
    EXPECT_EQ(t->dims[0], 9);
}

TEST_F(DataTest, PutIntoArrayOffsetsAndSelection)
{
    Ok("tensor::create t -type short -initial {{1 2} {3 65535}}");
    Tensor *t = Get("t");
    int lo[2] = {0, 0}, hi[2] = {1, 1}, offset[2] = {-5, 2147483647};
    Tcl_Obj *name = Tcl_NewStringObj("a", -1);
    Tcl_IncrRefCount(name);
    // Position 4 with 3.0 keeps 3 and 65535, so it selects values of at least 3. Their row 1
    // becomes 1 - 5 = -4, and column 1 becomes 1 + 2147483647 = 2147483648, which needs a sum
    // wider than int.
    TensorPutIntoArray(interp, t, lo, hi, name, 4, 3.0, offset);
    // A position past the table exports nothing.
    TensorPutIntoArray(interp, t, lo, hi, name, 7, 0.0, offset);
    Tcl_DecrRefCount(name);
    EXPECT_EQ(Ok("lsort [array get a]"), "-4,2147483647 -4,2147483648 3 65535");
}

} // namespace
