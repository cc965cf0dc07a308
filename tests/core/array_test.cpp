// RtArray: dimensioning and its block reuse, copying, element access and the
// fatal bounds and size failures (run in child processes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "core/rt_alloc.h"
#include "core/rt_array.h"
#include "platform/debugger.h"

namespace {

// The debug sink is a plain function without state, so what it receives is gathered here. Clear it
// before each capture.
std::string g_debug_seen;
void capture_debug(const char* text) { g_debug_seen += text; }

// Escapes a literal text for the regular expression of a death test.
std::string literal(const std::string& text) {
  // Puts a backslash before each character with a meaning in patterns, so "[  -1]" is matched as
  // text and not as a set of characters.
  std::string out;
  for (char c : text) {
    if (std::string("[](){}.*+?^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// A fatal failure prints "error: <code>" to stdout and "exit" at program end;
// the child sends stdout to stderr so that one pattern sees both in order.
void to_stderr() {
  // Flushed before the switch: text still buffered would otherwise come out on stderr later and
  // break patterns anchored at the start.
  std::fflush(stdout);
  dup2(2, 1);
}

// Also used for doubles and bytes: like integers, these elements own no memory, so the plain
// release is enough.
struct IntArray {
  RtArray a{};
  ~IntArray() { arr_release(a); }
};

// Separate from IntArray because string elements own buffers, which the string release handles
// together with the block.
struct StringArray {
  RtArray a{};
  ~StringArray() { arr_release_string(a); }
};

std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

TEST(ArrayDim, IntegerShapeAndBlockReuse) {
  IntArray x;
  arr_dim_int(x.a, 5, 0, 0, 0);
  EXPECT_EQ(x.a.count, 5);
  EXPECT_EQ(x.a.ndims, 1);
  // Room is rounded up to a multiple of 8 that is greater than the count, so 5 elements get 8.
  EXPECT_EQ(x.a.allocated, 8);
  for (int i = 0; i < 5; ++i) arr_at1<int32_t>(x.a, i) = 10 + i;
  void* block = x.a.data;
  // 3 elements fit the room for 8, so the block stays and only the first 3 elements are cleared.
  arr_dim_int(x.a, 3, 0, 0, 0);
  EXPECT_EQ(x.a.data, block);
  EXPECT_EQ(x.a.allocated, 8);
  // Read through the raw pointer, since the checked accessor would refuse index 3 in an array of
  // 3.
  const int32_t* e = static_cast<int32_t*>(x.a.data);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[2], 0);
  EXPECT_EQ(e[3], 13) << "elements beyond the new count keep their values";
  EXPECT_EQ(e[4], 14);
}

TEST(ArrayDim, AllocatedCountsAndShapes) {
  struct Case {
    void (*dim)(RtArray&, int32_t, int32_t, int32_t, int32_t);
    int32_t d0, d1, d2, d3;
    int32_t count, ndims, allocated;
    bool has_block;
  };
  // A count already on a multiple still moves up: 8 gives 16, and 64 bytes give 128. The exact
  // forms allocate the count itself and have a block even for 0, while an empty byte array has
  // none. A negative first size counts as 0; a negative second size leaves the count at 5 but
  // still makes the array two-dimensional.
  const Case cases[] = {
      {arr_dim_double, 8, 0, 0, 0, 8, 1, 16, true},    {arr_dim_double, 0, 0, 0, 0, 0, 0, 8, true},
      {arr_dim_int, 7, 0, 0, 0, 7, 1, 8, true},        {arr_dim_int, -3, 0, 0, 0, 0, 0, 8, true},
      {arr_dim_int_exact, 0, 0, 0, 0, 0, 0, 0, true},  {arr_dim_int_exact, 6, 2, 0, 0, 12, 2, 12, true},
      {arr_dim_double_exact, 3, 0, 0, 0, 3, 1, 3, true}, {arr_dim_byte, 0, 0, 0, 0, 0, 0, 0, false},
      {arr_dim_byte, 64, 0, 0, 0, 64, 1, 128, true},   {arr_dim_int, 4, 3, 2, 0, 24, 3, 32, true},
      {arr_dim_int, 2, 2, 2, 2, 16, 4, 24, true},      {arr_dim_int, 5, -2, 0, 0, 5, 2, 8, true},
  };
  for (const Case& c : cases) {
    IntArray x;
    c.dim(x.a, c.d0, c.d1, c.d2, c.d3);
    SCOPED_TRACE(testing::Message() << "sizes " << c.d0 << "," << c.d1 << "," << c.d2 << "," << c.d3);
    EXPECT_EQ(x.a.count, c.count);
    EXPECT_EQ(x.a.ndims, c.ndims);
    EXPECT_EQ(x.a.allocated, c.allocated);
    EXPECT_EQ(x.a.data != nullptr, c.has_block);
    EXPECT_EQ(x.a.dim0, c.d0 < 0 ? 0 : c.d0);
  }
}

TEST(ArrayDim, FirstSizeZeroAlwaysGivesUpTheBlock) {
  IntArray x;
  // Leaves room for 104 elements, so the smaller figure after the next call proves that the block
  // was not simply kept.
  arr_dim_double(x.a, 100, 0, 0, 0);
  static_cast<double*>(x.a.data)[3] = 7;
  arr_dim_double(x.a, 0, 0, 0, 0);
  EXPECT_EQ(x.a.allocated, 8);
  // Reads the raw room of the empty array. Position 3 held 7 in the old block, so a zero there
  // shows cleared memory.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<double*>(x.a.data)[i], 0.0);
}

TEST(ArrayDim, StringBlocksReuseAndKeepBuffers) {
  StringArray x;
  // Unlike number arrays, an empty string array gets no block at all.
  arr_dim_string(x.a, 0, 0, 0, 0);
  EXPECT_EQ(x.a.data, nullptr);
  EXPECT_EQ(x.a.allocated, 0);
  arr_dim_string(x.a, 100, 0, 0, 0);
  EXPECT_EQ(x.a.allocated, 128);
  RtString* e = static_cast<RtString*>(x.a.data);
  // Goes past the count of 100 to the whole room of 128: the spare elements must be valid empty
  // strings too.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(e[i].length, 0u);
  str_from_cstr(e[10], "ten");
  str_from_cstr(e[60], "sixty");
  char* ten_buffer = e[10].buf;
  // Reuses the block: elements 0 to 49 are emptied, which covers "ten", and those from 50 on are
  // left alone, which covers "sixty".
  arr_dim_string(x.a, 50, 0, 0, 0);
  EXPECT_EQ(x.a.data, e);
  EXPECT_EQ(e[10].length, 0u);
  EXPECT_EQ(e[10].buf, ten_buffer) << "an emptied element keeps its buffer";
  EXPECT_EQ(e[10].buf[0], 0);
  EXPECT_EQ(text_of(e[60]), "sixty") << "elements beyond the count are not touched";
}

TEST(ArrayDim, BytesReadZeroWhetherTheBlockIsNewOrReused) {
  IntArray x;
  arr_dim_byte(x.a, 40, 0, 0, 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(arr_at1<uint8_t>(x.a, i), 0);
  for (int i = 0; i < 40; ++i) arr_at1<uint8_t>(x.a, i) = 0xAB;
  // 5 * 8 is again 40 bytes and fits the old block, so the 0xAB values are still there unless the
  // call clears them.
  arr_dim_byte(x.a, 5, 8, 0, 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<uint8_t*>(x.a.data)[i], 0) << "byte " << i;
}

TEST(ArrayCopy, CopiesShapeAndElementsAndSelfCopyChangesNothing) {
  IntArray source, target;
  arr_dim_double(source.a, 3, 2, 0, 0);
  for (int i = 0; i < 6; ++i) static_cast<double*>(source.a.data)[i] = i * 1.5;
  // The target starts larger and with another shape, so the copy must replace the sizes and not
  // just the elements.
  arr_dim_double(target.a, 40, 0, 0, 0);
  arr_copy_double(target.a, source.a);
  EXPECT_EQ(target.a.dim0, 3);
  EXPECT_EQ(target.a.dim1, 2);
  EXPECT_EQ(target.a.count, 6);
  // With a first size of 3, [1][1] lies at 1 + 1 * 3 = 4.
  EXPECT_EQ(arr_double_at2(target.a, 1, 1), 4 * 1.5);
  // Dimensioning the target clears its elements, so a copy onto itself must not take that path or
  // the source would be lost.
  arr_copy_double(source.a, source.a);
  EXPECT_EQ(arr_double_at2(source.a, 2, 1), 5 * 1.5);

  IntArray ints, copy;
  arr_dim_int(ints.a, 4, 0, 0, 0);
  arr_at1<int32_t>(ints.a, 3) = -9;
  arr_copy_int(copy.a, ints.a);
  EXPECT_EQ(arr_at1<int32_t>(copy.a, -1), -9);
}

TEST(ArrayAccess, ElementOrderAndNegativeFirstIndex) {
  IntArray x;
  arr_dim_int(x.a, 4, 3, 2, 5);
  int32_t* e = static_cast<int32_t*>(x.a.data);
  for (int i = 0; i < x.a.count; ++i) e[i] = i;
  // The strides are the products of the sizes before them: 4, 4 * 3 = 12 and 12 * 2 = 24, which
  // puts this element at 93.
  EXPECT_EQ(arr_int_at4(x.a, 1, 2, 1, 3), 1 + 2 * 4 + 1 * 12 + 3 * 24);
  // A negative first index has the first size added: -1 + 4 = 3. In the next check -4 becomes 0,
  // leaving the 4 of the second index.
  EXPECT_EQ(arr_int_at4(x.a, -1, 0, 0, 0), 3);
  EXPECT_EQ(arr_at2<int32_t>(x.a, -4, 1), 4);

  IntArray five;
  arr_dim_double(five.a, 5, 0, 0, 0);
  arr_at1<double>(five.a, 4) = 2.5;
  EXPECT_EQ(arr_at1<double>(five.a, -1), 2.5);
  EXPECT_EQ(arr_double_at4(five.a, -1, 0, 0, 0), 2.5);
}

TEST(ArrayReport, SizesAndIndicesGoToStderrAndTheDebugger) {
  IntArray x;
  arr_dim_double(x.a, 10, 3, 0, 0);
  plat_set_debug_sink(capture_debug);
  g_debug_seen.clear();
  testing::internal::CaptureStderr();
  // Called directly, the report only prints and returns. The error that ends the program is raised
  // elsewhere, so this test needs no child process.
  arr_bounds_error_double(x.a, 12, 1, 0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  // Removed before the checks so that later tests do not write into g_debug_seen.
  plat_set_debug_sink(nullptr);
  // Numbers are padded to four places, and only the dimensions the array has are printed. The
  // debugger receives the same lines, each with "TX" in front.
  EXPECT_EQ(err, "bounds: [  10][   3]\naccess: [  12][   1]\n");
  EXPECT_EQ(g_debug_seen, "TXbounds: [  10][   3]\nTXaccess: [  12][   1]\n");

  IntArray wide;
  // More digits than the padding allows: the number must be printed whole, not cut.
  arr_dim_byte(wide.a, 123456, 0, 0, 0);
  testing::internal::CaptureStderr();
  arr_bounds_error_byte(wide.a, -7, 0, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bounds: [123456]\naccess: [  -7]\n");
}

using ArrayDeathTest = testing::Test;

TEST_F(ArrayDeathTest, IndexPastTheEndsReportsRaisesNineAndEnds) {
  struct Case {
    const char* what;
    int32_t d0, d1;
    int32_t i0, i1;
    const char* report;
  };
  // The report shows the index after the first size was added once, so -6 of 5 appears as -1. That
  // adjustment applies to the first index only: a second index of -1 stays as it is and fails. An
  // index for a dimension the array lacks is not printed, so "[2][1] of [4]" reports an access of
  // 2 that looks valid.
  const Case cases[] = {
      {"-6 of 5", 5, 0, -6, 0, "bounds: [   5]\naccess: [  -1]\n"},
      {"5 of 5", 5, 0, 5, 0, "bounds: [   5]\naccess: [   5]\n"},
      {"[2][3] of [4][3]", 4, 3, 2, 3, "bounds: [   4][   3]\naccess: [   2][   3]\n"},
      {"[2][-1] of [4][3]", 4, 3, 2, -1, "bounds: [   4][   3]\naccess: [   2][  -1]\n"},
      {"[2][1] of [4]", 4, 0, 2, 1, "bounds: [   4]\naccess: [   2]\n"},
      {"[0][0] of [4][-2]", 4, -2, 0, 0, "bounds: [   4]\naccess: [   0]\n"},
      {"[0] of an empty array", 0, 0, 0, 0, "bounds: [   0]\naccess: [   0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern is anchored at both ends, so extra output fails the test too. It also fixes the
    // order: report, error code, then exit.
    EXPECT_EXIT(
        {
          to_stderr();
          RtArray x{};
          arr_dim_double(x, c.d0, c.d1, 0, 0);
          arr_double_at2(x, c.i0, c.i1) = 1;
        },
        testing::ExitedWithCode(1), "^" + literal(std::string(c.report) + "error: 9\nexit\n") + "$");
  }
}

TEST_F(ArrayDeathTest, EveryElementTypeAndAccessFormFails) {
  EXPECT_EXIT(
      {
        to_stderr();
        RtArray x{};
        arr_dim_string(x, 3, 0, 0, 0);
        str_from_cstr(arr_at1<RtString>(x, 3), "x");
      },
      testing::ExitedWithCode(1), "^" + literal("bounds: [   3]\naccess: [   3]\nerror: 9\nexit\n") + "$");
  EXPECT_EXIT(
      {
        to_stderr();
        RtArray x{};
        arr_dim_byte(x, 3, 2, 0, 0);
        arr_at2<uint8_t>(x, 0, 2) = 1;
      },
      testing::ExitedWithCode(1), "^" + literal("bounds: [   3][   2]\naccess: [   0][   2]\nerror: 9\nexit\n") + "$");
  // -4 + 3 is still negative, so the access fails and the report shows -1.
  EXPECT_EXIT(
      {
        to_stderr();
        RtArray x{};
        arr_dim_int(x, 3, 0, 0, 0);
        arr_at1<int32_t>(x, -4) = 1;
      },
      testing::ExitedWithCode(1), "^" + literal("bounds: [   3]\naccess: [  -1]\nerror: 9\nexit\n") + "$");
}

TEST_F(ArrayDeathTest, FourIndicesReportThreeTimes) {
  // One bad access gives three reports before the error. The first shows 0 in the third place, and
  // the two after it show the real index 5.
  std::string three = literal(
      "bounds: [   4][   3][   2]\naccess: [   1][   1][   0]\n"
      "bounds: [   4][   3][   2]\naccess: [   1][   1][   5]\n"
      "bounds: [   4][   3][   2]\naccess: [   1][   1][   5]\n"
      "error: 9\nexit\n");
  EXPECT_EXIT(
      {
        to_stderr();
        RtArray x{};
        arr_dim_int(x, 4, 3, 2, 0);
        arr_int_at4(x, 1, 1, 5, 0) = 1;
      },
      testing::ExitedWithCode(1), "^" + three + "$");
  // The fourth index is the bad one, but the array has three dimensions, so the report lists three
  // valid indices. Without an anchor at the start, only the last report is checked.
  EXPECT_EXIT(
      {
        to_stderr();
        RtArray x{};
        arr_dim_int(x, 4, 3, 2, 0);
        arr_int_at4(x, 1, 1, 1, 1) = 1;
      },
      testing::ExitedWithCode(1), "access: \\[   1\\]\\[   1\\]\\[   1\\]\nerror: 9\nexit\n$");
}

TEST_F(ArrayDeathTest, ElementCountBeyondThirtyTwoBitsIsErrorSeven) {
  struct Case { int32_t d0, d1, d2, d3; };
  // The product must not be trusted after wrapping: 65536 * 65536 is 0 in 32 bits, and the four
  // sizes of 65536 wrap to 0 even in 64. In the last case the count 2147483647 itself fits, but
  // rounded up to a multiple of 8 it no longer does.
  for (Case c : {Case{65536, 65536, 0, 0}, Case{INT32_MAX, 2, 0, 0}, Case{1 << 16, 1 << 16, 1 << 16, 1 << 16},
                 Case{INT32_MAX, 1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.d0 << "," << c.d1 << "," << c.d2 << "," << c.d3);
    EXPECT_EXIT(
        {
          to_stderr();
          RtArray x{};
          arr_dim_double(x, c.d0, c.d1, c.d2, c.d3);
        },
        testing::ExitedWithCode(1), "^error: 7\nexit\n$");
  }
}

TEST_F(ArrayDeathTest, RefusedBlockIsErrorSeven) {
  // The refusing allocator is installed inside the child, so this process keeps its own. The list
  // covers each element type and one exact form, which must all turn a null block into the same
  // error.
  for (auto dim : {arr_dim_int, arr_dim_double, arr_dim_string, arr_dim_byte, arr_dim_int_exact}) {
    EXPECT_EXIT(
        {
          to_stderr();
          rt_alloc_set_function([](size_t) -> void* { return nullptr; });
          RtArray x{};
          dim(x, 10, 0, 0, 0);
        },
        testing::ExitedWithCode(1), "^error: 7\nexit\n$");
  }
}

}  // namespace
