// The string library's results for its edge cases. Texts are held in heap
// blocks of exactly length + 1 bytes, so that AddressSanitizer sees any read
// before or after a text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/string_library.h"
#include "decimal_comma_locale.h"

namespace {

// An RtString in a block of exactly length + 1 bytes (capacity says so, so
// str_release frees it as any other).
struct Text {
  RtString s;
  explicit Text(const std::string& t) {
    s.buf = static_cast<char*>(std::malloc(t.size() + 1));
    // Copies by size, not up to a zero byte, so texts with zero bytes inside arrive whole.
    std::memcpy(s.buf, t.data(), t.size());
    s.buf[t.size()] = 0;
    // The capacity counts the terminator, so even an empty Text has a block of one byte.
    s.capacity = static_cast<uint32_t>(t.size() + 1);
    s.length = static_cast<uint32_t>(t.size());
  }
  // Hands the block back through the library, so a Text must be the only owner of its buf.
  ~Text() { str_release(s); }
  // Lets a Text be passed wherever the library reads a string; tests that change the string use
  // the member s instead.
  operator const RtString&() const { return s; }
};

// Copies a returned string by its length and then releases it, so each result may be passed here
// only once and is gone afterwards.
std::string take(RtString s) {
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

// Takes ints so that zero bytes and values above 0x7f can be listed directly; the cast keeps the
// low eight bits.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(StringSubstring, StartsAndCounts) {
  Text hello("hello");
  struct Case { int32_t start, count; const char* out; };
  // A negative count means the rest of the text, while a start outside the text gives an empty
  // result and is not moved to the nearest end. For start 4 and count INT32_MAX the sum does not
  // fit an int32_t, so the count has to be limited by what remains, 5 - 4 = 1.
  for (Case c : {Case{1, 3, "ell"}, Case{1, -1, "ello"}, Case{1, 10, "ello"}, Case{5, 1, ""}, Case{-1, 2, ""},
                 Case{0, 0, ""}, Case{0, 5, "hello"}, Case{4, INT32_MAX, "o"}, Case{INT32_MAX, INT32_MAX, ""},
                 Case{INT32_MIN, 3, ""}, Case{-3, INT32_MAX, ""}}) {
    EXPECT_EQ(take(str_substring(hello, c.start, c.count)), c.out) << "start " << c.start << " count " << c.count;
  }
  Text zeros(bytes({'a', 0, 'b', 0}));
  EXPECT_EQ(take(str_substring(zeros, 1, 3)), bytes({0, 'b', 0}));
}

TEST(StringFindBytes, HorspoolResults) {
  struct Case { std::string text, pattern; int32_t at; };
  // The last row checks the skip distance. With Horspool's rule the window "xbcab" fails at its x,
  // and its last byte b, also found at index 1 of the pattern, moves it by 4 - 1 = 3. The window
  // at 3 fails at the space, and three more steps reach 6. Larger skips would jump over the match.
  const Case cases[] = {
      {"xxabcabxx", "abcab", 2}, {"abcab", "abcab", 0},     {"abcaX", "abcab", -1}, {"ab", "abc", -1},
      {"abc", "", -1},           {"", "a", -1},             {"cabcab", "abcab", 1}, {"aaaaab", "aab", 3},
      {"zzzzzzzzzb", "b", 9},    {bytes({'a', 0, 'b', 0, 'c'}), bytes({0, 'c'}), 3},
      {"xbcab abcab", "abcab", 6},
  };
  for (const Case& c : cases) {
    Text t(c.text), p(c.pattern);
    EXPECT_EQ(str_find_bytes(t.s.buf, t.s.length, p.s.buf, p.s.length), c.at) << c.text << " / " << c.pattern;
  }
  // A null pointer must be refused even though the length claims three bytes.
  EXPECT_EQ(str_find_bytes(nullptr, 3, "a", 1), -1);
  EXPECT_EQ(str_find_bytes("abc", 3, nullptr, 1), -1);
}

TEST(StringFind, ForwardAndReverseFromAStart) {
  Text text("abcabc"), bc("bc"), longer("abcabcabc");
  // "bc" stands at 1 and 4. The reverse search answers the last occurrence that begins at or
  // before the start: from 3 that is 1, because 4 lies beyond. A negative start means the
  // beginning for the forward search and the end for the reverse one.
  struct Case { int32_t start, forward, reverse; };
  for (Case c : {Case{0, 1, -1}, Case{2, 4, 1}, Case{3, 4, 1}, Case{5, -1, 4}, Case{6, -1, 4}, Case{100, -1, 4},
                 Case{-1, 1, 4}, Case{INT32_MIN, 1, 4}}) {
    SCOPED_TRACE(testing::Message() << "start " << c.start);
    EXPECT_EQ(str_find("abcabc", "bc", c.start), c.forward);
    EXPECT_EQ(str_find_str_str(text, bc, c.start), c.forward);
    EXPECT_EQ(str_find_cstr_str("abcabc", bc, c.start), c.forward);
    EXPECT_EQ(str_find_str_cstr(text, "bc", c.start), c.forward);
    EXPECT_EQ(str_find_reverse("abcabc", "bc", c.start), c.reverse);
    EXPECT_EQ(str_find_reverse_str_str(text, bc, c.start), c.reverse);
    EXPECT_EQ(str_find_reverse_cstr_str("abcabc", bc, c.start), c.reverse);
    EXPECT_EQ(str_find_reverse_str_cstr(text, "bc", c.start), c.reverse);
  }
  // The lengths are unsigned, so 6 - 9 would wrap to a huge last position unless the longer
  // pattern is turned away first.
  EXPECT_EQ(str_find_reverse_str_str(text, longer, -1), -1);
  EXPECT_EQ(str_find_reverse("abcabc", "", -1), -1);
  EXPECT_EQ(str_find(nullptr, "a", 0), -1);
  EXPECT_EQ(str_find_reverse("aaaa", "aa", 1), 1) << "overlapping occurrences count";
  // A backward scan must still try index 0; a loop that stops as soon as its position reaches zero
  // would miss these.
  struct AtFirst { const char* text; const char* pattern; int32_t start; };
  for (AtFirst c : {AtFirst{"/tmp", "/", -1}, AtFirst{"abc", "a", -1}, AtFirst{"abc", "a", 0},
                    AtFirst{"abcabc", "abc", 2}}) {
    EXPECT_EQ(str_find_reverse(c.text, c.pattern, c.start), 0) << c.pattern << " in " << c.text << " from " << c.start;
  }
  Text zeros(bytes({'x', 0, 'b', 'c'}));
  EXPECT_EQ(str_find_str_str(zeros, bc, 0), 2) << "a string's zero bytes are text";
  EXPECT_EQ(str_find_cstr_str(zeros.s.buf, bc, 0), -1) << "a text pointer ends at its zero byte";
}

TEST(StringFindSets, FirstOfAndFirstNotOf) {
  const char* text = "  key=value";
  // These functions return a pointer into the text, not an index: after two spaces and "key", the
  // equals sign is at text + 5.
  EXPECT_EQ(str_find_first_of(text, "=:"), text + 5);
  EXPECT_EQ(str_find_first_not_of(text, " "), text + 2);
  EXPECT_EQ(str_find_first_of(text, ""), nullptr);
  EXPECT_EQ(str_find_first_not_of(text, ""), text);
  // With an empty set every character counts as outside it, but the terminator is not a character,
  // so an empty text still gives null.
  EXPECT_EQ(str_find_first_not_of("", ""), nullptr);
  EXPECT_EQ(str_find_first_not_of("   ", " "), nullptr);
  EXPECT_EQ(str_find_first_of(nullptr, "a"), nullptr);
  EXPECT_EQ(str_find_first_of("abc", nullptr), nullptr);
}

TEST(StringReplace, EveryOccurrenceOnce) {
  struct Case { std::string text, pattern, replacement, out; };
  // The scan goes on behind each match in the source and does not look at what was inserted.
  // "aaaa" holds two separate "aa", so replacing them by "aaa" gives 6 bytes, and the "ab" that
  // appears inside "baba" stays.
  const Case cases[] = {
      {"a.b.c", ".", "/", "a/b/c"},         {"hello", "l", "LL", "heLLLLo"},  {"aaaa", "aa", "b", "bb"},
      {"aaaa", "aa", "aaa", "aaaaaa"},      {"abcabc", "abc", "", ""},       {"text", "", "x", "text"},
      {"abab", "ab", "ba", "baba"},         {"", "a", "b", ""},               {"xyz", "xyz", "", ""},
      {bytes({'a', 0, 'b'}), bytes({0}), "--", "a--b"}, {"aXbXc", "X", "", "abc"},
  };
  for (const Case& c : cases) {
    Text text(c.text), pattern(c.pattern), replacement(c.replacement);
    EXPECT_EQ(take(str_replace_all(text, pattern, replacement)), c.out) << c.text << " / " << c.pattern;
    // Both functions must give the same answer for every row.
    EXPECT_EQ(take(str_replace_all_2(text, pattern, replacement)), c.out);
  }
  Text same("abab");
  EXPECT_EQ(take(str_replace_all(same, same, same)), "abab") << "one string as all three arguments";
}

TEST(StringTrim, BySetBytes) {
  Text text("xxhixx"), x("x"), empty(""), xyz("xyz"), zero_set(bytes({0, ' '}));
  EXPECT_EQ(take(str_trim_right_set(text, x)), "xxhi");
  EXPECT_EQ(take(str_trim_left_set(text, x)), "hixx");
  Text only("xzyx");
  // Every byte belongs to the set, so trimming has to stop at the end of the text itself; one step
  // further would leave the exactly sized block.
  EXPECT_EQ(take(str_trim_right_set(only, xyz)), "");
  EXPECT_EQ(take(str_trim_left_set(only, xyz)), "");
  EXPECT_EQ(take(str_trim_left_set(text, empty)), "xxhixx");
  EXPECT_EQ(take(str_trim_right_set(empty, x)), "");
  Text padded(bytes({'a', ' ', 0, 0}));
  EXPECT_EQ(take(str_trim_right_set(padded, zero_set)), "a") << "a set's zero bytes are members";
}

TEST(StringCase, CopiesChangeOnlyAsciiLetters) {
  // 0xe9 is a letter in some 8-bit locales and must stay as it is, and the z behind the zero byte
  // must still be converted.
  Text mixed(bytes({'a', 'B', '1', 0xe9, 0, 'z'}));
  EXPECT_EQ(take(str_upper_copy(mixed)), bytes({'A', 'B', '1', 0xe9, 0, 'Z'}));
  EXPECT_EQ(take(str_lower_copy(mixed)), bytes({'a', 'b', '1', 0xe9, 0, 'z'}));
  EXPECT_EQ(std::string(mixed.s.buf, mixed.s.length), bytes({'a', 'B', '1', 0xe9, 0, 'z'})) << "the source stays";
}

TEST(StringCharCodes, CodesAndCharacters) {
  Text empty(""), text(bytes({'A', 0xe9}));
  EXPECT_EQ(str_char_code(empty), 0);
  EXPECT_EQ(str_char_code(text), 65);
  // The byte is read as unsigned: 0xe9 is 233, where a signed char would give -23.
  EXPECT_EQ(str_char_code_at(text, 1), 233);
  // An index outside the text gives 0, which a real zero byte would give as well.
  EXPECT_EQ(str_char_code_at(text, -1), 0);
  EXPECT_EQ(str_char_code_at(text, 2), 0);
  EXPECT_EQ(str_char_code_at(empty, 0), 0);
  EXPECT_EQ(take(str_from_char_code(65)), "A");
  // Only the low eight bits are used: 321 is 256 + 65, which leaves 'A'.
  EXPECT_EQ(take(str_from_char_code(321)), "A");
  EXPECT_EQ(take(str_from_char_code(-1)), bytes({0xff}));
  // Code 0 makes a text of length one, not an empty one.
  EXPECT_EQ(take(str_from_char_code(0)), bytes({0}));
}

TEST(StringHexPair, ValuesOfDigitsAndOthers) {
  struct Case { char high, low; int32_t value; };
  // The value is high * 16 + low, and a character that is no hex digit counts with its own signed
  // char value: 'g' is 103, so "g0" gives 1648, and '\xff' is -1, so the result is -16.
  for (Case c : {Case{'4', '1', 65}, Case{'f', 'F', 255}, Case{'g', '0', 1648}, Case{'0', '0', 0},
                 Case{'\xff', '0', -16}, Case{'A', 'z', 10 * 16 + 'z'}}) {
    EXPECT_EQ(str_hex_pair_value(c.high, c.low), c.value) << c.high << c.low;
  }
}

// Kept outside a test so that the same expectations run under the default locale and under one
// with a decimal comma.
void expect_widths_and_decimals() {
  EXPECT_EQ(take(str_format_number(8, 2, 3.14159)), "    3.14");
  EXPECT_EQ(take(str_format_int(4, 0, 10)), "  10");
  // A negative width puts the padding on the right.
  EXPECT_EQ(take(str_format_number(-6, 1, 2.5)), "2.5   ");
  // Widths are cut toward zero, so 3.9 counts as 3 and -3.9 as -3.
  EXPECT_EQ(take(str_format_int(3.9, 0, 7)), "  7");
  EXPECT_EQ(take(str_format_int(-3.9, 0, 7)), "7  ");
  EXPECT_EQ(take(str_format_int(0, 0, -12345)), "-12345");
  EXPECT_EQ(take(str_format_int(2, 0, 12345)), "12345");
  // The width is only a minimum: these 20 characters stay whole in a field of 12.
  EXPECT_EQ(take(str_format_int64(12, 0, INT64_MIN + 1)), "-9223372036854775807");
  EXPECT_EQ(take(str_format_int64(22, 0, 5)), std::string(21, ' ') + "5");
  // 2.5 lies exactly between 2 and 3 and goes to the even neighbour; 1.5 further down becomes 2 by
  // the same rule.
  EXPECT_EQ(take(str_format_number(0, 0, 2.5)), "2");
  EXPECT_EQ(take(str_format_number(0, -3, 1.75)), "2") << "negative decimals count as none";
  // NaN as width or decimals counts as zero.
  EXPECT_EQ(take(str_format_number(std::nan(""), std::nan(""), 1.5)), "2");
}

TEST(StringFormat, WidthsAndDecimals) { expect_widths_and_decimals(); }

TEST(StringFormat, DecimalsIgnoreADecimalCommaLocale) {
  DecimalCommaLocale comma;
  // Without the locale the checks would only repeat the previous test, so the test is reported as
  // skipped, not passed.
  if (!comma.active()) GTEST_SKIP() << DecimalCommaLocale::missing;
  expect_widths_and_decimals();
}

TEST(StringFormat, ResultsAreCutAt143Bytes) {
  // The padding comes first and uses up all 143 bytes, so the digit at the far right is lost. With
  // the text on the left, the digit survives.
  EXPECT_EQ(take(str_format_int(1e12, 0, 5)), std::string(143, ' '));
  std::string left = take(str_format_int(-1e12, 0, 5));
  EXPECT_EQ(left, "5" + std::string(142, ' '));
  // 1e300 has 301 digits before the decimal point, so the cut falls inside the number.
  std::string big = take(str_format_number(0, 1e9, 1e300));
  EXPECT_EQ(big.size(), 143u);
  EXPECT_EQ(big.substr(0, 4), "1000");
}

TEST(StringFormat, NumberTextLengths) {
  EXPECT_EQ(str_number_text_length(5), 1);
  EXPECT_EQ(str_number_text_length(-0.25), 5);
  // The text is 0.6666666667, two characters plus ten digits.
  EXPECT_EQ(str_number_text_length(2.0 / 3.0), 12);
  EXPECT_EQ(str_int_text_length(INT32_MIN), 11);
  EXPECT_EQ(str_int_text_length(0), 1);
}

TEST(StringHex, BytesToDigits) {
  const unsigned char data[] = {0x00, 0xab};
  EXPECT_EQ(take(str_hex_of_bytes(data, 2, true)), "00AB");
  EXPECT_EQ(take(str_hex_of_bytes(data, 2, false)), "00ab");
  EXPECT_EQ(take(str_hex_of_bytes(data, 0, true)), "");
  // A negative count is treated as no bytes.
  EXPECT_EQ(take(str_hex_of_bytes(data, -4, true)), "");
}

TEST(StringUrl, EncodeEscapesAllButLettersAndDigits) {
  // Bytes from 0x80 up are turned into two UTF-8 bytes before escaping: 0xe9 gives 0xc0 | 3 and
  // 0x80 | 0x29, hence %c3%a9. One input byte can therefore need six output bytes. The values in
  // low sit on both sides of the change from lead byte c2 to c3.
  Text text(bytes({' ', '/', 0xe9})), plain("Az09"), hyphen("-"), low(bytes({0x80, 0xbf, 0xc0, 0xff, 0}));
  EXPECT_EQ(take(str_url_encode(text)), "%20%2f%c3%a9");
  EXPECT_EQ(take(str_url_encode(plain)), "Az09");
  EXPECT_EQ(take(str_url_encode(hyphen)), "%2d");
  EXPECT_EQ(take(str_url_encode(low)), "%c2%80%c2%bf%c3%80%c3%bf%00");
}

TEST(StringUrl, DecodeHandlesBadAndCutEscapes) {
  struct Case { std::string in, out; };
  // A bad escape loses its percent sign and the character after it, and reading goes on with the
  // next one: "%4g" leaves "g", and "%%41" leaves "41". Decoded bytes are then read as UTF-8, so
  // %c3%a9 becomes the single byte 0xe9.
  const Case cases[] = {
      {"a%20b+c", "a b c"}, {"100%", "100"},   {"%zz", "z"}, {"%4g", "g"},    {"%4", ""},
      {"%%41", "41"},       {"%41", "A"},      {"%c3%a9", bytes({0xe9})}, {"%00x", bytes({0, 'x'})},
      {"%", ""},            {"ab%e", "ab"},
  };
  for (const Case& c : cases) {
    Text in(c.in);
    EXPECT_EQ(take(str_url_decode(in)), c.out) << c.in;
  }
}

TEST(StringUtf8, SequencesBecomeSingleBytes) {
  struct Case { std::string in, out; };
  // Only the low byte of a code point is kept: U+20AC becomes 0xac. Following bytes are not
  // checked, so 0xc3 with 'A' gives 0xc0 | 1 = 0xc1. A lead byte without enough bytes behind it is
  // dropped alone, which is why "ab" survives after 0xf0.
  const Case cases[] = {
      {bytes({0xe2, 0x82, 0xac}), bytes({0xac})},
      {bytes({0xf0, 0x9f, 0x98, 0x80}), bytes({0xb0})},
      {bytes({0x80}), ""},
      {bytes({'a', 0xc3}), "a"},
      {bytes({0xc3, 'A', 'b'}), bytes({0xc1, 'b'})},
      {bytes({0xe2, 0x82}), ""},
      {bytes({0xf0, 'a', 'b'}), "ab"},
      {bytes({0xf8, 'x', 0, 'y'}), bytes({'x', 0, 'y'})},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    Text s(c.in);
    // Works in place. Each sequence shrinks to one byte or none, so the exactly sized block is
    // large enough.
    str_utf8_to_8bit(s.s);
    EXPECT_EQ(std::string(s.s.buf, s.s.length), c.out);
    EXPECT_EQ(s.s.buf[s.s.length], 0) << "the text stays zero-terminated";
  }
}

struct Items {
  // Zeroed, so that an array no test has dimensioned has no items and can still be split into.
  RtArray a{};
  ~Items() { arr_release_string(a); }
  // Copies the items by length, so the result does not depend on the array's strings afterwards.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (int32_t i = 0; i < a.dim0; ++i) out.push_back(std::string(arr_at1<RtString>(a, i).buf, arr_at1<RtString>(a, i).length));
    return out;
  }
};

TEST(StringSplit, ItemsAndEmptyItems) {
  using V = std::vector<std::string>;
  struct Case { std::string text, delimiters; bool drop; V items; };
  // A delimiter at the end of the text opens no further item, so ",," gives two empty items and
  // not three. Text and delimiters both end at their first zero byte: the c behind it is not seen,
  // and the tab listed after it does not separate.
  const Case cases[] = {
      {"a,b,,c", ",", false, {"a", "b", "", "c"}},
      {"a,b,,c", ",", true, {"a", "b", "c"}},
      {",a", ",", false, {"", "a"}},
      {",a", ",", true, {"a"}},
      {"a,", ",", false, {"a"}},
      {"", ",", false, {}},
      {"a b", "", false, {"a b"}},
      {",,,", ",", true, {}},
      {",,", ",", false, {"", ""}},
      {"k=v;w", "=;", false, {"k", "v", "w"}},
      {bytes({'a', ',', 'b', 0, ',', 'c'}), ",", false, {"a", "b"}},
      {"a\tb c", bytes({' ', 0, '\t'}), false, {"a\tb", "c"}},
  };
  for (const Case& c : cases) {
    Items items;
    // The array starts with elements of its own, so the rows also show that a split leaves exactly
    // its own item count behind.
    arr_dim_string(items.a, 3, 3, 0, 0);
    Text text(c.text), delimiters(c.delimiters);
    EXPECT_EQ(str_split(text, items.a, delimiters, c.drop), static_cast<int32_t>(c.items.size())) << c.text;
    EXPECT_EQ(items.texts(), c.items) << c.text;
  }
}

TEST(StringSplit, TextAndDelimitersMayBeItemsOfTheResult) {
  Items items;
  // The text and its delimiter live in the array that receives the items. Storing "one" in element
  // 0 would destroy the text still being read, so the split must secure both before it touches the
  // array.
  arr_dim_string(items.a, 2, 0, 0, 0);
  str_from_cstr(arr_at1<RtString>(items.a, 0), "one;two;three");
  str_from_cstr(arr_at1<RtString>(items.a, 1), ";");
  EXPECT_EQ(str_split(arr_at1<RtString>(items.a, 0), items.a, arr_at1<RtString>(items.a, 1), false), 3);
  EXPECT_EQ(items.texts(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(StringSplit, ManyItemsGrowTheArray) {
  std::string text;
  // Each number is followed by a newline, the last one too, and still there are 1000 items, not
  // 1001.
  for (int i = 0; i < 1000; ++i) text += std::to_string(i) + "\n";
  Items items;
  Text t(text), newline("\n");
  ASSERT_EQ(str_split(t, items.a, newline, false), 1000);
  EXPECT_EQ(items.texts()[999], "999");
}

}  // namespace
