// Constant data lists: conversions to each variable type, positions of two lists, and the
// fatal out-of-data reads, run in death-test children.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "core/data_lists.h"
#include "core/rt_error.h"

namespace {

// An item with a text is read as that text, whatever its number; a null text marks a number.
const DataItem MIXED[] = {{12.7, nullptr}, {0, "42abc"}, {-3.9, nullptr}};
const DataItem OTHER[] = {{5, nullptr}, {0, "abc"}, {3e9, nullptr}, {-3e9, nullptr}, {NAN, nullptr}};

std::string read_str() {
  RtString s;
  str_init(s);
  rt_data_read_str(s);
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

class DataListTest : public ::testing::Test {
 protected:
  DataList mixed{MIXED, 3, 0};
  DataList other{OTHER, 5, 0};
  // The selection is global and would otherwise still point into the previous test's fixture.
  void SetUp() override { g_data_current = nullptr; }
};

// Reading into an integer drops the fraction toward zero, so 12.7 gives 12 and -3.9 gives -3; a
// text gives its leading number, 42 from 42abc. Each select rewinds the list for the next type.
TEST_F(DataListTest, ItemsConvertToEachVariableType) {
  rt_data_select(mixed);
  int32_t ints[3];
  for (int32_t& i : ints) rt_data_read_int(i);
  EXPECT_EQ(ints[0], 12);
  EXPECT_EQ(ints[1], 42);
  EXPECT_EQ(ints[2], -3);

  rt_data_select(mixed);
  EXPECT_EQ(read_str(), "12.7");
  EXPECT_EQ(read_str(), "42abc");
  EXPECT_EQ(read_str(), "-3.9");

  rt_data_select(mixed);
  double d[3];
  for (double& x : d) rt_data_read_double(x);
  EXPECT_EQ(d[0], 12.7);
  EXPECT_EQ(d[1], 42.0);
  EXPECT_EQ(d[2], -3.9);
}

TEST_F(DataListTest, NumbersAndTextsAtTheEdges) {
  rt_data_select(other);
  EXPECT_EQ(read_str(), "5");
  // Starts at -1 so that a read which leaves the variable alone is noticed.
  double d = -1;
  rt_data_read_double(d);
  EXPECT_EQ(d, 0.0) << "the text abc reads as 0";
  // Numbers no 32-bit integer holds give what the processor's truncation gives.
  for (int item = 2; item < 5; ++item) {
    int32_t i = 0;
    rt_data_read_int(i);
    EXPECT_EQ(i, INT32_MIN) << "item " << item;
  }
}

// The position lives in the list itself: other advances to 1 while mixed stays at 3, and selecting
// mixed again sets it back to 0 before the read.
TEST_F(DataListTest, ListsKeepTheirOwnPositionsAndSelectingRewinds) {
  EXPECT_EQ(&rt_data_select(mixed), &mixed);
  int32_t i;
  rt_data_read_int(i);
  rt_data_read_int(i);
  rt_data_read_int(i);
  rt_data_select(other);
  EXPECT_EQ(read_str(), "5");
  EXPECT_EQ(mixed.index, 3);
  rt_data_select(mixed);
  rt_data_read_int(i);
  EXPECT_EQ(i, 12) << "selecting again starts from the first item";
  EXPECT_EQ(other.index, 1);
}

using DataListDeathTest = DataListTest;

// The code 20 prints in hex as 14. The fourth read runs in the child, so the index checked
// afterwards is the parent's, still 3 from the loop; the absent "not ended" line shows that the
// read does not return.
TEST_F(DataListDeathTest, ReadingPastTheEndRaises20AndEnds) {
  rt_data_select(mixed);
  int32_t i;
  for (int n = 0; n < 3; ++n) rt_data_read_int(i);
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        i = 77;
        rt_data_read_int(i);
        std::printf("not ended\n");
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: 14\nexit\n");
  EXPECT_EQ(mixed.index, 3);
}

TEST_F(DataListDeathTest, ReadingWithNoListSelectedRaises20AndEnds) {
  testing::internal::CaptureStdout();
  EXPECT_EXIT(
      {
        RtString s;
        str_init(s);
        rt_data_read_str(s);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: 14\nexit\n");
}

}  // namespace
