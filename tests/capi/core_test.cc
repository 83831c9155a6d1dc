// core_test.cc --
//
//	The record, element access, the odometer, allocation limits, section
//	copies, list conversion, the registry and the array getters, called as
//	another extension would call them.

#include "fixture.h"

#include <cmath>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace {

// Builds a record by value whose order is the number of extents given, so an empty list makes a
// scalar of order 0. The extents are stored without a bound check, so a caller must not pass more
// than dims can hold.
Tensor Shape(int type, std::vector<int> dims)
{
    Tensor t;
    // Clearing the whole record leaves data null and the unused extents 0; several tests rely on
    // data being null until something allocates it.
    memset(&t, 0, sizeof t);
    t.type = type;
    t.order = static_cast<int>(dims.size());
    for (size_t i = 0; i < dims.size(); i++) {
        t.dims[i] = dims[i];
    }
    return t;
}

// Puts the record on Tcl's heap, for tensors that are handed to Tensor_Register and must outlive
// the calling function. Tests that register such a record do not free it themselves. Storage is
// still null here.
Tensor *NewRecord(int type, std::vector<int> dims)
{
    Tensor *t = reinterpret_cast<Tensor *>(Tcl_Alloc(sizeof(Tensor)));
    *t = Shape(type, dims);
    return t;
}

// Registers an order-1 "byte" tensor of n elements whose storage is a
// read-only mapping of zero pages: as long as a size check needs, with no
// memory behind it. Unmap() takes the storage back before the command goes.
struct MappedBytes {
    MappedBytes(Tcl_Interp *interp, const char *name, int n) : size(static_cast<size_t>(n))
    {
        rec = NewRecord(TENSOR_BYTE, {n});
        // One byte per element makes the mapping's length equal to n. Reads see zeros, and a write
        // would fault because the pages are read-only.
        rec->data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        Tensor_Register(interp, rec, name);
    }
    // The mapping did not come from the heap, so data is set to null before the command's own
    // release can reach it. The record must still exist at this point, so a test must not delete
    // or replace the command while this object lives.
    ~MappedBytes() { munmap(rec->data, size); rec->data = nullptr; }
    Tensor *rec;
    size_t size;
};

} // namespace

// Other extensions compiled against the struct read these fields directly, so the offsets are part
// of the binary interface. Data has to follow dims without padding.
TEST(Record, LayoutIsTheDocumentedOne)
{
    EXPECT_EQ(offsetof(Tensor, type), 0u);
    EXPECT_EQ(offsetof(Tensor, order), 4u);
    EXPECT_EQ(offsetof(Tensor, dims), 8u);
    EXPECT_EQ(offsetof(Tensor, data), 8u + 4u * TENSOR_MAX_ORDER);
    // The position in this array is the numeric type code, so renumbering the types fails here
    // even if each size stays right.
    const int sizes[] = {8, 4, 4, 1, 2, 4};
    for (int type = 0; type < 6; type++) {
        EXPECT_EQ(Tensor_ElemSize(type), sizes[type]);
        EXPECT_STREQ(tensor_type_trans[type], type_to_name[type]);
    }
    // The null after the six names ends the table for code that scans it until a null entry.
    EXPECT_EQ(tensor_type_trans[6], nullptr);
}

// Store and read rules per type: value stored, read back as double, and the
// element object's string.
struct Conversion {
    int type;
    double in;
    double back;
    // The string can differ from the value read as a double: an unsigned element is shown as a
    // signed 32-bit integer, so 3000000000 appears as 3000000000 - 4294967296 = -1294967296.
    const char *obj;
};

// Stores each value, reads it back as a double and then as an object. Integers truncate toward
// zero, and the narrow types keep the low bits: 300 in a byte gives 300 - 256 = 44, and -2 in a
// short gives 65534. An int given NaN or a value out of range holds the lowest int.
TEST_F(TclTest, ElementStoreAndReadRules)
{
    const Conversion cases[] = {
        {TENSOR_BYTE, -1.0, 255, "255"},
        {TENSOR_SHORT, -1.0, 65535, "65535"},
        {TENSOR_UNSIGNED, -1.0, 4294967295.0, "-1"},
        {TENSOR_INT, 2.9, 2, "2"},
        {TENSOR_INT, -2.9, -2, "-2"},
        {TENSOR_BYTE, 300.0, 44, "44"},
        {TENSOR_BYTE, 256.0, 0, "0"},
        {TENSOR_SHORT, -2.0, 65534, "65534"},
        {TENSOR_INT, 1e10, -2147483648.0, "-2147483648"},
        {TENSOR_INT, NAN, -2147483648.0, "-2147483648"},
        {TENSOR_BYTE, 1e10, 0, "0"},
        {TENSOR_UNSIGNED, 1e20, 0, "0"},
        {TENSOR_UNSIGNED, 3000000000.0, 3000000000.0, "-1294967296"},
        {TENSOR_FLOAT, 0.1, static_cast<double>(0.1f), "0.10000000149011612"},
        {TENSOR_DOUBLE, 0.1, 0.1, "0.1"},
    };
    for (const Conversion &c : cases) {
        // The buffer is aligned and sized for the widest type, 8 bytes, so one declaration serves
        // each case. It starts at zero in each pass, so no bytes carry over from the case before.
        alignas(8) unsigned char elem[8] = {};
        Tensor_SetElemValue(elem, c.type, c.in);
        EXPECT_EQ(Tensor_GetElemValue(elem, c.type), c.back) << c.type << " " << c.in;
        Tcl_Obj *obj = Tensor_GetElemObj(elem, c.type);
        // A new Tcl object starts with no references. Taking one here lets the matching decrement
        // free it after the string has been compared.
        Tcl_IncrRefCount(obj);
        EXPECT_STREQ(Tcl_GetString(obj), c.obj);
        Tcl_DecrRefCount(obj);
    }
}

TEST_F(TclTest, ElementAddressAndBounds)
{
    Tensor t = Shape(TENSOR_INT, {3, 4});
    ASSERT_EQ(Tensor_AllocData(nullptr, &t), TCL_OK);
    EXPECT_EQ(Tensor_NElements(&t), 12);
    int idx[] = {2, 1};
    // Row-major order: index {2, 1} in a 3 by 4 tensor is element 2 * 4 + 1 = 9, and each int
    // takes 4 bytes, so the address is 36 bytes in.
    EXPECT_EQ(Tensor_GetElemPtr(&t, idx), static_cast<char *>(t.data) + 9 * 4);
    EXPECT_EQ(Tensor_CheckIndex(interp, &t, idx), TCL_OK);
    // The second index equals its extent of 4, the first value past the valid range 0 to 3. The 1
    // in the message is the position of the bad index, counted from 0, not its value.
    int bad[] = {1, 4};
    EXPECT_EQ(Tensor_CheckIndex(interp, &t, bad), TCL_ERROR);
    EXPECT_EQ(Result(), "tensor index 1 out of range");
    Tensor_FreeData(&t);
    EXPECT_EQ(t.data, nullptr);
}

// The index starts at the low corner, which has to be visited before the first step, hence the
// do-while loop. The last index moves fastest, and both bounds are inclusive.
TEST(Odometer, VisitsABoxRowMajor)
{
    int lo[] = {0, 0}, hi[] = {1, 2}, idx[] = {0, 0};
    std::vector<std::vector<int>> seen;
    do {
        seen.push_back({idx[0], idx[1]});
    } while (Tensor_NextIndex(2, lo, hi, idx));
    std::vector<std::vector<int>> want = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(seen, want);
    // When the box is used up, the call returns 0 and has put the index back at the low corner, so
    // the same array can start another pass.
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 0);
    // With no indices there is nothing to advance, so a do-while loop over a scalar runs its body
    // exactly once.
    EXPECT_EQ(Tensor_NextIndex(0, lo, hi, idx), 0);
}

TEST_F(TclTest, AllocationZeroFillsAndRefusesImpossibleShapes)
{
    Tensor s = Shape(TENSOR_DOUBLE, {});
    ASSERT_EQ(Tensor_AllocData(interp, &s), TCL_OK);
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(*static_cast<double *>(s.data), 0.0);
    Tensor_FreeData(&s);

    Tensor e = Shape(TENSOR_INT, {3, 0, 2});
    e.data = &e;  // an extent of 0 sets data to NULL
    EXPECT_EQ(Tensor_AllocData(interp, &e), TCL_OK);
    EXPECT_EQ(e.data, nullptr);

    struct { std::vector<int> dims; int type; const char *msg; } refused[] = {
        {{65536, 65536}, TENSOR_BYTE, "tensor too large: its elements would take more than 2147483647 bytes"},
        {{65536, 65537}, TENSOR_BYTE, "tensor too large: its elements would take more than 2147483647 bytes"},
        {{268435456}, TENSOR_DOUBLE, "tensor too large: its elements would take more than 2147483647 bytes"},
        // A count past 2^31 is too large even where a 32-bit product wraps
        // negative.
        {{65536, 32768}, TENSOR_BYTE, "tensor too large: its elements would take more than 2147483647 bytes"},
        {{46341, 46341}, TENSOR_BYTE, "tensor too large: its elements would take more than 2147483647 bytes"},
        {{2, -3}, TENSOR_INT, "Number of tensor elements is negative!"},
        // Negative extents lie outside every shape, whatever their product.
        {{-2, -3}, TENSOR_INT, "Number of tensor elements is negative!"},
        {{0, -1}, TENSOR_INT, "Number of tensor elements is negative!"},
    };
    for (auto &r : refused) {
        Tensor t = Shape(r.type, r.dims);
        t.data = &t;  // left alone on refusal
        EXPECT_EQ(Tensor_AllocData(interp, &t), TCL_ERROR);
        EXPECT_EQ(Result(), r.msg);
        EXPECT_EQ(t.data, &t);
    }
}

// Each EXPECT_DEATH statement runs in a child process and its error output is matched against the
// pattern, so the records in this process stay as they were. GoogleTest runs suites whose names
// end in DeathTest before the others.
TEST(FatalFaultDeathTest, AbortsOnBadTypeOrOrder)
{
    Tensor t = Shape(7, {2});
    EXPECT_DEATH(Tensor_AllocData(nullptr, &t), "Invalid tensor type 7");
    Tensor u = Shape(TENSOR_INT, {});
    // The order is set by hand so that Shape does not have to store 17 extents.
    u.order = 17;
    EXPECT_DEATH(Tensor_AllocData(nullptr, &u), "Illegal tensor order 17");
    double d = 0;
    EXPECT_DEATH(Tensor_SetElemValue(&d, -1, 1.0), "Invalid tensor type -1");
    Tensor v = Shape(9, {});
    EXPECT_DEATH(TensorGet(nullptr, Tcl_NewObj(), &v),
                 "TensorGet called with tensor that has invalid type");
}

TEST_F(TclTest, SectionDimsAndCopy)
{
    int lo[] = {1, 0}, hi[] = {2, 4}, order, dims[16], idx[16];
    // Each extent is hi - lo + 1, here 2 - 1 + 1 = 2 and 4 - 0 + 1 = 5.
    TensorSectionDims(2, lo, hi, &order, dims, idx);
    EXPECT_EQ(order, 2);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 5);
    // The first range, 3 to 3, has extent 1 and is dropped. The section then has order 1, and idx
    // records that its one remaining dimension is dimension 1 of the tensor.
    int lo2[] = {3, 0}, hi2[] = {3, 4};
    TensorSectionDims(2, lo2, hi2, &order, dims, idx);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(dims[0], 5);
    EXPECT_EQ(idx[0], 1);
    // A high bound one below the low bound gives extent 0. That dimension is kept, unlike one of
    // extent 1, so an empty section remains visible as empty.
    int lo3[] = {0, 2}, hi3[] = {-1, 2};
    TensorSectionDims(2, lo3, hi3, &order, dims, idx);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(dims[0], 0);

    // A double row into an int vector truncates toward zero.
    Tensor src = Shape(TENSOR_DOUBLE, {4, 5});
    ASSERT_EQ(Tensor_AllocData(interp, &src), TCL_OK);
    static_cast<double *>(src.data)[0] = 2.7;
    static_cast<double *>(src.data)[1] = -2.7;
    Tensor dst = Shape(TENSOR_INT, {5});
    ASSERT_EQ(Tensor_AllocData(interp, &dst), TCL_OK);
    // The source section is one row of the matrix. Its first dimension has extent 1 and drops out,
    // which lets it match the order-1 destination.
    int sLo[] = {0, 0}, sHi[] = {0, 4}, dLo[] = {0}, dHi[] = {4};
    ASSERT_EQ(TensorCopySection(interp, &dst, dLo, dHi, &src, sLo, sHi), TCL_OK);
    EXPECT_EQ(static_cast<int *>(dst.data)[0], 2);
    EXPECT_EQ(static_cast<int *>(dst.data)[1], -2);

    // Shape mismatches change nothing.
    static_cast<int *>(dst.data)[0] = 99;
    // A 2 by 3 section keeps both dimensions, so it cannot go into the vector.
    int rLo[] = {0, 0}, rHi[] = {1, 2};
    EXPECT_EQ(TensorCopySection(interp, &dst, dLo, dHi, &src, rLo, rHi), TCL_ERROR);
    EXPECT_EQ(Result(), "destination section order (1) does not match source section order (2)");
    // This destination has six elements, as many as the source section, so only the comparison of
    // extents, 3 against 2, can refuse it.
    Tensor m = Shape(TENSOR_INT, {3, 2});
    ASSERT_EQ(Tensor_AllocData(interp, &m), TCL_OK);
    int mLo[] = {0, 0}, mHi[] = {2, 1};
    EXPECT_EQ(TensorCopySection(interp, &m, mLo, mHi, &src, rLo, rHi), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 0 of destination tensor section (=3) is not "
                        "equal to corresponding dimension of source tensor section (=2)");
    EXPECT_EQ(static_cast<int *>(dst.data)[0], 99);
    Tensor_FreeData(&m);

    // Overlapping sections of one tensor copy element by element: row 0 of
    // {{1 2 3}} shifted right by one reads elements already written.
    Tensor v = Shape(TENSOR_INT, {4});
    ASSERT_EQ(Tensor_AllocData(interp, &v), TCL_OK);
    int *e = static_cast<int *>(v.data);
    e[0] = 1; e[1] = 2; e[2] = 3; e[3] = 4;
    // Elements 0 to 2 go to 1 to 3 in ascending order. The 1 is written to element 1, read from
    // there into element 2, and from there into element 3, so the last element ends as 1. A copy
    // that behaved like memmove would leave 3 there.
    int aLo[] = {1}, aHi[] = {3}, bLo[] = {0}, bHi[] = {2};
    ASSERT_EQ(TensorCopySection(interp, &v, aLo, aHi, &v, bLo, bHi), TCL_OK);
    EXPECT_EQ(e[3], 1);
    Tensor_FreeData(&v);
    Tensor_FreeData(&src);
    Tensor_FreeData(&dst);
}

TEST_F(TclTest, ListConversion)
{
    Tensor t = Shape(TENSOR_DOUBLE, {});
    Tcl_Obj *value = Tcl_NewStringObj("{1 2} {3 4} {5 6}", -1);
    Tcl_IncrRefCount(value);
    Tcl_SetObjResult(interp, Tcl_NewStringObj("before", -1));
    ASSERT_EQ(TensorGet(interp, value, &t), TCL_OK);
    EXPECT_EQ(Result(), "before");
    EXPECT_EQ(t.order, 2);
    EXPECT_EQ(t.dims[0], 3);
    EXPECT_EQ(t.dims[1], 2);
    TensorPut(interp, &t);
    EXPECT_EQ(Result(), "{1.0 2.0} {3.0 4.0} {5.0 6.0}");
    int lo[] = {0, 1}, hi[] = {2, 1};
    ASSERT_EQ(TensorPutSection(interp, &t, lo, hi), TCL_OK);
    EXPECT_EQ(Result(), "2.0 4.0 6.0");
    Tensor_FreeData(&t);
    Tcl_DecrRefCount(value);

    Tensor i = Shape(TENSOR_INT, {});
    Tcl_Obj *bad = Tcl_NewStringObj("1 2.5", -1);
    Tcl_IncrRefCount(bad);
    EXPECT_EQ(TensorGet(interp, bad, &i), TCL_ERROR);
    EXPECT_EQ(Result(), "expected integer but got \"2.5\"");
    EXPECT_EQ(i.data, nullptr);
    Tcl_DecrRefCount(bad);

    // TensorPut writes empty levels; the section writer collapses them.
    Tensor z = Shape(TENSOR_INT, {2, 0, 3});
    ASSERT_EQ(Tensor_AllocData(interp, &z), TCL_OK);
    TensorPut(interp, &z);
    EXPECT_EQ(Result(), "{} {}");

    int order, dims[16];
    Tcl_Obj *size = Tcl_NewStringObj("3 0 2", -1);
    Tcl_IncrRefCount(size);
    ASSERT_EQ(TensorGetDims(interp, size, &order, dims), TCL_OK);
    EXPECT_EQ(order, 3);
    EXPECT_EQ(dims[1], 0);
    Tcl_DecrRefCount(size);

    // A refused size vector still reports its item count as the order.
    for (const char *bad : {"1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1", "2 -1", "2 x"}) {
        Tcl_Obj *obj = Tcl_NewStringObj(bad, -1);
        Tcl_IncrRefCount(obj);
        order = -1;
        EXPECT_EQ(TensorGetDims(interp, obj, &order, dims), TCL_ERROR) << bad;
        Tcl_Size n;
        Tcl_ListObjLength(nullptr, obj, &n);
        EXPECT_EQ(order, n) << bad;
        Tcl_DecrRefCount(obj);
    }
}

// A row longer than a Tcl 8 list can hold (2^29 elements and more) ends in
// Tcl's own list-length panic before any element object is made, not in an
// overrun element array. Tcl 9's lists hold that many, so there the bounded
// address space below makes Tcl's list allocation fail, again before any
// element object. The row's storage is a read-only mapping of zero
// pages; outside sanitizer builds the dying child's address space is
// bounded, so that a faulty build cannot take the machine's memory.
class ListLimitDeathTest : public TclTest {};

TEST_F(ListLimitDeathTest, RowBeyondTheListLimitPanics)
{
    const int n = (1 << 29) + 16;
    Tensor t = Shape(TENSOR_BYTE, {n});
    t.data = mmap(nullptr, static_cast<size_t>(n), PROT_READ,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(t.data, MAP_FAILED);
    EXPECT_DEATH({
#if !defined(__SANITIZE_ADDRESS__)
        long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &pages) != 1) pages = 0;
            fclose(f);
        }
        struct rlimit lim;
        lim.rlim_cur = lim.rlim_max =
            static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t(1) << 31);
        setrlimit(RLIMIT_AS, &lim);
#endif
        TensorPut(interp, &t);
    }, TCL_MAJOR_VERSION >= 9 ? "list creation failed: unable to alloc"
                              : "max length of a Tcl list");
    munmap(t.data, static_cast<size_t>(n));
}

TEST_F(TclTest, RegistryAndRelease)
{
    Tensor *t = NewRecord(TENSOR_INT, {3});
    ASSERT_EQ(Tensor_AllocData(interp, t), TCL_OK);
    ASSERT_NE(Tensor_Register(interp, t, "v"), nullptr);
    EXPECT_EQ(Tensor_Lookup(interp, "v"), t);
    EXPECT_EQ(Ok("tensor::exists v"), "1");
    // The tensor's command without arguments returns its value, here the zeros that allocation
    // filled in.
    EXPECT_EQ(Ok("v"), "0 0 0");
    Ok("proc p {} {}");
    // A command by this name exists but is an ordinary procedure, so the lookup has to tell tensor
    // commands from others and not just find the name.
    EXPECT_EQ(Tensor_Lookup(interp, "p"), nullptr);
    EXPECT_EQ(Tensor_Lookup(interp, "nosuch"), nullptr);
    // In Tcl, renaming a command to the empty string deletes it, and the record must not be used
    // after that.
    Ok("rename v {}");
    EXPECT_EQ(Tensor_Lookup(interp, "v"), nullptr);
    // A registered name may be replaced by another registration.
    Tensor *a = NewRecord(TENSOR_DOUBLE, {});
    // Neither record gets storage, since only the identity of the one found is compared. The first
    // must not be touched once the second has taken its name.
    Tensor *b = NewRecord(TENSOR_DOUBLE, {2});
    Tensor_Register(interp, a, "w");
    Tensor_Register(interp, b, "w");
    EXPECT_EQ(Tensor_Lookup(interp, "w"), b);
}

TEST_F(TclTest, ArrayGetters)
{
    Ok("tensor::create d -initial {1.5 2.5}");
    Ok("tensor::create i -type int -initial {1 -2 3}");
    Ok("tensor::create u -type unsigned -initial {-1 0}");
    Ok("tensor::create m -size {2 2}");
    Ok("tensor::create e -size {0}");
    Ok("tensor::create f -type float -initial {0.1 0}");
    double *da;
    float *fa;
    int n, mustFree;

    // An order-1 double tensor needs no conversion, so the getter lends the tensor's own storage.
    // With mustFree at 0 the caller must not free it.
    ASSERT_EQ(Tensor_GetDoubleArray(interp, "d", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(da, Tensor_Lookup(interp, "d")->data);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(mustFree, 0);

    // Any element type other than double needs a converted copy, which the caller owns and must
    // release with Tcl_Free when mustFree is 1.
    ASSERT_EQ(Tensor_GetDoubleArray(interp, "i", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(mustFree, 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(da[1], -2.0);
    Tcl_Free(reinterpret_cast<char *>(da));

    ASSERT_EQ(Tensor_GetDoubleArray(interp, "u", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(da[0], 4294967295.0);
    Tcl_Free(reinterpret_cast<char *>(da));

    // An empty tensor succeeds with a null pointer and length 0, so callers must not take null for
    // a failure.
    ASSERT_EQ(Tensor_GetDoubleArray(interp, "e", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(da, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(mustFree, 0);

    ASSERT_EQ(Tensor_GetDoubleArray(interp, "f", &da, &n, &mustFree), TCL_OK);
    EXPECT_EQ(da[0], static_cast<double>(0.1f));
    Tcl_Free(reinterpret_cast<char *>(da));

    EXPECT_EQ(Tensor_GetDoubleArray(interp, "m", &da, &n, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "array must be order 1 tensor");

    // This argument names no tensor, so it is parsed as a list of numbers. The result is a new
    // array that the caller frees.
    ASSERT_EQ(Tensor_GetFloatArray(interp, "1 2.5 3", &fa, &n, &mustFree), TCL_OK);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(mustFree, 1);
    EXPECT_EQ(fa[1], 2.5f);
    Tcl_Free(reinterpret_cast<char *>(fa));

    // The same tensor that is lent as doubles has to be copied here, because its elements must be
    // narrowed to float.
    ASSERT_EQ(Tensor_GetFloatArray(interp, "d", &fa, &n, &mustFree), TCL_OK);
    EXPECT_EQ(mustFree, 1);
    EXPECT_EQ(fa[0], 1.5f);
    Tcl_Free(reinterpret_cast<char *>(fa));

    // Both outputs start with values the call should replace, which shows that a failure still
    // writes them. With mustFree at 0 a caller can test it after an error without freeing
    // anything.
    mustFree = 7;
    n = -1;
    EXPECT_EQ(Tensor_GetFloatArray(interp, "1 x 3", &fa, &n, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "expected floating-point number but got \"x\"");
    EXPECT_EQ(mustFree, 0);
    EXPECT_EQ(n, 3);  // the length is known once the list is split
    EXPECT_EQ(Tensor_GetDoubleArray(interp, "{1 2", &da, &n, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
}

// 2^29 doubles take 2^32 bytes, one more than the allocator's size argument
// carries: the request must fail, not wrap to a short array.
TEST_F(TclTest, ArrayGetterRefusesAnArrayBeyondTheAllocator)
{
    // Declared in the test body, so it is destroyed and its storage unmapped before the fixture is
    // torn down.
    MappedBytes big(interp, "big", 1 << 29);
    double *da;
    int n, mustFree = 7;
    EXPECT_EQ(Tensor_GetDoubleArray(interp, "big", &da, &n, &mustFree), TCL_ERROR);
    EXPECT_EQ(Result(), "out of memory");
    // The length is reported even though no array could be made, as it is for a list with a bad
    // item.
    EXPECT_EQ(n, 1 << 29);
    EXPECT_EQ(mustFree, 0);
}

// The exported parser takes end and end-N, and a third element when it is
// 1: its callers get a box as lo and hi, which cannot carry another step.
TEST_F(TclTest, SectionIndexEndAndSteps)
{
    Tensor t = Shape(TENSOR_DOUBLE, {4, 5});
    int lo[2], hi[2];
    Tcl_Obj *cs = Tcl_NewStringObj("{end-2 end} {0 end-1 1}", -1);
    Tcl_IncrRefCount(cs);
    ASSERT_EQ(TensorGetSectionIndex(interp, cs, &t, lo, hi), TCL_OK);
    EXPECT_EQ(lo[0], 1);
    EXPECT_EQ(hi[0], 3);
    EXPECT_EQ(lo[1], 0);
    EXPECT_EQ(hi[1], 3);
    Tcl_DecrRefCount(cs);

    cs = Tcl_NewStringObj("* {0 end 2}", -1);
    Tcl_IncrRefCount(cs);
    EXPECT_EQ(TensorGetSectionIndex(interp, cs, &t, lo, hi), TCL_ERROR);
    EXPECT_EQ(Result(), "step of index 1 in tensor cross-section must be 1 here");
    Tcl_DecrRefCount(cs);
}
