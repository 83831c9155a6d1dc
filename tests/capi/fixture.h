// fixture.h --
//
//	A GoogleTest fixture with a real Tcl interpreter that has loaded the
//	package through Tensor_Init, plus typed-suite helpers.

#ifndef TENSOR_TEST_FIXTURE_H
#define TENSOR_TEST_FIXTURE_H

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tensor.h"

class TclTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool once = (Tcl_FindExecutable(nullptr), true);
        (void)once;
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tensor_Init(interp), TCL_OK);
    }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // Evaluates a script and returns its code; the result is in Result().
    int Eval(const std::string &script) { return Tcl_Eval(interp, script.c_str()); }
    std::string Result() const { return Tcl_GetStringResult(interp); }
    // Evaluates a script that must succeed and returns its result.
    std::string Ok(const std::string &script)
    {
        EXPECT_EQ(Eval(script), TCL_OK) << script << ": " << Result();
        return Result();
    }

    Tcl_Interp *interp = nullptr;
};

// A record with storage of its own, for the C-level tests; released at the
// end of its scope.
struct Owned {
    Tensor t{};
    Owned(int type, std::vector<int> dims)
    {
        t.type = type;
        t.order = static_cast<int>(dims.size());
        for (size_t k = 0; k < dims.size(); k++) {
            t.dims[k] = dims[k];
        }
        EXPECT_EQ(Tensor_AllocData(nullptr, &t), TCL_OK);
    }
    ~Owned() { Tensor_FreeData(&t); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    int n() const { return Tensor_NElements(&t); }
    size_t Bytes() const { return static_cast<size_t>(n()) * Tensor_ElemSize(t.type); }
    double *d() { return static_cast<double *>(t.data); }
    // Sets the first values.size() elements, of the record's element type T.
    template <typename T> void Fill(const std::vector<T> &values)
    {
        if (!values.empty()) {
            memcpy(t.data, values.data(), values.size() * sizeof(T));
        }
    }
    void *At(int k) const { return static_cast<char *>(t.data) + k * Tensor_ElemSize(t.type); }
    // Sets the first elements by the store rule of the record's type.
    void Set(std::initializer_list<double> values)
    {
        int k = 0;
        for (double v : values) {
            Tensor_SetElemValue(At(k++), t.type, v);
        }
    }
    // Every element, read as a double.
    std::vector<double> Values() const
    {
        std::vector<double> out;
        for (int k = 0; k < n(); k++) {
            out.push_back(Tensor_GetElemValue(At(k), t.type));
        }
        return out;
    }
    // The bounds of the whole record, for the section arguments.
    void Whole(int lo[], int hi[]) const
    {
        for (int i = 0; i < t.order; i++) {
            lo[i] = 0;
            hi[i] = t.dims[i] - 1;
        }
    }
};

// The six element types with their codes, for typed suites.
template <typename T, int Code> struct TypeOf {
    using type = T;
    static constexpr int code = Code;
};
using AllElemTypes = ::testing::Types<
    TypeOf<double, TENSOR_DOUBLE>, TypeOf<float, TENSOR_FLOAT>,
    TypeOf<int32_t, TENSOR_INT>, TypeOf<uint8_t, TENSOR_BYTE>,
    TypeOf<uint16_t, TENSOR_SHORT>, TypeOf<uint32_t, TENSOR_UNSIGNED>>;

#endif
