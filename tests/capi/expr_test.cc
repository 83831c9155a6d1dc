// expr_test.cc --
//
//	TensorExprCmd called directly, and its store checked against the
//	record's own element conversion for every element type.

#include "fixture.h"

#include <cstring>
#include <vector>

namespace {

// Calls TensorExprCmd with the given words after the command name.
int CallExpr(Tcl_Interp *interp, const std::vector<const char *> &words)
{
    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj("tensor::expr", -1));
    for (const char *w : words) {
        objv.push_back(Tcl_NewStringObj(w, -1));
    }
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    int code = TensorExprCmd(nullptr, interp, static_cast<int>(objv.size()), objv.data());
    for (Tcl_Obj *o : objv) {
        Tcl_DecrRefCount(o);
    }
    return code;
}

} // namespace

TEST_F(TclTest, ExprDirectCallLeavesResultAlone)
{
    Ok("tensor::create u -initial {1 2}; tensor::create v -size 2");
    Tcl_SetObjResult(interp, Tcl_NewStringObj("keep", -1));
    ASSERT_EQ(CallExpr(interp, {"v(i)", "=", "2*u(i)"}), TCL_OK);
    EXPECT_EQ(Result(), "keep");
    const Tensor *v = Tensor_Lookup(interp, "v");
    ASSERT_NE(v, nullptr);
    const double *x = static_cast<const double *>(v->data);
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 4.0);

    EXPECT_EQ(CallExpr(interp, {"v(i) = w(i)"}), TCL_ERROR);
    EXPECT_EQ(Result(), "Tensor \"w\" does not exist");
}

template <typename P> class ExprStore : public TclTest {};
TYPED_TEST_SUITE(ExprStore, AllElemTypes);

// Every operator stores e op x through the element type's own conversion,
// computed in double precision from the element read back as a double.
TYPED_TEST(ExprStore, OperatorsConvertLikeTheRecord)
{
    using T = typename TypeParam::type;
    const int code = TypeParam::code;
    // Integer starting values, so every element type takes them.
    const char *startList = "7 200 3 250 1 100";
    const double operand[] = {-1.0, 2.9, -2.9, 300.0, 4294967296.5, 1e10};
    const char *ops[] = {"=", "+=", "-=", "*=", "/="};
    const int n = 6;
    for (const char *op : ops) {
        std::string operandList;
        for (int i = 0; i < n; i++) {
            operandList += std::to_string(operand[i]) + " ";
        }
        this->Ok("catch {rename t {}}; catch {rename d {}}");
        this->Ok(std::string("tensor::create t -type ") + type_to_name[code] +
                 " -initial {" + startList + "}");
        this->Ok("tensor::create d -initial {" + operandList + "}");

        const Tensor *t = Tensor_Lookup(this->interp, "t");
        ASSERT_NE(t, nullptr);
        std::vector<T> expect(static_cast<const T *>(t->data),
                              static_cast<const T *>(t->data) + n);
        for (int i = 0; i < n; i++) {
            double e = Tensor_GetElemValue(&expect[i], code);
            double x = operand[i];
            double r = e;
            switch (op[0]) {
            case '=': r = x; break;
            case '+': r = e + x; break;
            case '-': r = e - x; break;
            case '*': r = e * x; break;
            case '/': r = e / x; break;
            }
            Tensor_SetElemValue(&expect[i], code, r);
        }
        this->Ok(std::string("tensor::expr {t(i) ") + op + " d(i)}");
        EXPECT_EQ(memcmp(t->data, expect.data(), sizeof(T) * n), 0) << op;
    }
}

namespace {

double Thrice(double x) { return 3.0 * x; }

} // namespace

// A function compiled code adds is callable in index notation at once, even
// by a cached statement whose first run failed on the then unknown name;
// removing it makes the name unknown again.
TEST_F(TclTest, ExprCallsFunctionsAddedLater)
{
    Ok("tensor::create x -initial {1 2}; tensor::create r -size 2;"
       " set w {r(i) = expr_test_thrice(x(i)) + 1}");
    EXPECT_EQ(Eval("tensor::expr $w"), TCL_ERROR);
    EXPECT_EQ(Result(), "unknown function \"expr_test_thrice\" in tensor::expr");
    Tensor_AddApplyFunc("expr_test_thrice", Thrice);
    Ok("tensor::expr $w");
    EXPECT_EQ(Ok("r"), "4.0 7.0");
    Tensor_AddApplyFunc("expr_test_thrice", nullptr);
    EXPECT_EQ(Eval("tensor::expr $w"), TCL_ERROR);
    EXPECT_EQ(Result(), "unknown function \"expr_test_thrice\" in tensor::expr");
}
