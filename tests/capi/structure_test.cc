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
    Owned t(TypeParam::code, {2, 3});
    t.Fill<T>(v);
    int perm[2] = {1, 0};
    ASSERT_EQ(TensorPermuteIndices(this->interp, &t.t, perm, 2), TCL_OK);
    EXPECT_EQ(t.t.dims[0], 3);
    EXPECT_EQ(t.t.dims[1], 2);
    EXPECT_TRUE(SameBits(Contents<T>(t.t), {v[0], v[3], v[1], v[4], v[2], v[5]}));
    int flip[1] = {0};
    ASSERT_EQ(TensorFlipIndices(this->interp, &t.t, flip, 1), TCL_OK);
    EXPECT_TRUE(SameBits(Contents<T>(t.t), {v[2], v[5], v[1], v[4], v[0], v[3]}));
}

TYPED_TEST(Restructure, SliceMovesKeepEveryValue)
{
    using T = typename TypeParam::type;
    const std::vector<T> v = Extremes<T>();   // a b c / d e f
    Owned t(TypeParam::code, {2, 3});
    t.Fill<T>(v);
    int pair[2] = {0, 2};
    ASSERT_EQ(TensorSwap(this->interp, &t.t, 1, pair), TCL_OK);
    int perm[2] = {1, 0};
    ASSERT_EQ(TensorPermute(this->interp, &t.t, 0, perm), TCL_OK);
    ASSERT_EQ(TensorInsert(this->interp, &t.t, 1, 1, 3), TCL_OK);
    std::vector<T> want = {v[5], v[4], v[3], 0, v[2], v[1], v[0], 0};
    std::vector<T> got = Contents<T>(t.t);
    // NaN never equals itself, so compare as values only where it is absent.
    if constexpr (std::is_floating_point_v<T>) {
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_TRUE(got[i] == want[i] || (got[i] != got[i] && want[i] != want[i])) << i;
        }
    } else {
        EXPECT_EQ(got, want);
    }
    int items[1] = {3};
    ASSERT_EQ(TensorDelete(this->interp, &t.t, 1, 1, items), TCL_OK);
    EXPECT_EQ(t.t.dims[1], 3);
}

TEST_F(TclTest, DeleteSortsTheCallersItems)
{
    Owned t(TENSOR_INT, {1, 4});
    t.Fill<int32_t>({1, 2, 3, 4});
    int items[2] = {2, 0};
    ASSERT_EQ(TensorDelete(interp, &t.t, 1, 2, items), TCL_OK);
    EXPECT_EQ(items[0], 0);
    EXPECT_EQ(items[1], 2);
    EXPECT_EQ(Contents<int32_t>(t.t), (std::vector<int32_t>{2, 4}));
}

TEST_F(TclTest, SwapOfOneSliceWithItselfChangesNothing)
{
    Owned t(TENSOR_INT, {2, 3});
    t.Fill<int32_t>({1, 2, 3, 4, 5, 6});
    void *before = t.t.data;
    int pair[2] = {1, 1};
    ASSERT_EQ(TensorSwap(interp, &t.t, 1, pair), TCL_OK);
    EXPECT_EQ(t.t.data, before);
    EXPECT_EQ(Contents<int32_t>(t.t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// Entries that the command layer cannot pass (it refuses negative numbers
// earlier) still meet the operation's own checks; a NULL interpreter is
// allowed and gets no message.
TEST_F(TclTest, RefusedIndexListsLeaveTheRecord)
{
    Owned t(TENSOR_INT, {2, 3});
    t.Fill<int32_t>({1, 2, 3, 4, 5, 6});
    void *before = t.t.data;
    int bad[2] = {0, -1};
    EXPECT_EQ(TensorFlipIndices(interp, &t.t, bad, 2), TCL_ERROR);
    EXPECT_EQ(Result(), "indices to be flipped must be >= 0 and less than the tensor order");
    EXPECT_EQ(TensorPermuteIndices(interp, &t.t, bad, 2), TCL_ERROR);
    EXPECT_EQ(Result(), "indices in permutation list must be >= 0 and less than the tensor order");
    EXPECT_EQ(TensorPermuteIndices(nullptr, &t.t, bad, 1), TCL_ERROR);
    EXPECT_EQ(t.t.data, before);
    EXPECT_EQ(t.t.order, 2);
    EXPECT_EQ(t.t.dims[0], 2);
    EXPECT_EQ(t.t.dims[1], 3);
    EXPECT_EQ(Contents<int32_t>(t.t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(TclTest, InsertBeyondTheLargestExtentIsRefused)
{
    Owned t(TENSOR_BYTE, {0, 3});
    EXPECT_EQ(TensorInsert(interp, &t.t, 2147483647, 1, 3), TCL_ERROR);
    EXPECT_EQ(Result(), "extent of index 1 would exceed 2147483647");
    EXPECT_EQ(t.t.dims[1], 3);
    EXPECT_EQ(t.t.data, nullptr);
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
