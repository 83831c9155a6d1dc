// files_test.cc --
//
//	The tensor file routines through the C interface: TensorReadSection,
//	which no command calls, write failures on a channel that refuses
//	output, and a round trip of every element type through both forms.

#include "fixture.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Checks tensor reading and writing by passing records through one temporary file. SetUp builds
// its path once the interpreter exists, WriteFile puts a script-made tensor there, the test
// reopens the file to read it back, and TearDown deletes it. A channel opened for writing has to
// be closed before the file is read, because closing flushes the buffered output. The file name is
// fixed, so runs that share a temporary directory at the same time would overwrite each other's
// data.
class FilesTest : public TclTest {
protected:
    void SetUp() override
    {
        TclTest::SetUp();
        path_ = std::string(::testing::TempDir()) + "tensor_capi_files.tmp";
    }
    void TearDown() override
    {
        std::remove(path_.c_str());
        TclTest::TearDown();
    }
    Tcl_Channel Open(const char *mode)
    {
        Tcl_Channel chan = Tcl_OpenFileChannel(interp, path_.c_str(), mode, 0600);
        EXPECT_NE(chan, nullptr) << Result();
        return chan;
    }
    std::string Option(Tcl_Channel chan, const char *name)
    {
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        // With a null interpreter a failed query leaves no message; a named option yields its bare
        // value, which is copied out before the string is freed.
        Tcl_GetChannelOption(nullptr, chan, name, &ds);
        std::string value = Tcl_DStringValue(&ds);
        Tcl_DStringFree(&ds);
        return value;
    }
    // Writes the script-made tensor `name` to the file in the given form.
    void WriteFile(const char *name, int binary)
    {
        Tcl_Channel chan = Open("w");
        ASSERT_EQ(TensorWrite(interp, Tensor_Lookup(interp, name), chan, binary), TCL_OK)
            << Result();
        Tcl_Close(nullptr, chan);
    }
    std::string path_;
};

TEST_F(FilesTest, ReadSectionFillsAndConverts)
{
    Ok("tensor::create src -type int -initial {7 -8 9}");
    Ok("tensor::create dst -size {3 4}");
    WriteFile("src", 1);
    Tensor *dst = Tensor_Lookup(interp, "dst");
    int lo[2] = {0, 2}, hi[2] = {2, 2};   // column 2: effective order 1
    Tcl_Channel chan = Open("r");
    EXPECT_EQ(TensorReadSection(interp, dst, lo, hi, chan), TCL_OK) << Result();
    Tcl_Close(nullptr, chan);
    EXPECT_EQ(Ok("dst section {* 2}"), "7.0 -8.0 9.0");
}

TEST_F(FilesTest, ReadSectionRefusesOrderAndExtentMismatch)
{
    Ok("tensor::create two -type int -initial {{1 2} {3 4}}");
    Ok("tensor::create four -type int -initial {1 2 3 4}");
    Ok("tensor::create dst -size {3 4}");
    Tensor *dst = Tensor_Lookup(interp, "dst");
    int lo[2] = {0, 2}, hi[2] = {2, 2};

    // The section has one index and this tensor has two, so the orders already disagree. The
    // tensor four below has the right order but 4 elements for 3 places.
    WriteFile("two", 0);
    Tcl_Channel chan = Open("r");
    EXPECT_EQ(TensorReadSection(interp, dst, lo, hi, chan), TCL_ERROR);
    EXPECT_EQ(Result(), "Order of tensor section doesn't match order of tensor from file");
    Tcl_Close(nullptr, chan);

    WriteFile("four", 0);
    chan = Open("r");
    EXPECT_EQ(TensorReadSection(interp, dst, lo, hi, chan), TCL_ERROR);
    EXPECT_EQ(Result(), "dimension of index 0 of destination tensor section (=3) is not "
                        "equal to corresponding dimension of source tensor section (=4)");
    Tcl_Close(nullptr, chan);
    // Both refusals come before any element is stored, so the zeros remain.
    EXPECT_EQ(Ok("dst"), "{0.0 0.0 0.0 0.0} {0.0 0.0 0.0 0.0} {0.0 0.0 0.0 0.0}");
}

TEST_F(FilesTest, WriteToReadOnlyChannelFailsAndRestoresOptions)
{
    Ok("tensor::create t -type int -initial {1 2}");
    Tensor *t = Tensor_Lookup(interp, "t");
    WriteFile("t", 0);
    Tcl_Channel chan = Open("r");
    // Taken before either attempt, so the final comparison covers both failure paths, ASCII and
    // binary, on the same channel.
    std::string translation = Option(chan, "-translation");
    std::string encoding = Option(chan, "-encoding");
    EXPECT_EQ(TensorWrite(interp, t, chan, 0), TCL_ERROR);
    EXPECT_EQ(Result(), "Error writing magic number to ASCII tensor file");
    EXPECT_EQ(TensorWrite(interp, t, chan, 1), TCL_ERROR);
    EXPECT_EQ(Result(), "Error writing binary tensor file magic number");
    EXPECT_EQ(Option(chan, "-translation"), translation);
    EXPECT_EQ(Option(chan, "-encoding"), encoding);
    Tcl_Close(nullptr, chan);
}

TEST_F(FilesTest, FailedReadLeavesNoStorage)
{
    Tcl_Channel chan = Open("w");
    Tcl_Write(chan, "T041\n3\n1\n2\n", -1);
    Tcl_Close(nullptr, chan);
    Tensor rec;
    memset(&rec, 0xff, sizeof rec);   // garbage, as an uninitialised record
    chan = Open("r");
    EXPECT_EQ(TensorRead(interp, &rec, chan), TCL_ERROR);
    EXPECT_EQ(Result(), "Error reading integer");
    // The record started with all bits set, so a null pointer here shows that the failed read
    // cleared the field itself; the caller has nothing to free.
    EXPECT_EQ(rec.data, nullptr);
    Tcl_Close(nullptr, chan);
}

// Every type, both forms: the storage comes back bit for bit.
template <typename P> class FilesTyped : public FilesTest {};
TYPED_TEST_SUITE(FilesTyped, AllElemTypes);

TYPED_TEST(FilesTyped, RoundTripKeepsEveryBit)
{
    using T = typename TypeParam::type;
    Owned owned(TypeParam::code, {2, 3, 5});
    Tensor &src = owned.t;
    T *elem = static_cast<T *>(src.data);
    for (int i = 0; i < 30; i++) {
        // Fractions that need every digit, large magnitudes, and integers
        // spread over the whole width of the type.
        if constexpr (std::is_floating_point_v<T>) {
            // Odd i gives -0.25, -1/6 and so on; even i reaches 2.8e31 at 28, still within the
            // range of float.
            elem[i] = static_cast<T>(i % 2 ? -1.0 / (i + 3) : 1e30 * i);
        } else {
            // The product wraps modulo 2^32 in unsigned arithmetic and the cast keeps the low
            // bits: i = 2 gives 1013904226, stored in a byte as 98.
            elem[i] = static_cast<T>(i * 2654435761u);
        }
    }
    for (int binary = 0; binary < 2; binary++) {
        // Mode w truncates, so the binary pass does not see the ASCII file of the pass before.
        Tcl_Channel chan = this->Open("w");
        ASSERT_EQ(TensorWrite(this->interp, &src, chan, binary), TCL_OK);
        Tcl_Close(nullptr, chan);
        Tensor back{};
        chan = this->Open("r");
        ASSERT_EQ(TensorRead(this->interp, &back, chan), TCL_OK) << this->Result();
        Tcl_Close(nullptr, chan);
        EXPECT_EQ(back.type, src.type);
        ASSERT_EQ(back.order, 3);
        EXPECT_EQ(memcmp(back.dims, src.dims, sizeof(int) * 3), 0);
        EXPECT_EQ(memcmp(back.data, src.data, 30 * sizeof(T)), 0) << "binary=" << binary;
        Tensor_FreeData(&back);
    }
}

} // namespace
