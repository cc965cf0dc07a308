// Array commands: re-dimensioning that keeps elements at their indices, filling
// from lists, string push and its growth, dimension sizes and the string sort
// (order, stability, robustness against odd comparisons, a million elements).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <vector>

#include "core/array_commands.h"

namespace {

// Owns one array for the length of a test. The flag given at construction picks the release in the
// destructor, so it must be true whenever the elements are strings.
struct Array {
  RtArray a{};
  bool strings;
  explicit Array(bool holds_strings = false) : strings(holds_strings) {}
  ~Array() { strings ? arr_release_string(a) : arr_release(a); }
};

// Built from the stored length rather than a terminating zero, so a wrong length shows up in a
// comparison.
std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

// Reads elements 0 to dim0 - 1 through the checked accessor with one index, so it suits
// one-dimensional arrays.
std::vector<std::string> texts_of(RtArray& a) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < a.dim0; ++i) out.push_back(text_of(arr_at1<RtString>(a, i)));
  return out;
}

// Gives the array one dimension of exactly the list's size and then stores the texts by index. The
// array must be held by an Array(true), since its elements are strings.
void fill_strings(RtArray& a, const std::vector<std::string>& texts) {
  arr_dim_string(a, static_cast<int32_t>(texts.size()), 0, 0, 0);
  for (size_t i = 0; i < texts.size(); ++i) str_from_cstr(arr_at1<RtString>(a, static_cast<int32_t>(i)), texts[i].c_str());
}

// Counts the calls of compare_nocase alone. A test that reads it must set it to zero first.
int g_compares = 0;
// Treats "B" and "b" as equal while their texts still differ, which is what makes the order of
// equal elements visible.
double compare_nocase(const RtString& a, const RtString& b) {
  ++g_compares;
  return strcasecmp(a.buf, b.buf);
}
// Compares the common length first, and on a tie the shorter text comes first. The lengths are
// subtracted as doubles because they are unsigned: 1 - 3 must give -2, not a huge positive number.
double compare_bytes(const RtString& a, const RtString& b) {
  const int r = std::memcmp(a.buf, b.buf, std::min(a.length, b.length));
  return r ? r : static_cast<double>(a.length) - b.length;
}
// The sort drops the fraction of this difference, so numbers less than 1 apart count as equal.
// Texts sorted with it should differ by at least 1, and std::stod throws on text that is not a
// number.
double compare_numbers(const RtString& a, const RtString& b) { return std::stod(text_of(a)) - std::stod(text_of(b)); }
// Truncated to 0 by the sort, so all elements count as equal and the input order must survive.
double compare_half(const RtString&, const RtString&) { return 0.5; }

// The sort takes pointers to the first and the last element, both included, hence dim0 - 1.
void sort_all(RtArray& a, RtStringCompare compare) {
  RtString* e = static_cast<RtString*>(a.data);
  arr_quicksort_strings(e, e + a.dim0 - 1, compare);
}

TEST(ArrayResizeKeep, IntegerShapeChangeKeepsIndices) {
  Array x;
  arr_dim_int(x.a, 3, 2, 0, 0);
  // Filled in storage order, where the first index runs fastest: with 3 rows, [1][1] lies at 1 + 1
  // * 3 = 4 and holds 5.
  for (int i = 0; i < 6; ++i) static_cast<int32_t*>(x.a.data)[i] = i + 1;
  arr_resize_keep_int(x.a, 2, 3, 0, 0);
  EXPECT_EQ(x.a.dim0, 2);
  EXPECT_EQ(x.a.dim1, 3);
  EXPECT_EQ(x.a.count, 6);
  // Row 2 (values 3 and 6) is dropped and the new third column reads 0. A plain copy of the block
  // would have put 3 at [0][1] instead of 4.
  const int32_t expected[2][3] = {{1, 4, 0}, {2, 5, 0}};
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(arr_at2<int32_t>(x.a, i, j), expected[i][j]) << "[" << i << "][" << j << "]";
  }
}

TEST(ArrayResizeKeep, NumbersFromOneToTwoDimensionsAndBack) {
  Array x;
  arr_dim_double(x.a, 4, 0, 0, 0);
  for (int i = 0; i < 4; ++i) arr_at1<double>(x.a, i) = i + 0.5;
  arr_resize_keep_double(x.a, 6, 2, 0, 0);
  // The old single index becomes the first of two, with the second at 0.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(arr_double_at2(x.a, i, 0), i + 0.5);
  EXPECT_EQ(arr_double_at2(x.a, 1, 1), 0.0);
  // Set outside what one dimension can keep: the shrink below retains only elements whose second
  // index is 0.
  arr_double_at2(x.a, 5, 1) = 9;
  arr_resize_keep_double(x.a, 3, 0, 0, 0);
  EXPECT_EQ(x.a.ndims, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(arr_at1<double>(x.a, i), i + 0.5);
}

TEST(ArrayResizeKeep, FirstSizeZeroKeepsTheBlockOnly) {
  Array x;
  arr_dim_int(x.a, 10, 4, 0, 0);
  // Remembered to show that the resize neither frees nor replaces the block.
  void* block = x.a.data;
  arr_resize_keep_int(x.a, 0, 7, 7, 7);
  EXPECT_EQ(x.a.data, block);
  // 10 * 4 = 40 elements were rounded up to the next multiple of 8 above the count, 48, and the
  // resize leaves that figure alone.
  EXPECT_EQ(x.a.allocated, 48);
  // The sizes of 7 after the zero must leave no trace: the whole shape is cleared, strides
  // included.
  const int32_t fields[] = {x.a.stride1, x.a.stride2, x.a.stride3, x.a.dim0, x.a.dim1,
                            x.a.dim2,    x.a.dim3,    x.a.count,   x.a.ndims};
  for (int32_t f : fields) EXPECT_EQ(f, 0);
}

TEST(ArrayResizeKeep, StringCubeGrowsKeepingEveryText) {
  Array x(true);
  arr_dim_string(x.a, 2, 2, 2, 0);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 2; ++k) {
        // Each text spells its own indices, so an element that lands in the wrong place names
        // where it came from.
        str_from_cstr(arr_at4<RtString>(x.a, i, j, k, 0), (std::to_string(i) + std::to_string(j) + std::to_string(k)).c_str());
      }
    }
  }
  // A larger first size changes the strides, so elements have to move: [0][1][0] goes from
  // position 2 to position 3.
  arr_resize_keep_string(x.a, 3, 2, 2, 0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      for (int k = 0; k < 2; ++k) {
        std::string want = i < 2 ? std::to_string(i) + std::to_string(j) + std::to_string(k) : "";
        EXPECT_EQ(text_of(arr_at4<RtString>(x.a, i, j, k, 0)), want) << "[" << i << "][" << j << "][" << k << "]";
      }
    }
  }
  // Shrinks the first dimension and adds a fourth in one step. Old texts are found at fourth index
  // 0, and index 1 starts empty.
  arr_resize_keep_string(x.a, 2, 2, 2, 2);
  EXPECT_EQ(text_of(arr_at4<RtString>(x.a, 1, 1, 0, 0)), "110");
  EXPECT_EQ(text_of(arr_at4<RtString>(x.a, 1, 1, 0, 1)), "");
}

TEST(ArrayFromList, DimensionsAndStores) {
  Array x;
  const int32_t values[] = {7, 8, 9};
  arr_set_int_from_list(x.a, 3, values);
  EXPECT_EQ(x.a.ndims, 1);
  EXPECT_EQ(x.a.count, 3);
  EXPECT_EQ(x.a.allocated, 8);
  EXPECT_EQ(arr_at1<int32_t>(x.a, 2), 9);
  const double numbers[] = {1.25, -2};
  arr_set_double_from_list(x.a, 2, numbers);
  EXPECT_EQ(arr_at1<double>(x.a, 1), -2.0);
  // With a count of 0 the list is not read, so null is allowed. The array is left empty but still
  // has room for 8 elements.
  arr_set_double_from_list(x.a, 0, nullptr);
  EXPECT_EQ(x.a.count, 0);
  EXPECT_EQ(x.a.allocated, 8);
}

TEST(ArrayPush, GrowsInBlocksOfSixtyFourAndKeepsTexts) {
  Array x(true);
  RtString item;
  for (int i = 0; i < 130; ++i) {
    str_from_int(item, i);
    arr_string_push(x.a, item);
    // Released straight after the push, so the array must hold a text of its own rather than share
    // the item's buffer.
    str_release(item);
    // The block has to stay larger than the count: 63 elements still fit in 64, but the 64th push,
    // at i == 63, moves on to 128.
    if (i == 0 || i == 62) {
      EXPECT_EQ(x.a.allocated, 64) << "after push " << i + 1;
    }
    if (i == 63) {
      EXPECT_EQ(x.a.allocated, 128) << "the push onto 63 elements grows the block";
    }
  }
  EXPECT_EQ(arr_dimension_size(x.a, 0), 130);
  // The texts must have survived the growth at 64 and again at 128 elements.
  for (int i = 0; i < 130; ++i) ASSERT_EQ(text_of(arr_at1<RtString>(x.a, i)), std::to_string(i));
}

TEST(ArrayPush, AnElementOfTheSameArrayCanBePushed) {
  Array x(true);
  RtString item;
  str_from_cstr(item, "first");
  arr_string_push(x.a, item);
  str_release(item);
  // The argument refers into the array's own block, which growth may replace. The push must not
  // read it after the old block is gone; 200 pushes cross the growth points at 64, 128 and 192
  // elements.
  for (int i = 0; i < 200; ++i) arr_string_push(x.a, arr_at1<RtString>(x.a, 0));
  EXPECT_EQ(x.a.dim0, 201);
  // A negative first index counts from the end, so -1 is element 200, the last one pushed.
  EXPECT_EQ(text_of(arr_at1<RtString>(x.a, -1)), "first");
  // Element 63 was added by the first push that grew the block, with its source inside the old
  // one.
  EXPECT_EQ(text_of(arr_at1<RtString>(x.a, 63)), "first");
}

TEST(ArrayPush, AfterAnEmptyingResizeTheBlockIsReused) {
  Array x(true);
  fill_strings(x.a, {"a", "b", "c"});
  void* block = x.a.data;
  // Empties the shape but keeps the block, so the push that follows has room without a new
  // allocation.
  arr_resize_keep_string(x.a, 0, 0, 0, 0);
  RtString item;
  str_from_cstr(item, "z");
  arr_string_push(x.a, item);
  str_release(item);
  EXPECT_EQ(x.a.data, block);
  EXPECT_EQ(texts_of(x.a), std::vector<std::string>{"z"});
}

TEST(ArrayPushDeathTest, PushOntoTwoDimensionsIsErrorEight) {
  // A death test matches only what the child writes to stderr, so the child first sends its stdout
  // there. Its stdout is flushed beforehand to keep earlier output out of the match.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        RtArray x{};
        arr_dim_string(x, 2, 2, 0, 0);
        RtString item;
        str_from_cstr(item, "x");
        arr_string_push(x, item);
      },
      testing::ExitedWithCode(1), "^error: 8\nexit\n$");
}

TEST(ArrayDimensionSize, EachDimensionAndOthersZero) {
  Array x(true);
  arr_dim_string(x.a, 5, 4, 3, 2);
  const int32_t want[] = {5, 4, 3, 2};
  for (int d = 0; d < 4; ++d) EXPECT_EQ(arr_dimension_size(x.a, d), want[d]);
  // A dimension number outside 0 to 3 answers 0 instead of failing.
  EXPECT_EQ(arr_dimension_size(x.a, 4), 0);
  EXPECT_EQ(arr_dimension_size(x.a, -1), 0);
}

TEST(ArraySort, OrdersByTheComparisonAndKeepsEqualsInOrder) {
  struct Case {
    std::vector<std::string> in;
    RtStringCompare compare;
    std::vector<std::string> out;
  };
  // The expected lists depend on stability as well as order: "a" stays before "A" because it came
  // first. The same six number texts are sorted by value and by bytes, where "100" comes before
  // "2.5".
  const Case cases[] = {
      {{"b", "a", "c"}, compare_nocase, {"a", "b", "c"}},
      {{"B", "a", "b", "A", "c", "C"}, compare_nocase, {"a", "A", "B", "b", "c", "C"}},
      {{"10", "9", "-1", "2.5", "100", "0"}, compare_numbers, {"-1", "0", "2.5", "9", "10", "100"}},
      {{"10", "9", "-1", "2.5", "100", "0"}, compare_bytes, {"-1", "0", "10", "100", "2.5", "9"}},
      {{"z", "y", "x", "w"}, compare_half, {"z", "y", "x", "w"}},
      {{"", "b", "", "a"}, compare_bytes, {"", "", "a", "b"}},
  };
  for (const Case& c : cases) {
    Array x(true);
    fill_strings(x.a, c.in);
    sort_all(x.a, c.compare);
    EXPECT_EQ(texts_of(x.a), c.out);
  }
}

// Keys with many equals, laid out as rising, falling and short runs of every
// length: the order must be std::stable_sort's, equal keys in input order.
TEST(ArraySort, MatchesStableSortOnRunsWithEqualKeys) {
  const int n = 3000;
  // A fixed seed gives the same keys in each run, so a failure can be repeated.
  std::mt19937 random(7);
  struct Shape {
    const char* name;
    std::vector<int> keys;
  };
  std::vector<Shape> shapes = {{"random", {}}, {"rising", {}}, {"falling", {}}, {"zigzag", {}}};
  for (int i = 0; i < n; ++i) {
    // Only 50 different keys for 3000 elements, so about 60 elements share each key.
    shapes[0].keys.push_back(static_cast<int>(random() % 50));
    shapes[1].keys.push_back(i / 5);
    // Falling keys in groups of seven equals. Turning such a run round as a whole would reverse
    // the equals inside it.
    shapes[2].keys.push_back((n - i) / 7);
  }
  // Blocks of 1 to 80 keys, each sorted and about half of them reversed. The last block is added
  // whole, so this shape can be up to 79 keys longer than n.
  while (shapes[3].keys.size() < static_cast<size_t>(n)) {
    std::vector<int> block(1 + random() % 80);
    for (int& k : block) k = static_cast<int>(random() % 100);
    std::sort(block.begin(), block.end());
    if (random() % 2) std::reverse(block.begin(), block.end());
    shapes[3].keys.insert(shapes[3].keys.end(), block.begin(), block.end());
  }
  // Looks at the three key digits only, so the position written after them cannot influence the
  // sort.
  const RtStringCompare by_key = [](const RtString& a, const RtString& b) -> double {
    return std::memcmp(a.buf, b.buf, 3);
  };
  for (const Shape& shape : shapes) {
    std::vector<std::string> in;
    char text[32];
    for (size_t i = 0; i < shape.keys.size(); ++i) {
      // The key is padded to three digits so that bytes order like numbers, and the input position
      // makes each text unique: "007:12" and "007:40" are equal to the sort but not to the check.
      std::snprintf(text, sizeof text, "%03d:%zu", shape.keys[i], i);
      in.push_back(text);
    }
    std::vector<std::string> want = in;
    std::stable_sort(want.begin(), want.end(),
                     [](const std::string& a, const std::string& b) { return a.compare(0, 3, b, 0, 3) < 0; });
    Array x(true);
    fill_strings(x.a, in);
    sort_all(x.a, by_key);
    EXPECT_EQ(texts_of(x.a), want) << shape.name;
  }
}

TEST(ArraySort, SortsASubrangeAndLeavesASingleElementAlone) {
  Array x(true);
  fill_strings(x.a, {"e", "d", "c", "b", "a"});
  RtString* e = static_cast<RtString*>(x.a.data);
  // Covers elements 1 to 3, both ends included: d, c, b become b, c, d, while e and a outside the
  // range stay put.
  arr_quicksort_strings(e + 1, e + 3, compare_bytes);
  EXPECT_EQ(texts_of(x.a), (std::vector<std::string>{"e", "b", "c", "d", "a"}));
  g_compares = 0;
  arr_quicksort_strings(e + 2, e + 2, compare_nocase);
  EXPECT_EQ(g_compares, 0);
}

TEST(ArraySort, ComparisonResultsAreTruncatedTowardZero) {
  struct Case { double result; int32_t seen; };
  // Beyond truncation, results too large for 32 bits stop at the nearest limit, and not-a-number
  // counts as equal.
  for (Case c : {Case{0.5, 0}, Case{-0.99, 0}, Case{-1.5, -1}, Case{3.9, 3}, Case{1e300, INT32_MAX},
                 Case{-1e300, INT32_MIN}, Case{std::nan(""), 0}}) {
    // Static because the comparison is a plain function pointer: its lambda cannot capture a
    // local, but it can read a static.
    static double answer;
    answer = c.result;
    RtString a;
    str_init(a);
    EXPECT_EQ(arr_sort_compare_call(a, a, [](const RtString&, const RtString&) { return answer; }), c.seen) << c.result;
  }
}

// A comparison that answers at random must still leave the same strings.
TEST(ArraySort, InconsistentComparisonLeavesAPermutation) {
  Array x(true);
  std::vector<std::string> in;
  for (int i = 0; i < 500; ++i) in.push_back(std::to_string(i));
  fill_strings(x.a, in);
  static unsigned seed;
  seed = 12345;
  sort_all(x.a, [](const RtString&, const RtString&) {
    seed = seed * 1103515245u + 12345u;
    // The shifted seed is between 0 and 65535, so the remainder is 0 to 2 and the answer is -1, 0
    // or 1 whatever the two strings are.
    return static_cast<double>(static_cast<int>(seed >> 16) % 3 - 1);
  });
  std::vector<std::string> out = texts_of(x.a);
  std::sort(out.begin(), out.end());
  std::sort(in.begin(), in.end());
  EXPECT_EQ(out, in);
}

TEST(ArraySort, ThrowingComparisonLeavesEveryStringOnce) {
  std::vector<std::string> in;
  for (int i = 0; i < 100; ++i) in.push_back(std::to_string(100 - i));
  // Static so that the captureless comparison can use them. The count must be reset before each
  // sort.
  static int calls, limit;
  const RtStringCompare failing = [](const RtString& a, const RtString& b) -> double {
    // Counting starts at 1, so a limit of 0 never throws, which is how the first run completes.
    if (++calls == limit) throw std::runtime_error("comparison failed");
    return compare_bytes(a, b);
  };
  // An uninterrupted sort first, to throw early, halfway and at the last comparison.
  calls = 0;
  limit = 0;
  {
    Array x(true);
    fill_strings(x.a, in);
    sort_all(x.a, failing);
  }
  const int total = calls;
  std::vector<std::string> want = in;
  std::sort(want.begin(), want.end());
  // Each round sorts the same input afresh, so the comparisons repeat in the same sequence and the
  // last limit is reached exactly at the final one.
  for (int throw_at : {5, total / 2, total}) {
    Array x(true);
    fill_strings(x.a, in);
    calls = 0;
    limit = throw_at;
    EXPECT_THROW(sort_all(x.a, failing), std::runtime_error) << "thrown at comparison " << throw_at << " of " << total;
    // After a throw the order is left open. Sorting both sides checks only that no string was lost
    // or doubled.
    std::vector<std::string> out = texts_of(x.a);
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, want) << "thrown at comparison " << throw_at << " of " << total;
  }
}

TEST(ArraySort, MillionSortedOrReversedElements) {
  const int n = 1000000;
  // Sorted and reversed input are the classic worst cases of a simple quicksort, in both time and
  // recursion depth.
  for (bool reversed : {false, true}) {
    Array x(true);
    arr_dim_string(x.a, n, 0, 0, 0);
    char text[16];
    for (int i = 0; i < n; ++i) {
      // Zero padding makes byte order agree with number order, so element i must end up holding
      // the number i.
      std::snprintf(text, sizeof text, "%07d", reversed ? n - 1 - i : i);
      str_from_cstr(arr_at1<RtString>(x.a, i), text);
    }
    sort_all(x.a, compare_bytes);
    for (int i = 0; i < n; ++i) {
      std::snprintf(text, sizeof text, "%07d", i);
      // An assertion, so that a wrong order stops at the first element instead of reporting up to
      // a million.
      ASSERT_EQ(text_of(arr_at1<RtString>(x.a, i)), text) << "element " << i << (reversed ? " (reversed input)" : "");
    }
  }
}

}  // namespace
