// expr_fuzz.cc --
//
//	tensor::expr on arbitrary statement text against registered tensors of
//	every element type and of several shapes (order 0, order 16, an empty
//	extent, huge extents before an empty one): tokenizer, parser,
//	evaluator and store together. The byte 0x01 splits the input into
//	separate argument words. A success must leave the result empty, a
//	failure one message; no statement may change a tensor's shape.

#include "fuzz.h"

#include <vector>

namespace {

struct Fixture {
    const char *name;
    int type;
    int order;
    int dims[TENSOR_MAX_ORDER];
};

const Fixture fixtures[] = {
    {"A", TENSOR_DOUBLE, 2, {3, 3}},
    {"B", TENSOR_FLOAT, 1, {4}},
    {"C", TENSOR_INT, 3, {2, 3, 4}},
    {"D", TENSOR_BYTE, 0, {}},
    {"E", TENSOR_SHORT, 2, {0, 3}},
    {"F", TENSOR_UNSIGNED, 1, {5}},
    {"G", TENSOR_DOUBLE, 16, {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
    {"Z", TENSOR_BYTE, 3, {65536, 65536, 0}},
    {"x", TENSOR_INT, 1, {3}},
};
const int nFixtures = sizeof fixtures / sizeof fixtures[0];

Tensor *records[nFixtures];

void MakeFixtures(Tcl_Interp *interp)
{
    for (int f = 0; f < nFixtures; f++) {
        Tensor *t = reinterpret_cast<Tensor *>(Tcl_Alloc(sizeof(Tensor)));
        memset(t, 0, sizeof *t);
        t->type = fixtures[f].type;
        t->order = fixtures[f].order;
        memcpy(t->dims, fixtures[f].dims, sizeof t->dims);
        FUZZ_CHECK(Tensor_AllocData(interp, t) == TCL_OK);
        FUZZ_CHECK(Tensor_Register(interp, t, fixtures[f].name) != nullptr);
        records[f] = t;
    }
}

// Same values before every input, so that an input means the same thing
// whenever it runs: small integers of both signs, and a zero.
void ResetValues()
{
    for (int f = 0; f < nFixtures; f++) {
        Tensor *t = records[f];
        FUZZ_CHECK(t->type == fixtures[f].type && t->order == fixtures[f].order);
        FUZZ_CHECK(memcmp(t->dims, fixtures[f].dims, sizeof(int) * t->order) == 0);
        if (t->data == nullptr) {
            continue;
        }
        char *p = static_cast<char *>(t->data);
        for (int i = 0, n = Tensor_NElements(t); i < n; i++) {
            Tensor_SetElemValue(p + i * Tensor_ElemSize(t->type), t->type, i % 7 - 3);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Tcl_Interp *interp = FuzzInterp();
    static bool made = (MakeFixtures(interp), true);
    (void)made;
    ResetValues();

    std::vector<Tcl_Obj *> objv;
    objv.push_back(Tcl_NewStringObj("tensor::expr", -1));
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i == size || data[i] == 0x01) {
            objv.push_back(Tcl_NewStringObj(text + start, static_cast<int>(i - start)));
            start = i + 1;
        }
    }
    for (Tcl_Obj *obj : objv) {
        Tcl_IncrRefCount(obj);
    }
    int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    if (code == TCL_OK) {
        FUZZ_CHECK(Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0);
    } else {
        FUZZ_CHECK(code == TCL_ERROR);
        CheckErrorMessage(interp);
    }
    for (Tcl_Obj *obj : objv) {
        Tcl_DecrRefCount(obj);
    }
    Tcl_ResetResult(interp);
    return 0;
}
