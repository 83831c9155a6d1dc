// npy_test.cc --
//
//	NumPy .npy files through the C interface: TensorRead and
//	TensorReadSection take them beside tensor files, and what the "npy"
//	format word writes comes back bit for bit in every element type.

#include "fixture.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Checks .npy reading at the C level, with input written either by the tensor command or byte by
// byte from a script. SetUp puts the path in a C++ member for Open() and in the Tcl variable path
// for the scripts, so both sides use the same file. TearDown deletes it before the interpreter
// goes.
class NpyTest : public TclTest {
protected:
    void SetUp() override
    {
        TclTest::SetUp();
        path_ = std::string(::testing::TempDir()) + "tensor_capi_npy.npy";
        Tcl_SetVar(interp, "path", path_.c_str(), 0);
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        TclTest::TearDown();
    }
    Tcl_Channel Open()
    {
        Tcl_Channel chan = Tcl_OpenFileChannel(interp, path_.c_str(), "r", 0600);
        EXPECT_NE(chan, nullptr) << Result();
        return chan;
    }
    std::string path_;
};

TEST_F(NpyTest, ReadSectionConvertsIntoTheTarget)
{
    Ok("tensor::create src -type short -initial {7 65535 9}");
    Ok("src write $path npy");
    Ok("tensor::create dst -type int -size {3 4}");
    // The section is column 1, three elements long like the source. The value 65535 shows that
    // widening keeps the 16-bit element unsigned; sign extension would give -1.
    int lo[2] = {0, 1}, hi[2] = {2, 1};
    Tcl_Channel chan = Open();
    EXPECT_EQ(TensorReadSection(interp, Tensor_Lookup(interp, "dst"), lo, hi, chan), TCL_OK)
        << Result();
    Tcl_Close(nullptr, chan);
    EXPECT_EQ(Ok("dst section {* 1}"), "7 65535 9");
}

TEST_F(NpyTest, FailedReadLeavesNoStorageAndTheOptions)
{
    // The two length bytes, 4 and 0, are little-endian and match the four characters of the
    // header, which ends after its key with no colon.
    Ok("set f [open $path wb]; puts -nonewline $f \"\\x93NUMPY\\x01\\x00\\x04\\x00{'a'\"; "
       "close $f");
    Tensor rec;
    // The record starts with a non-null data pointer, so the check for null below proves that the
    // failed read cleared it.
    memset(&rec, 0xff, sizeof rec);
    Tcl_Channel chan = Open();
    EXPECT_EQ(TensorRead(interp, &rec, chan), TCL_ERROR);
    EXPECT_EQ(Result(), "Bad .npy header: no ':' after key 'a'");
    EXPECT_EQ(rec.data, nullptr);
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_GetChannelOption(nullptr, chan, "-translation", &ds);
    // A channel opened for reading starts with "auto", so finding it here means the read put the
    // translation back.
    EXPECT_STREQ(Tcl_DStringValue(&ds), "auto");
    Tcl_DStringFree(&ds);
    Tcl_Close(nullptr, chan);
}

template <typename P> class NpyTyped : public NpyTest {};
TYPED_TEST_SUITE(NpyTyped, AllElemTypes);

// Every type written and read again: the same record, bit for bit.
TYPED_TEST(NpyTyped, WrittenTensorReadsBackBitForBit)
{
    using T = typename TypeParam::type;
    const char *type = tensor_type_trans[TypeParam::code];
    this->Ok(std::string("tensor::create t -type ") + type + " -size {2 3 4}");
    Tensor *t = Tensor_Lookup(this->interp, "t");
    T *elem = static_cast<T *>(t->data);
    for (int i = 0; i < 24; i++) {
        if constexpr (std::is_floating_point_v<T>) {
            // The largest value, 851.125, is exact even in a float.
            elem[i] = static_cast<T>(i * 37 + 0.125);
        } else {
            // The mask keeps values within 0 to 255, which every integer type here can hold: i = 2
            // gives 274, stored as 18.
            elem[i] = static_cast<T>((i * 37 + 200) & 0xff);
        }
    }
    this->Ok("t write $path npy");
    Tensor back{};
    Tcl_Channel chan = this->Open();
    ASSERT_EQ(TensorRead(this->interp, &back, chan), TCL_OK) << this->Result();
    Tcl_Close(nullptr, chan);
    EXPECT_EQ(back.type, TypeParam::code);
    EXPECT_EQ(back.order, 3);
    EXPECT_EQ(memcmp(back.dims, t->dims, sizeof(int) * 3), 0);
    EXPECT_EQ(memcmp(back.data, t->data, sizeof(T) * 24), 0);
    Tensor_FreeData(&back);
}

} // namespace
