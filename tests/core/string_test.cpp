/*
 * Checks the runtime's string functions through the visible fields of RtString: buf, length and
 * capacity. Texts are built, grown or converted, then compared with literals, with std::string
 * models or with std::to_chars, and often with the exact capacity as well, since block sizes are
 * part of the tested behaviour. Empty texts share g_shared_empty_buffer, and a text that is built
 * must be released before its variable is filled again. The block tests also run on several
 * threads, because small blocks are cached per thread.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_string.h"
#include "decimal_comma_locale.h"

namespace {

// Takes the byte count from length rather than searching for a zero, so embedded zeros take part
// in comparisons.
std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

// Releases its string at scope end, even when an ASSERT leaves the test early. Use it by name and
// do not copy it: a copy would hold the same buf and release it a second time.
struct Owned {
  RtString s;
  Owned() { str_init(s); }
  explicit Owned(const char* t) { str_from_cstr(s, t); }
  ~Owned() { str_release(s); }
};

TEST(StringReserve, FollowsTheSixteenByteCapacityRule) {
  struct Case { uint32_t n; uint32_t capacity; };
  // The expected sizes fit ((n + 1) / 16 + 1) * 16, with 0 as the exception that allocates
  // nothing. The extra byte is for the terminator: 14 gives 15 / 16 = 0, so 16, while 15 gives 16
  // / 16 = 1, so 32, a full step more than it strictly needs.
  for (Case c : {Case{0, 0}, Case{14, 16}, Case{15, 32}, Case{63, 80}, Case{1, 16}, Case{16, 32}}) {
    Owned o;
    str_reserve(o.s, c.n, false);
    EXPECT_EQ(o.s.capacity, c.capacity) << "n = " << c.n;
    EXPECT_EQ(o.s.length, 0u);
    if (c.n == 0) {
      EXPECT_EQ(o.s.buf, g_shared_empty_buffer);
    }
  }
}

TEST(StringReserve, KeepsABufferThatIsLargeEnough) {
  Owned o("hello");
  char* before = o.s.buf;
  // Fifteen characters and the terminator just fit the 16 bytes "hello" already has, so nothing
  // moves, although a fresh reserve of 15 would take 32. Forty needs 41 bytes, which does move the
  // text, to a block of 48.
  str_reserve(o.s, 15, true);
  EXPECT_EQ(o.s.buf, before);
  str_reserve(o.s, 40, true);
  EXPECT_NE(o.s.buf, before);
  EXPECT_EQ(text_of(o.s), "hello");
  EXPECT_EQ(o.s.capacity, 48u);
}

TEST(StringConstruction, EmptyTextsUseTheSharedBuffer) {
  Owned a(""), b(nullptr);
  EXPECT_EQ(a.s.buf, g_shared_empty_buffer);
  EXPECT_EQ(b.s.buf, g_shared_empty_buffer);
  EXPECT_EQ(a.s.capacity, 0u);
  RtString copy;
  str_copy(copy, a.s);
  EXPECT_EQ(copy.buf, g_shared_empty_buffer);
  str_release(copy);
  str_release(copy);  // twice is harmless
  EXPECT_EQ(copy.buf, g_shared_empty_buffer);
}

TEST(StringConversion, NumberToTextRule) {
  struct Case { double value; const char* text; };
  // Numbers keep at most ten significant digits: 2/3 is rounded to 0.6666666667, and 1e20 has too
  // many digits for plain notation and gets an exponent. The capacity stays 80 however short the
  // text is.
  for (Case c : {Case{5.0, "5"}, Case{-3, "-3"}, Case{0, "0"}, Case{0.5, "0.5"}, Case{1234.5, "1234.5"},
                 Case{2.0 / 3.0, "0.6666666667"}, Case{123456789, "123456789"}, Case{-0.25, "-0.25"},
                 Case{1e20, "1e+20"}}) {
    RtString s;
    str_from_double(s, c.value);
    EXPECT_EQ(text_of(s), c.text) << "value " << c.value;
    EXPECT_EQ(s.capacity, 80u);
    str_release(s);
  }
  RtString f;
  // Ten digits are enough to show the float's own rounding: 0.1f is about 0.10000000149, hence the
  // trailing 15.
  str_from_float(f, 0.1f);
  EXPECT_EQ(text_of(f), "0.1000000015");
  str_release(f);
}

TEST(StringConversion, IntegersAndHex) {
  RtString s;
  str_from_int(s, INT32_MIN);
  EXPECT_EQ(text_of(s), "-2147483648");
  EXPECT_EQ(s.capacity, 32u);
  str_release(s);
  str_from_int64(s, INT64_MIN);
  EXPECT_EQ(text_of(s), "-9223372036854775808");
  str_release(s);
  str_from_int64(s, 0);
  EXPECT_EQ(text_of(s), "0");
  str_release(s);
  RtString h = str_hex_of_int(255);
  EXPECT_EQ(text_of(h), "ff");
  str_release(h);
  // A negative number is written as its 32-bit pattern, so -1 gives eight f digits; the 64-bit
  // radix conversion below gives sixteen. In radix 10 the sign is kept instead.
  h = str_hex_of_int(-1);
  EXPECT_EQ(text_of(h), "ffffffff");
  str_release(h);
  // Room for 64 binary digits and the terminator, the longest text a 64-bit value can need.
  char out[65];
  EXPECT_STREQ(str_int64_to_radix(-1, out, 16), "ffffffffffffffff");
  EXPECT_STREQ(str_int64_to_radix(35, out, 36), "z");
  EXPECT_STREQ(str_int64_to_radix(-5, out, 10), "-5");
}

// Every digit count and its edges, both signs, and a seeded sample, against
// the standard library's decimal conversion.
TEST(StringConversion, DecimalTextAgreesWithToChars) {
  std::vector<int64_t> values = {0, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
  // The bound keeps p *= 10 and the largest value below from overflowing. For p = 100 the inner
  // list is 99, 100, 101, 200 and 999, which covers both sides of the change in digit count.
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    for (int64_t v : {p - 1, p, p + 1, 2 * p, 9 * p + (p - 1)}) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = static_cast<int64_t>(random());
    // Shifting by 0 to 63 bits spreads the sample over all magnitudes; unshifted 64-bit values
    // would nearly all have 18 or 19 digits.
    values.push_back(v >> (i % 64));
  }
  for (int64_t v : values) {
    // INT64_MIN takes 20 characters. std::to_chars writes no terminator, so one byte is held back
    // for the zero stored at the returned end.
    char expected[24];
    *std::to_chars(expected, expected + sizeof expected - 1, v).ptr = 0;
    RtString s;
    str_from_int64(s, v);
    EXPECT_EQ(text_of(s), expected);
    EXPECT_EQ(s.capacity, 80u);
    str_release(s);
    char out[65];
    EXPECT_STREQ(str_int64_to_radix(v, out, 10), expected);
    // The 32-bit conversion is compared only for values that survive the cast unchanged.
    if (v < INT32_MIN || v > INT32_MAX) continue;
    const int32_t v32 = static_cast<int32_t>(v);
    *std::to_chars(expected, expected + sizeof expected - 1, v32).ptr = 0;
    str_from_int(s, v32);
    EXPECT_EQ(text_of(s), expected);
    EXPECT_EQ(s.capacity, 32u);
    str_release(s);
  }
}

namespace {

void expect_classic_text_to_numbers() {
  struct Case { const char* text; double d; int i; int64_t i64; };
  // The three parsers differ on overflow. 18446744073709551617 is 2^64 + 1: the int parser clamps
  // to INT_MAX, while the int64 parser wraps around to 1. Parsing stops at the first character
  // that does not fit, so "1.5e3x" is 1500 as a double but 1 as an integer, and "2e" drops its
  // unfinished exponent. Hexadecimal floats, infinities and nan count as 0.
  for (Case c : {Case{" \t-42abc", -42, -42, -42}, Case{"+7", 7, 7, 7}, Case{"", 0, 0, 0}, Case{"x1", 0, 0, 0},
                 Case{"- 5", 0, 0, 0}, Case{"18446744073709551617", 18446744073709551617.0, INT_MAX, 1},
                 Case{"1.5e3x", 1500, 1, 1}, Case{".5", 0.5, 0, 0}, Case{"0x1p3", 0, 0, 0},
                 Case{"inf", 0, 0, 0}, Case{"nan", 0, 0, 0}, Case{"-infinity", 0, 0, 0}, Case{"2e", 2, 2, 2},
                 Case{"-99999999999", -99999999999.0, INT_MIN, -99999999999}}) {
    EXPECT_DOUBLE_EQ(str_text_to_double(c.text), c.d) << '"' << c.text << '"';
    EXPECT_EQ(str_text_to_int(c.text), c.i) << '"' << c.text << '"';
    EXPECT_EQ(str_parse_int64(c.text), c.i64) << '"' << c.text << '"';
  }
  EXPECT_EQ(str_text_to_double(nullptr), 0.0);
}

}  // namespace

TEST(StringConversion, TextToNumbersFollowTheClassicRules) { expect_classic_text_to_numbers(); }

TEST(StringConversion, TextToNumbersIgnoreADecimalCommaLocale) {
  // Must stay in scope for the whole test, as its destructor puts the "C" locale back, also when
  // the test skips. Under this locale strtod would read "1,5" as 1.5 and stop at the point in
  // "2.75e1".
  DecimalCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << DecimalCommaLocale::missing;
  expect_classic_text_to_numbers();
  EXPECT_DOUBLE_EQ(str_text_to_double("2.75e1"), 27.5);
  EXPECT_DOUBLE_EQ(str_text_to_double("1,5"), 1.0) << "a comma ends the number";
}

// Appends grow by the sixteen-byte rule alone, one step at a time, and keep
// the text however the block moves.
TEST(StringAppend, GrowthFollowsTheCapacityRule) {
  Owned o;
  std::string model;
  uint32_t capacity = 0;
  for (int i = 0; i < 120; ++i) {
    const char* piece = i % 3 ? "0123456789" : "x";
    str_append_cstr(o.s, piece);
    model += piece;
    const uint32_t needed = static_cast<uint32_t>(model.size());
    // The model grows only when text and terminator no longer fit. After "x" and two ten-byte
    // pieces the length is 21; 22 bytes exceed the first block of 16, so the next capacity is 32,
    // without any doubling.
    if (capacity < needed + 1) capacity = str_capacity_for(needed);
    ASSERT_EQ(o.s.capacity, capacity) << "after " << needed << " bytes";
    ASSERT_EQ(text_of(o.s), model);
    ASSERT_EQ(o.s.buf[o.s.length], 0);
  }
}

// "+" of two texts ends with the capacity that a copy of the left one and an
// append of the right one give, the edge where the join just fits included.
TEST(StringConcat, CapacityIsThatOfCopyThenAppend) {
  struct Case { uint32_t left, right; };
  // In the 1 + 14 case a left copy of 16 bytes still holds the 15 joined bytes and the terminator,
  // so the result stays at 16. Sizing the join from its total length alone would give 32. One byte
  // more, 1 + 15, forces the step to 32.
  for (Case c : {Case{0, 0}, Case{0, 5}, Case{5, 0}, Case{1, 14}, Case{1, 15}, Case{14, 1}, Case{8, 8},
                 Case{16, 15}, Case{200, 200}}) {
    Owned left(std::string(c.left, 'l').c_str()), right(std::string(c.right, 'r').c_str());
    RtString stepwise;
    str_copy(stepwise, left.s);
    str_append(stepwise, right.s);
    const std::string expected = text_of(stepwise);
    // Each result owns a block of its own and the loop variable is a plain copy of the handle, so
    // it is released exactly once per element.
    for (RtString joined : {str_concat(left.s, right.s), str_concat_cstr_str(left.s.buf, right.s)}) {
      EXPECT_EQ(text_of(joined), expected);
      EXPECT_EQ(joined.capacity, stepwise.capacity) << c.left << " + " << c.right;
      EXPECT_EQ(joined.buf == g_shared_empty_buffer, stepwise.buf == g_shared_empty_buffer);
      str_release(joined);
    }
    str_release(stepwise);
  }
}

// Small blocks are reused per thread: texts that grow through the cached sizes
// and past them, released in another order and on threads that then end, keep
// their bytes (the sanitizer build sees any block handed out too small, and
// any cached block a finished thread leaves behind).
TEST(StringBlocks, ReusedSmallBlocksKeepEveryTextIntact) {
  // Each run has its own texts and its own seed, so the threads share no string, only the
  // allocation code beneath.
  auto work = [](int seed) {
    std::mt19937 random(seed);
    std::vector<RtString> texts(200);
    std::vector<std::string> expected(texts.size());
    for (RtString& t : texts) str_init(t);
    for (int round = 0; round < 4000; ++round) {
      size_t k = random() % texts.size();
      if (random() % 3 == 0) {
        // No str_init follows, since str_release leaves a valid empty text that a later round may
        // append to.
        str_release(texts[k]);
        expected[k].clear();
        continue;
      }
      std::string piece(1 + random() % 20, static_cast<char>('a' + random() % 26));
      str_append_cstr(texts[k], piece.c_str());
      expected[k] += piece;
    }
    for (size_t k = 0; k < texts.size(); ++k) {
      EXPECT_EQ(std::string(texts[k].buf, texts[k].length), expected[k]);
      str_release(texts[k]);
    }
  };
  std::thread a(work, 1), b(work, 2);
  // The calling thread does the same work while the other two run, which puts three block caches
  // in use at once.
  work(3);
  a.join();
  b.join();
  // A block of a size no cache class has goes back to the heap as it came.
  RtString exact;
  exact.buf = static_cast<char*>(std::malloc(5));
  std::memcpy(exact.buf, "abcd", 5);
  exact.capacity = 5;
  exact.length = 4;
  str_release(exact);
}

// A thread-local object made before the thread's first string outlives the
// block cache; the strings its destructor makes and frees after the cache is
// gone must not be handed blocks the cache already freed.
struct StringsAtThreadEnd {
  // Points at the test's string and must be set before the thread ends, because the destructor
  // writes through it.
  std::string* seen;
  ~StringsAtThreadEnd() {
    std::vector<RtString> texts(40);
    for (size_t i = 0; i < texts.size(); ++i) str_from_int(texts[i], static_cast<int32_t>(i * 1000));
    for (RtString& t : texts) *seen += std::string(t.buf, t.length) + ",";
    for (RtString& t : texts) str_release(t);
  }
};

TEST(StringBlocks, StringsMadeAfterTheThreadsCacheIsGoneUseTheHeap) {
  std::string seen;
  std::thread([&seen] {
    // Has to come before the first string call. Thread-local objects are destroyed in reverse
    // order of construction, so a cache created later is gone by the time this destructor runs.
    thread_local StringsAtThreadEnd late{};
    late.seen = &seen;
    std::vector<RtString> texts(100);
    for (RtString& t : texts) str_from_cstr(t, "a text for a cached block");
    // Releasing a hundred blocks gives the cache something to hold and free when the thread ends.
    for (RtString& t : texts) str_release(t);
  }).join();
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += std::to_string(i * 1000) + ",";
  EXPECT_EQ(seen, expected);
}

TEST(StringAssign, EmptySourceKeepsTheTargetBuffer) {
  Owned target("something long enough"), empty;
  uint32_t capacity = target.s.capacity;
  // Assigning an empty text only cuts the length to 0 and keeps the block for later use, unlike
  // str_release, which goes back to the shared buffer.
  str_assign(target.s, empty.s);
  EXPECT_EQ(target.s.capacity, capacity);
  EXPECT_EQ(target.s.length, 0u);
  EXPECT_EQ(target.s.buf[0], 0);
}

TEST(StringAssign, CstrFromInsideItsOwnBuffer) {
  Owned o("abcdef");
  // Source and target overlap, so the old block must not be freed or overwritten before the bytes
  // have been moved to its front.
  str_assign_cstr(o.s, o.s.buf + 2);
  EXPECT_EQ(text_of(o.s), "cdef");
  // The exact variant leaves the sixteen-byte rule: three characters and the terminator make a
  // capacity of 4.
  str_assign_cstr_exact(o.s, "xyz");
  EXPECT_EQ(o.s.capacity, 4u);
  EXPECT_EQ(text_of(o.s), "xyz");
}

TEST(StringRecount, FullBlockGetsItsLastByteCut) {
  Owned o;
  char* p = str_buffer_for_write(o.s, 14);
  // Fills the block to its very end, leaving no zero for the recount to find. It must then give up
  // the last byte for the terminator: a 16-byte block ends with length 15.
  std::memset(p, 'x', o.s.capacity);
  str_recount_length(o.s);
  EXPECT_EQ(o.s.length, o.s.capacity - 1);
  EXPECT_EQ(o.s.buf[o.s.length], 0);
}

TEST(StringBytes, EmbeddedZerosCountAndCompare) {
  Owned o;
  str_append_char(o.s, 'a');
  str_append_char(o.s, 0);
  str_append_char(o.s, 'b');
  EXPECT_EQ(o.s.length, 3u);
  // The C length stops at the zero after 'a', while the stored length counts all three bytes.
  // Equality goes by the stored bytes, so this text differs from "a".
  EXPECT_EQ(str_c_length(o.s), 1u);
  Owned a("a");
  EXPECT_FALSE(str_equals(o.s, a.s));
  RtString copy;
  str_copy(copy, o.s);
  EXPECT_TRUE(str_equals(copy, o.s));
  str_release(copy);
  Owned empty;
  // A null C string compares as an empty text.
  EXPECT_TRUE(str_equals_cstr(empty.s, nullptr));
  EXPECT_FALSE(str_equals_cstr(a.s, nullptr));
}

TEST(StringEdit, StripAppendAndCase) {
  Owned o("ab\r\n");
  str_strip_trailing_controls(o.s);
  EXPECT_EQ(text_of(o.s), "ab");
  Owned controls("\r\n\t");
  str_strip_trailing_controls(controls.s);
  EXPECT_EQ(controls.s.length, 0u);
  // Stripping everything leaves an empty text in its own block, not in the shared buffer.
  EXPECT_NE(controls.s.buf, g_shared_empty_buffer);
  // Source and target are the same object, so the amount to append is the length before the call,
  // 2, even though length changes to 4.
  str_append(o.s, o.s);
  EXPECT_EQ(text_of(o.s), "abab");
  // Case changes touch ASCII letters only; the byte 0xe4 passes through both directions unchanged.
  Owned mixed("aZ\xe4!");
  str_upper_in_place(mixed.s);
  EXPECT_EQ(text_of(mixed.s), "AZ\xe4!");
  str_lower_in_place(mixed.s);
  EXPECT_EQ(text_of(mixed.s), "az\xe4!");
  // A null left side joins as an empty text.
  RtString joined = str_concat_cstr_str(nullptr, o.s);
  EXPECT_EQ(text_of(joined), "abab");
  str_release(joined);
}

}  // namespace
