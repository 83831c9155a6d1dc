// structure_test.cc --
//
//	The restructuring operations called from compiled code: exact element
//	moves for every type, the caller's arrays, and records left alone when
//	an operation is refused.

#include "fixture.h"

#include <cstring>
#include <sys/mman.h>
#include <limits>
#include <vector>

namespace {

// A record with its own storage, released at the end of the test.
struct OwnedTensor {
    Tensor rec{};
    ~OwnedTensor() { Tensor_FreeData(&rec); }
};

template <typename T>
void Make(Tcl_Interp *interp, OwnedTensor &t, int code, std::vector<int> dims,
          const std::vector<T> &values)
{
    t.rec.type = code;
    t.rec.order = static_cast<int>(dims.size());
    for (size_t k = 0; k < dims.size(); k++) {
        t.rec.dims[k] = dims[k];
    }
    ASSERT_EQ(Tensor_AllocData(interp, &t.rec), TCL_OK);
    if (!values.empty()) {
        memcpy(t.rec.data, values.data(), values.size() * sizeof(T));
    }
}

template <typename T>
std::vector<T> Contents(const Tensor &t)
{
    const T *p = static_cast<const T *>(t.data);
    return std::vector<T>(p, p + Tensor_NElements(&t));
}

// Bit-exact comparison, so that -0.0 and NaN payloads count too.
template <typename T>
bool SameBits(const std::vector<T> &a, const std::vector<T> &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename P> class Restructure : public TclTest {};
TYPED_TEST_SUITE(Restructure, AllElemTypes);

// Six values of the type that a conversion would be likely to spoil.
template <typename T> std::vector<T> Extremes()
{
    using L = std::numeric_limits<T>;
    if constexpr (std::is_floating_point_v<T>) {
        return {L::max(), L::lowest(), L::denorm_min(), static_cast<T>(-0.0),
                L::quiet_NaN(), static_cast<T>(0.1)};
    } else {
        return {L::max(), L::min(), static_cast<T>(L::max() / 2 + 1),
                static_cast<T>(L::max() - 1), 1, 0};
    }
}

TYPED_TEST(Restructure, IndexMovesKeepEveryBit)
{
    using T = typename TypeParam::type;
    const std::vector<T> v = Extremes<T>();   // a b c / d e f
    OwnedTensor t;
    Make<T>(this->interp, t, TypeParam::code, {2, 3}, v);
    int perm[2] = {1, 0};
    ASSERT_EQ(TensorPermuteIndices(this->interp, &t.rec, perm, 2), TCL_OK);
    EXPECT_EQ(t.rec.dims[0], 3);
    EXPECT_EQ(t.rec.dims[1], 2);
    EXPECT_TRUE(SameBits(Contents<T>(t.rec), {v[0], v[3], v[1], v[4], v[2], v[5]}));
    int flip[1] = {0};
    ASSERT_EQ(TensorFlipIndices(this->interp, &t.rec, flip, 1), TCL_OK);
    EXPECT_TRUE(SameBits(Contents<T>(t.rec), {v[2], v[5], v[1], v[4], v[0], v[3]}));
}

TYPED_TEST(Restructure, SliceMovesKeepEveryValue)
{
    using T = typename TypeParam::type;
    const std::vector<T> v = Extremes<T>();   // a b c / d e f
    OwnedTensor t;
    Make<T>(this->interp, t, TypeParam::code, {2, 3}, v);
    int pair[2] = {0, 2};
    ASSERT_EQ(TensorSwap(this->interp, &t.rec, 1, pair), TCL_OK);
    int perm[2] = {1, 0};
    ASSERT_EQ(TensorPermute(this->interp, &t.rec, 0, perm), TCL_OK);
    ASSERT_EQ(TensorInsert(this->interp, &t.rec, 1, 1, 3), TCL_OK);
    std::vector<T> want = {v[5], v[4], v[3], 0, v[2], v[1], v[0], 0};
    std::vector<T> got = Contents<T>(t.rec);
    // NaN never equals itself, so compare as values only where it is absent.
    if constexpr (std::is_floating_point_v<T>) {
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(got[i] == want[i] || (got[i] != got[i] && want[i] != want[i])) << i;
        }
    } else {
        EXPECT_EQ(got, want);
    }
    int items[1] = {3};
    ASSERT_EQ(TensorDelete(this->interp, &t.rec, 1, 1, items), TCL_OK);
    EXPECT_EQ(t.rec.dims[1], 3);
}

TEST_F(TclTest, DeleteSortsTheCallersItems)
{
    OwnedTensor t;
    Make<int32_t>(interp, t, TENSOR_INT, {1, 4}, {1, 2, 3, 4});
    int items[2] = {2, 0};
    ASSERT_EQ(TensorDelete(interp, &t.rec, 1, 2, items), TCL_OK);
    EXPECT_EQ(items[0], 0);
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(Contents<int32_t>(t.rec), (std::vector<int32_t>{2, 4}));
}

TEST_F(TclTest, SwapOfOneSliceWithItselfChangesNothing)
{
    OwnedTensor t;
    Make<int32_t>(interp, t, TENSOR_INT, {2, 3}, {1, 2, 3, 4, 5, 6});
    void *before = t.rec.data;
    int pair[2] = {1, 1};
    ASSERT_EQ(TensorSwap(interp, &t.rec, 1, pair), TCL_OK);
    EXPECT_EQ(t.rec.data, before);
    EXPECT_EQ(Contents<int32_t>(t.rec), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// Entries that the command layer cannot pass (it refuses negative numbers
// earlier) still meet the operation's own checks; a NULL interpreter is
// allowed and gets no message.
TEST_F(TclTest, RefusedIndexListsLeaveTheRecord)
{
    OwnedTensor t;
    Make<int32_t>(interp, t, TENSOR_INT, {2, 3}, {1, 2, 3, 4, 5, 6});
    void *before = t.rec.data;
    int bad[2] = {0, -1};
    EXPECT_EQ(TensorFlipIndices(interp, &t.rec, bad, 2), TCL_ERROR);
    EXPECT_EQ(Result(), "indices to be flipped must be >= 0 and less than the tensor order");
    EXPECT_EQ(TensorPermuteIndices(interp, &t.rec, bad, 2), TCL_ERROR);
    EXPECT_EQ(Result(), "indices in permutation list must be >= 0 and less than the tensor order");
    EXPECT_EQ(TensorPermuteIndices(nullptr, &t.rec, bad, 1), TCL_ERROR);
    EXPECT_EQ(t.rec.data, before);
    EXPECT_EQ(t.rec.order, 2);
    EXPECT_EQ(t.rec.dims[0], 2);
    EXPECT_EQ(t.rec.dims[1], 3);
    EXPECT_EQ(Contents<int32_t>(t.rec), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TclTest, InsertBeyondTheLargestExtentIsRefused)
{
    OwnedTensor t;
    Make<uint8_t>(interp, t, TENSOR_BYTE, {0, 3}, {});
    EXPECT_EQ(TensorInsert(interp, &t.rec, 2147483647, 1, 3), TCL_ERROR);
    EXPECT_EQ(Result(), "extent of index 1 would exceed 2147483647");
    EXPECT_EQ(t.rec.dims[1], 3);
    EXPECT_EQ(t.rec.data, nullptr);
}

// An index list of 2^30 entries would take 2^32 bytes, more than the
// allocator's size argument carries: refused, not allocated short. The
// list is a "byte" tensor over a read-only mapping of zero pages, so the
// test needs no memory of that size.
TEST_F(TclTest, IndexListBeyondTheAllocatorIsRefused)
{
    const size_t n = size_t(1) << 30;
    Tensor *p = reinterpret_cast<Tensor *>(Tcl_Alloc(sizeof(Tensor)));
    memset(p, 0, sizeof *p);
    p->type = TENSOR_BYTE;
    p->order = 1;
    p->dims[0] = static_cast<int>(n);
    p->data = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p->data, MAP_FAILED);
    Tensor_Register(interp, p, "p");
    Ok("tensor::create m -type int -initial {1 2 3}");
    EXPECT_EQ(Eval("m delete 0 p"), TCL_ERROR);
    EXPECT_EQ(Result(), "out of storage");
    EXPECT_EQ(Ok("m"), "1 2 3");
    munmap(p->data, n);
    p->data = nullptr;
}

} // namespace
