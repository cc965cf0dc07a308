/*
 * Checks the runtime's maths functions one family at a time: trigonometry in degrees, remainders,
 * minimum and maximum, rectangle overlap, and the calls that follow the C library. Several tests
 * run a table of inputs and expected results through one loop, so a new edge case is one more row.
 * The tests share only a NaN constant and errno, which the last test clears before reading it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>

#include "core/maths.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(MathsDegrees, TrigonometryTakesAndGivesDegrees) {
  EXPECT_EQ(math_sin_deg(90), 1.0);
  EXPECT_EQ(math_cos_deg(180), -1.0);
  EXPECT_DOUBLE_EQ(math_atan2_deg(1, 1), 45.0);
  EXPECT_DOUBLE_EQ(math_atan2_deg(-1, 0), -90.0);
  // Pi is rounded in a double, so a sine of 30 degrees can come out as 0.49999999999999994. These
  // two get a tolerance, while sin 90 and cos 180 must be exact.
  EXPECT_NEAR(math_tan_deg(45), 1.0, 1e-15);
  EXPECT_NEAR(math_sin_deg(30), 0.5, 1e-15);
}

TEST(MathsDegrees, InverseSineAndCosineClampAtPlusMinusOne) {
  struct Case { double x; double asin; double acos; };
  for (Case c : {Case{1.5, 90, 0}, Case{1, 90, 0}, Case{-1, -90, 180}, Case{-2, -90, 180}}) {
    EXPECT_EQ(math_asin_deg(c.x), c.asin) << "asin of " << c.x;
    EXPECT_EQ(math_acos_deg(c.x), c.acos) << "acos of " << c.x;
  }
  EXPECT_DOUBLE_EQ(math_asin_deg(0.5), 30.0);
  EXPECT_DOUBLE_EQ(math_acos_deg(0.5), 60.0);
  // Clamping must not swallow NaN, which compares false with both limits.
  EXPECT_TRUE(std::isnan(math_asin_deg(NaN)));
}

TEST(MathsRemainder, IntegerRemainderTruncatesAndNeverTraps) {
  struct Case { int32_t a; int32_t b; int32_t expected; };
  // INT_MIN / -1 is 2^31, which no int32_t holds, so a plain % is undefined there and traps on
  // x86. That pair and a zero divisor both have to answer 0.
  for (Case c : {Case{7, 0, 0}, Case{-7, 3, -1}, Case{7, -3, 1}, Case{-7, -3, -1}, Case{INT_MIN, -1, 0},
                 Case{INT_MIN, 0, 0}, Case{INT_MIN, 3, -2}, Case{INT_MAX, -1, 0}, Case{INT_MIN, INT_MIN, 0}}) {
    EXPECT_EQ(math_mod_int(c.a, c.b), c.expected) << c.a << " mod " << c.b;
  }
}

TEST(MathsRemainder, FloatRemainderAnswersZeroForEitherZero) {
  // fmod would give NaN for a zero divisor, so zero needs its own answer; -0.0 compares equal to
  // 0.0 and takes the same way.
  EXPECT_EQ(math_mod_float(5.5, 0.0), 0.0);
  EXPECT_EQ(math_mod_float(5.5, -0.0), 0.0);
  // The result keeps the dividend's sign: -5.5 is -2 * 2 - 1.5.
  EXPECT_EQ(math_mod_float(-5.5, 2), -1.5);
  EXPECT_EQ(math_mod_float(5.5, -2), 1.5);
  EXPECT_TRUE(std::isnan(math_mod_float(5.5, NaN)));
}

TEST(MathsMinMax, SecondArgumentWinsTiesAndNotANumber) {
  // Comparisons with NaN are false, so the choice falls to the second argument. std::fmax would
  // return 3 for both orders.
  EXPECT_EQ(math_max_double(NaN, 3), 3);
  EXPECT_TRUE(std::isnan(math_max_double(3, NaN)));
  EXPECT_EQ(math_min_double(NaN, 3), 3);
  EXPECT_TRUE(std::isnan(math_min_double(3, NaN)));
  EXPECT_EQ(math_max_double(2, 5), 5);
  EXPECT_EQ(math_min_double(2, 5), 2);
  // Signed zeros compare equal, so the second one is returned.
  EXPECT_TRUE(std::signbit(math_max_double(0.0, -0.0)));
  EXPECT_EQ(math_min_double_float(1.0, 0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(math_max_int(-3, 4), 4);
  EXPECT_EQ(math_min_int(-3, 4), -3);
}

TEST(MathsMinMax, IntAgainstDoubleTruncatesAndSaturates) {
  struct Case { int32_t a; double x; int32_t expected; };
  // The double is cut toward zero: -4.7 beats -5 and becomes -4. Values outside the int range stop
  // at its ends, and NaN loses to the int.
  for (Case c : {Case{2, 2.9, 2}, Case{-5, -4.7, -4}, Case{1, 7.99, 7}, Case{0, 1e10, INT_MAX},
                 Case{INT_MIN, -1e12, INT_MIN}, Case{7, NaN, 7}, Case{0, std::numeric_limits<double>::infinity(), INT_MAX}}) {
    EXPECT_EQ(math_max_int_double(c.a, c.x), c.expected) << "max of " << c.a << " and " << c.x;
  }
}

TEST(MathsRects, OverlapCountsInclusivePixelSpans) {
  struct Case { int32_t r1[4]; int32_t r2[4]; int32_t expected; };
  // Ten columns from 0 end at column 9, so a neighbour at 10 misses and one at 9 hits. A size of
  // zero still hits the pixel at its origin.
  const Case cases[] = {
      {{0, 0, 10, 10}, {10, 0, 5, 5}, 0},
      {{0, 0, 10, 10}, {9, 9, 5, 5}, 1},
      {{0, 0, 0, 0}, {0, 0, 1, 1}, 1},
      // (5, 5, -3, 2) covers columns 3 to 5 and rows 5 to 6.
      {{5, 5, -3, 2}, {3, 6, 1, 1}, 1},
      {{5, 5, -3, 2}, {2, 5, 1, 1}, 0},
      {{5, 5, -3, 2}, {5, 7, 1, 1}, 0},
      // Spans at the edges of the int range do not overflow.
      {{INT_MAX, INT_MIN, INT_MAX, INT_MIN}, {INT_MAX, INT_MIN, 1, 1}, 1},
      {{INT_MIN, 0, -10, 1}, {INT_MAX, 0, 10, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(math_rects_overlap(c.r1[0], c.r1[1], c.r1[2], c.r1[3], c.r2[0], c.r2[1], c.r2[2], c.r2[3]), c.expected)
        << "(" << c.r1[0] << ", " << c.r1[1] << ", " << c.r1[2] << ", " << c.r1[3] << ") and (" << c.r2[0] << ", "
        << c.r2[1] << ", " << c.r2[2] << ", " << c.r2[3] << ")";
    // Swapping the rectangles must not change the answer.
    EXPECT_EQ(math_rects_overlap(c.r2[0], c.r2[1], c.r2[2], c.r2[3], c.r1[0], c.r1[1], c.r1[2], c.r1[3]), c.expected);
  }
}

TEST(MathsLibrary, NegativeRootGivesTheLibrarysDomainError) {
  EXPECT_EQ(math_sqrt(16), 4.0);
  // Library calls set errno but do not reset it, so an EDOM left from earlier would make the check
  // below pass by itself.
  errno = 0;
  EXPECT_TRUE(std::isnan(math_sqrt(-4)));
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(math_pow(2, 10), 1024.0);
  EXPECT_EQ(math_floor(-1.5), -2.0);
  EXPECT_EQ(math_ceil(-1.5), -1.0);
  EXPECT_EQ(math_log(1), 0.0);
}

}  // namespace
