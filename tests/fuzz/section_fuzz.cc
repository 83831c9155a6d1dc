// section_fuzz.cc --
//
//	TensorGetSectionIndex on arbitrary section text against tensors of
//	several orders, empty extents included. The first byte picks the
//	tensor. An accepted section must lie inside the tensor; its value is
//	then written (TensorPutSection) and copied into a record of its
//	effective shape.

#include "fuzz.h"

namespace {

struct Fixture {
    int order;
    int dims[TENSOR_MAX_ORDER];
};

// Dims beyond the listed ones are zero-filled. The cases cover a scalar, empty extents at the
// front and in the middle, extents of one, and an order of 16.
const Fixture fixtures[] = {
    {0, {}},
    {1, {0}},
    {1, {5}},
    {2, {4, 5}},
    {3, {2, 0, 3}},
    {3, {3, 1, 2}},
    {16, {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Tcl_Interp *interp = FuzzInterp();
    const size_t nFixtures = sizeof fixtures / sizeof fixtures[0];
    const Fixture &f = fixtures[data[0] % nFixtures];
    Tensor t;
    memset(&t, 0, sizeof t);
    // One byte chooses both properties: the remainder by 7 gives the shape and the quotient the
    // element type. Byte 10 gives fixture 3, the 4 by 5 tensor, with type 1.
    t.type = (data[0] / nFixtures) % 6;
    t.order = f.order;
    memcpy(t.dims, f.dims, sizeof t.dims);
    FUZZ_CHECK(Tensor_AllocData(interp, &t) == TCL_OK);

    Tcl_Obj *section = Tcl_NewStringObj(reinterpret_cast<const char *>(data + 1),
                                        static_cast<int>(size - 1));
    Tcl_IncrRefCount(section);
    int lo[TENSOR_MAX_ORDER], hi[TENSOR_MAX_ORDER];
    if (TensorGetSectionIndex(interp, section, &t, lo, hi) == TCL_OK) {
        for (int k = 0; k < t.order; k++) {
            if (t.dims[k] == 0) {
                // On an empty extent the one accepted range is 0..-1, whose length hi - lo + 1 is
                // 0.
                FUZZ_CHECK(lo[k] == 0 && hi[k] == -1);
            } else {
                FUZZ_CHECK(0 <= lo[k] && lo[k] <= hi[k] && hi[k] < t.dims[k]);
            }
        }
        FUZZ_CHECK(TensorPutSection(interp, &t, lo, hi) == TCL_OK);
        Tensor sec;
        memset(&sec, 0, sizeof sec);
        sec.type = t.type;
        int secIndex[TENSOR_MAX_ORDER];
        TensorSectionDims(t.order, lo, hi, &sec.order, sec.dims, secIndex);
        FUZZ_CHECK(Tensor_AllocData(interp, &sec) == TCL_OK);
        int sLo[TENSOR_MAX_ORDER], sHi[TENSOR_MAX_ORDER];
        // The loop runs over the order TensorSectionDims returned, not t's, because sLo and sHi
        // index the new record.
        for (int k = 0; k < sec.order; k++) {
            sLo[k] = 0;
            sHi[k] = sec.dims[k] - 1;
        }
        // Copied out and then back, so that the section of t serves once as source and once as
        // destination of the same shape.
        FUZZ_CHECK(TensorCopySection(interp, &sec, sLo, sHi, &t, lo, hi) == TCL_OK);
        FUZZ_CHECK(TensorCopySection(interp, &t, lo, hi, &sec, sLo, sHi) == TCL_OK);
        Tensor_FreeData(&sec);
    } else {
        CheckErrorMessage(interp);
    }
    Tcl_ResetResult(interp);
    Tcl_DecrRefCount(section);
    Tensor_FreeData(&t);
    return 0;
}
