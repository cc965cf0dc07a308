// The language's "+", "+=" and relations on texts and numbers, and the
// functions on a text object beside them. Cases are tables; every relation
// row is checked with the text as a text object and as a text pointer, and
// with the operands in both orders. The allocation-failure cases rely on
// LeakSanitizer (asan tree) to show that temporaries are released.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "core/string_operators.h"

namespace {

// Goes by the length, so zero bytes inside a text take part in the comparison.
std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

// A string that holds exactly the given bytes, zero bytes included.
struct Owned {
  RtString s;
  // A string without bytes stays on the shared empty buffer with capacity 0 and owns no block.
  Owned() { str_init(s); }
  // Appending byte by byte uses the runtime's own growth, so these strings have the spare room
  // that ordinary ones have. An empty view appends nothing and leaves the string unallocated.
  explicit Owned(std::string_view bytes) {
    str_init(s);
    for (char c : bytes) str_append_char(s, c);
  }
  ~Owned() { str_release(s); }
  // A copy would share the buffer, and both destructors would release it.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// Takes over a result of "+" so that it is released when the test ends.
struct Result : Owned {
  // The base has set s to the shared empty buffer, so overwriting it loses no block. Only the
  // record is copied: the buffer now belongs to this object, and r must not be released elsewhere.
  explicit Result(RtString r) { s = r; }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- "+" and "+=" ----

TEST(StringConcat, EveryPairingJoinsLeftThenRight) {
  Owned abc("abc"), x("x");
  struct Case {
    const char* form;
    std::function<RtString()> make;
    std::string expected;
  };
  // Numbers are written with up to ten significant digits and without trailing zeros. 0.1f is
  // really 0.10000000149..., so it reads 0.1000000015, and 5.0 reads 5. Each row holds a function
  // and not a finished string, so a result is built only when its turn comes and goes straight to
  // its owner.
  const Case cases[] = {
      {"text object + text object", [&] { return abc.s + x.s; }, "abcx"},
      {"text pointer + text object", [&] { return "-" + abc.s; }, "-abc"},
      {"null pointer + text object", [&] { return static_cast<const char*>(nullptr) + abc.s; }, "abc"},
      {"text object + text pointer", [&] { return abc.s + "12"; }, "abc12"},
      {"text object + null pointer", [&] { return abc.s + static_cast<const char*>(nullptr); }, "abc"},
      {"str_concat_cstr_cstr", [] { return str_concat_cstr_cstr("ab", "cd"); }, "abcd"},
      {"str_concat_cstr_cstr, null left", [] { return str_concat_cstr_cstr(nullptr, "cd"); }, "cd"},
      {"str_concat_int_cstr", [] { return str_concat_int_cstr(-7, "x"); }, "-7x"},
      {"int + text object", [&] { return -7 + x.s; }, "-7x"},
      {"str_concat_int64_cstr", [] { return str_concat_int64_cstr(-5000000000, "!"); }, "-5000000000!"},
      {"int64 + text object", [&] { return INT64_MAX + x.s; }, "9223372036854775807x"},
      {"str_concat_float_cstr", [] { return str_concat_float_cstr(0.1f, ""); }, "0.1000000015"},
      {"float + text object", [&] { return 0.5f + x.s; }, "0.5x"},
      {"str_concat_double_cstr", [] { return str_concat_double_cstr(2.0 / 3.0, "="); }, "0.6666666667="},
      {"double + text object", [&] { return 5.0 + abc.s; }, "5abc"},
      {"str_concat_cstr_int", [] { return str_concat_cstr_int("abc", 12); }, "abc12"},
      {"str_concat_cstr_int64", [] { return str_concat_cstr_int64("n", INT64_MIN); }, "n-9223372036854775808"},
      {"str_concat_cstr_float", [] { return str_concat_cstr_float("f", 0.1f); }, "f0.1000000015"},
      {"str_concat_cstr_double", [] { return str_concat_cstr_double("d", 1e20); }, "d1e+20"},
      {"str_concat_cstr_double, null text", [] { return str_concat_cstr_double(nullptr, 1234.5); }, "1234.5"},
      {"text object + int", [&] { return abc.s + 12; }, "abc12"},
      {"text object + int, most negative", [&] { return abc.s + INT32_MIN; }, "abc-2147483648"},
      {"text object + int64", [&] { return abc.s + int64_t{-1}; }, "abc-1"},
      {"text object + float", [&] { return abc.s + 0.1f; }, "abc0.1000000015"},
      {"text object + double", [&] { return abc.s + -0.25; }, "abc-0.25"},
  };
  for (const Case& c : cases) {
    Result r(c.make());
    EXPECT_EQ(text_of(r.s), c.expected) << c.form;
    // text_of goes by the length and would not notice a missing terminator, so it is checked
    // separately.
    EXPECT_EQ(r.s.buf[r.s.length], 0) << c.form << ": result not terminated";
  }
  // The rows capture both operands by reference, so a change made by one of them would still be
  // visible here.
  EXPECT_EQ(text_of(abc.s), "abc") << "an operand of + changed";
  EXPECT_EQ(text_of(x.s), "x") << "an operand of + changed";
}

TEST(StringConcat, AppendEveryKindInPlace) {
  Owned ab("ab");
  struct Case {
    const char* form;
    std::function<void(RtString&)> append;
    std::string expected;
  };
  // The most negative integers are included because negating them to print the digits overflows in
  // their own type.
  const Case cases[] = {
      {"+= text object", [&](RtString& t) { t += ab.s; }, "v=ab"},
      {"+= text pointer", [](RtString& t) { t += "cd"; }, "v=cd"},
      {"+= int", [](RtString& t) { t += -12; }, "v=-12"},
      {"+= int64", [](RtString& t) { t += int64_t{12345678901}; }, "v=12345678901"},
      {"+= float", [](RtString& t) { t += 0.1f; }, "v=0.1000000015"},
      {"+= double", [](RtString& t) { t += 5.0; }, "v=5"},
      {"str_append_int", [](RtString& t) { str_append_int(t, INT32_MIN); }, "v=-2147483648"},
      {"str_append_int64", [](RtString& t) { str_append_int64(t, INT64_MIN); }, "v=-9223372036854775808"},
      {"str_append_float", [](RtString& t) { str_append_float(t, -0.5f); }, "v=-0.5"},
      {"str_append_double", [](RtString& t) { str_append_double(t, 123456789.0); }, "v=123456789"},
  };
  for (const Case& c : cases) {
    Owned t("v=");
    c.append(t.s);
    EXPECT_EQ(text_of(t.s), c.expected) << c.form;
  }
  Owned unallocated;
  // The literal 0 is an exact match for the int overload, so it is not taken as a null text
  // pointer. The string has no block yet and must get one, as writing the digit into the shared
  // empty buffer would change every other empty string.
  unallocated.s += 0;
  EXPECT_EQ(text_of(unallocated.s), "0");
}

TEST(StringConcat, AppendsChainOnTheSameObject) {
  Owned t;
  // += returns the target itself, not a copy, so the second append works on the same record even
  // if the first moved the buffer.
  RtString& r = (t.s += "x") += 5;
  EXPECT_EQ(&r, &t.s);
  EXPECT_EQ(text_of(t.s), "x5");
}

TEST(StringConcat, EmptyTextsCostNothing) {
  Owned empty;
  // Joining nothing with nothing must give the shared buffer and capacity 0, which means no block
  // to allocate or release.
  Result both_objects(empty.s + empty.s);
  Result both_pointers(str_concat_cstr_cstr(nullptr, ""));
  Result pointer_and_object("" + empty.s);
  for (const Result* r : {&both_objects, &both_pointers, &pointer_and_object}) {
    EXPECT_EQ(r->s.buf, g_shared_empty_buffer);
    EXPECT_EQ(r->s.capacity, 0u);
    EXPECT_EQ(r->s.length, 0u);
  }

  Owned unallocated, allocated("keep");
  for (RtString* target : {&unallocated.s, &allocated.s}) {
    // A plain copy of the record, kept only to compare its fields; it does not own the buffer and
    // must not be released.
    const RtString before = *target;
    *target += empty.s;
    *target += "";
    *target += static_cast<const char*>(nullptr);
    EXPECT_EQ(target->buf, before.buf) << "an empty append replaced the buffer";
    EXPECT_EQ(target->capacity, before.capacity);
    EXPECT_EQ(target->length, before.length);
  }
}

TEST(StringConcat, NumberOnTheLeftFillsTheRoomOfItsConversion) {
  struct Case {
    const char* form;
    std::function<RtString()> make;
    uint32_t length;
    uint32_t capacity;
  };
  const std::string t26(26, 't'), t31(31, 't'), t70(70, 't'), t79(79, 't');
  // The capacity includes the terminator and grows in steps of 16. One digit, 31 bytes and the
  // zero need 33, one more than 32, so the capacity becomes 48; in the same way 1 + 79 + 1 = 81
  // goes to 96. A lone float keeps 80 bytes for its one character, the room its conversion was
  // given.
  const Case cases[] = {
      {"int + 26 bytes", [&] { return str_concat_int_cstr(5, t26.c_str()); }, 27, 32},
      {"int + 31 bytes", [&] { return str_concat_int_cstr(5, t31.c_str()); }, 32, 48},
      {"double + 70 bytes", [&] { return str_concat_double_cstr(5.0, t70.c_str()); }, 71, 80},
      {"int64 + 79 bytes", [&] { return str_concat_int64_cstr(5, t79.c_str()); }, 80, 96},
      {"float alone", [] { return str_concat_float_cstr(1.0f, nullptr); }, 1, 80},
  };
  for (const Case& c : cases) {
    Result r(c.make());
    EXPECT_EQ(r.s.length, c.length) << c.form;
    EXPECT_EQ(r.s.capacity, c.capacity) << c.form;
  }
}

TEST(StringConcat, ATextObjectJoinedWithItself) {
  Owned s("ab");
  Result doubled(s.s + s.s);
  // Both operands are the same record, so the result must be built in a separate buffer.
  EXPECT_EQ(text_of(doubled.s), "abab");
  EXPECT_EQ(text_of(s.s), "ab") << "s + s changed s";

  // The second text outgrows its buffer: the copy must come from the new block.
  for (std::string start : {"ab", "abcdefghijklmno"}) {
    Owned t(start);
    // Source and target share one record, so the number of bytes to copy has to be fixed before
    // the length is updated. With 15 bytes, the doubled text needs 31 with its terminator.
    t.s += t.s;
    EXPECT_EQ(text_of(t.s), start + start);
  }
}

TEST(StringConcat, ZeroBytesCountInObjectsButEndPointers) {
  using namespace std::literals;
  // The sv suffix takes the length from the literal. Without it the view would be built from a
  // pointer and stop at the zero byte, leaving just "a".
  Owned azb("a\0b"sv), c("c");
  struct Case {
    const char* form;
    std::function<RtString()> make;
    std::string expected;
  };
  // What counts is how an operand is passed, not what it holds: azb gives three bytes as an object
  // but only "a" through its buffer pointer. The s suffix keeps the zero bytes in the expected
  // texts.
  const Case cases[] = {
      {"object + pointer", [&] { return azb.s + "c"; }, "a\0bc"s},
      {"pointer + object", [&] { return "c" + azb.s; }, "ca\0b"s},
      {"object + object", [&] { return azb.s + azb.s; }, "a\0ba\0b"s},
      {"int + object", [&] { return 1 + azb.s; }, "1a\0b"s},
      {"object + double", [&] { return azb.s + 2.0; }, "a\0b2"s},
      {"pointer + pointer", [] { return str_concat_cstr_cstr("a\0b", "c\0d"); }, "ac"},
      {"object + its buffer as a pointer", [&] { return c.s + azb.s.buf; }, "ca"},
  };
  for (const Case& k : cases) {
    Result r(k.make());
    EXPECT_EQ(text_of(r.s), k.expected) << k.form;
  }
}

// A record that claims nearly 4 GiB of text: appending anything to it, or it
// to anything, runs out of room before a byte is touched.
RtString huge_text(char* bytes) { return RtString{bytes, 16, UINT32_MAX - 8}; }

TEST(StringConcat, AllocationFailureReleasesTemporariesAndKeepsTheTarget) {
  // The record points at this local array, so it is not wrapped in Owned, whose destructor would
  // try to release it.
  char bytes[16] = "abc";
  // The claimed length is 4294967287. One digit and a terminator bring it to 4294967289, which
  // still fits 32 bits, but the next multiple of 16 is 2^32 and does not. A size check on the sum
  // alone would therefore miss this case.
  RtString huge = huge_text(bytes);
  // Each form builds a result or a number's text first, then fails to append.
  EXPECT_THROW(str_concat_int_str(5, huge), std::bad_alloc);
  EXPECT_THROW(str_concat_double_str(0.5, huge), std::bad_alloc);
  EXPECT_THROW(str_concat_cstr_str("left", huge), std::bad_alloc);
  // Here the number's text is the temporary, and the target is the string that cannot grow.
  EXPECT_THROW(huge += 5, std::bad_alloc);
  EXPECT_THROW(huge += 0.25f, std::bad_alloc);
  // A failed append must leave pointer, capacity and length as they were, so none of them may be
  // written before the new block exists.
  EXPECT_EQ(huge.buf, bytes);
  EXPECT_EQ(huge.capacity, 16u);
  EXPECT_EQ(huge.length, UINT32_MAX - 8);
  EXPECT_STREQ(bytes, "abc");
}

// ---- relations ----

using Six = std::array<int, 6>;  // ==, !=, <, >, <=, >=

// Collects all six answers at once, in the order given for Six. With a string object on either
// side the operators are used. Otherwise both operands are built-in types, for which C++ allows no
// overloads: == on two pointers would compare addresses, so the named functions are called.
template <class L, class R>
Six relations(const L& l, const R& r) {
  if constexpr (std::same_as<L, RtString> || std::same_as<R, RtString>) {
    return {l == r, l != r, l < r, l > r, l <= r, l >= r};
  } else {
    return {str_eq(l, r), str_ne(l, r), str_lt(l, r), str_gt(l, r), str_le(l, r), str_ge(l, r)};
  }
}

// The same relations with the operands written the other way round.
Six mirrored(Six s) { return {s[0], s[1], s[3], s[2], s[5], s[4]}; }

// Equal operands also satisfy <= and >=, hence the two ones at the end.
constexpr Six kEqual{1, 0, 0, 0, 1, 1};
constexpr Six kBefore{0, 1, 1, 0, 1, 0};
constexpr Six kAfter{0, 1, 0, 1, 0, 1};
// The pattern for NaN: only != holds, and mirroring leaves it unchanged.
constexpr Six kUnordered{0, 1, 0, 0, 0, 0};

TEST(StringRelations, TextsInUnsignedByteOrder) {
  struct Case { const char* left; const char* right; Six expected; };
  // Bytes are compared as unsigned: 0xc8 is 200 and comes after 0x7f, which is 127, while a signed
  // char would make it -56 and turn the order round. Digits get no special treatment, so "3" comes
  // after "12".
  const Case cases[] = {
      {"ab", "abc", kBefore},   {"abc", "abd", kBefore}, {"abc", "abc", kEqual},
      {"\xc8", "\x7f", kAfter}, {"\xc8", "z", kAfter},   {"", "", kEqual},
      {"", "a", kBefore},       {"3", "12", kAfter},     {"B", "a", kBefore},
  };
  for (const Case& c : cases) {
    Owned l(c.left), r(c.right);
    const std::string row = std::string("\"") + c.left + "\" vs \"" + c.right + "\"";
    // The same row runs through all four pairings, which must agree because these texts hold no
    // zero bytes.
    EXPECT_EQ(relations(l.s, r.s), c.expected) << row << ", object and object";
    EXPECT_EQ(relations(l.s, c.right), c.expected) << row << ", object and pointer";
    EXPECT_EQ(relations(c.left, r.s), c.expected) << row << ", pointer and object";
    EXPECT_EQ(relations(c.left, c.right), c.expected) << row << ", pointer and pointer";
  }
}

TEST(StringRelations, EqualsWithAnObjectCountsAllBytesTheOthersStopAtZero) {
  using namespace std::literals;
  // "==" compares length and all bytes; "!=" and the order stop at the first
  // zero byte, so here "==" and "!=" can both be 0.
  struct Case { std::string_view left, right; Six expected; };
  // In the first row the third bytes differ, so == gives 0, but the ordered comparison ends at the
  // zero byte and finds no difference, so != gives 0 as well while <= and >= give 1. Neither ==
  // nor != may be replaced by the negation of the other.
  const Case objects[] = {
      {"a\0b"sv, "a\0c"sv, {0, 0, 0, 0, 1, 1}},
      {"a\0b"sv, "a"sv, {0, 0, 0, 0, 1, 1}},
      {"a\0b"sv, "a\0b"sv, kEqual},
      {"a\0b"sv, "b"sv, kBefore},
  };
  for (const Case& c : objects) {
    Owned l(c.left), r(c.right);
    EXPECT_EQ(relations(l.s, r.s), c.expected) << "row " << (&c - objects);
  }
  // A text pointer ends at its zero byte; the object's length still counts.
  Owned azb("a\0b"sv), a("a");
  // The object has length 3 and the pointer text length 1, so == fails although both read "a" up
  // to the zero byte.
  EXPECT_EQ(relations(azb.s, "a"), (Six{0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(relations("a", azb.s), (Six{0, 0, 0, 0, 1, 1}));
  // The other way round, the pointer text ends after "a" and matches the object in length and
  // bytes.
  EXPECT_EQ(relations(a.s, "a\0b"), kEqual);
  EXPECT_EQ(str_ne_str_cstr(azb.s, "a"), 0);
  EXPECT_EQ(str_ne_str_cstr(azb.s, "b"), 1);
}

TEST(StringRelations, NullTextPointerIsEmptyText) {
  Owned empty, abc("abc");
  const char* null = nullptr;
  EXPECT_EQ(relations(empty.s, null), kEqual);
  EXPECT_EQ(relations(null, empty.s), kEqual);
  EXPECT_EQ(relations(abc.s, null), kAfter);
  EXPECT_EQ(relations(null, ""), kEqual);
  EXPECT_EQ(relations(null, "a"), kBefore);
  // The template deduces int for this 0, so it is compared as a number and not as a null pointer.
  // A null text reads as the number 0, which makes the two equal.
  EXPECT_EQ(relations(0, null), kEqual);
  EXPECT_EQ(relations(null, 0.5), kBefore);
}

using Number = std::variant<int32_t, int64_t, float, double>;

// Puts the kind in front of the value because the same value occurs in several kinds, and prints
// 17 digits so that 0.1f and 0.1 look different in a failure message.
std::string describe(const Number& n) {
  return std::visit(
      [](auto v) {
        using T = decltype(v);
        std::ostringstream out;
        out << (std::same_as<T, int32_t>   ? "int "
                : std::same_as<T, int64_t> ? "int64 "
                : std::same_as<T, float>   ? "float "
                                           : "double ")
            << std::setprecision(17) << v;
        return out.str();
      },
      n);
}

TEST(StringRelations, NumberAndTextCompareAsNumbersOfTheNumbersKind) {
  // expected: the number on the left, the text on the right.
  struct Case { Number number; const char* text; Six expected; };
  // The number's type decides how the text is read. An int stops at the first character that is no
  // digit, so "12.7" reads as 12 and "1e3" as 1, while a double reads "1.5e3" in full. Text
  // without a leading number reads as 0, which makes 0 equal to "abc" and puts -1.0 before "nan".
  // 18446744073709551617 is 2^64 + 1 and becomes 1.
  const Case cases[] = {
      {int32_t{10}, "10", kEqual},
      {int32_t{10}, " 10", kEqual},
      {int32_t{10}, "+10", kEqual},
      {int32_t{10}, "10abc", kEqual},
      {int32_t{0}, "abc", kEqual},
      {int32_t{3}, "12", kBefore},  // as texts "3" orders after "12"
      {int32_t{12}, "12.7", kEqual},
      {int32_t{-5}, "-4", kBefore},
      {int32_t{1}, "1e3", kEqual},
      {int64_t{5000000000}, "5000000000", kEqual},
      {int64_t{5000000000}, "4999999999", kAfter},
      {int64_t{1}, "18446744073709551617", kEqual},  // read modulo 2^64
      {INT64_MIN, "-9223372036854775808", kEqual},
      {int64_t{5}, "5e9", kEqual},
      {0.5f, "0.5", kEqual},
      {0.1f, "0.1", kAfter},  // the float's exact value is above the double 0.1
      {1.5f, "1.5e0", kEqual},
      {0.1, "0.1", kEqual},
      {12.7, "12.7abc", kEqual},
      {1500.0, "1.5e3", kEqual},
      {1e300, "1e300", kEqual},
      {-0.0, "0", kEqual},
      {0.0, "0x10", kEqual},  // decimal only: no hex, no inf, no nan
      {0.0, "inf", kEqual},
      {-1.0, "nan", kBefore},
      {kNaN, "1", kUnordered},
      {kNaN, "nan", kUnordered},
      {std::numeric_limits<float>::quiet_NaN(), "0", kUnordered},
  };
  for (const Case& c : cases) {
    // Built from the same pointer text, so the object and pointer forms below see the same
    // characters.
    Owned text(c.text);
    const std::string row = describe(c.number) + " vs \"" + c.text + "\"";
    // Visiting hands over the number in its own type, so each row reaches the overload for its
    // kind and not one common conversion.
    std::visit(
        [&](auto n) {
          EXPECT_EQ(relations(n, text.s), c.expected) << row << ", number and object";
          EXPECT_EQ(relations(n, c.text), c.expected) << row << ", number and pointer";
          // With the operands exchanged, less and greater swap places, so the expected values are
          // mirrored instead of being listed twice.
          EXPECT_EQ(relations(text.s, n), mirrored(c.expected)) << row << ", object and number";
          EXPECT_EQ(relations(c.text, n), mirrored(c.expected)) << row << ", pointer and number";
        },
        c.number);
  }
}

TEST(StringRelations, NumberComparisonsReadTheTextUpToItsZeroByte) {
  using namespace std::literals;
  // The literal is split because "\07" would be read as one octal escape. In two pieces it holds
  // '5', a zero byte and '7', and the result must be 5, not 57.
  Owned t("5\0" "7"sv);
  EXPECT_EQ(relations(5, t.s), kEqual);
  EXPECT_EQ(relations(t.s, 5.0), kEqual);
}

// ---- functions on a text object ----

TEST(StringFunctions, ReadAsNumbers) {
  using namespace std::literals;
  struct Case { std::string_view text; double d; int32_t i; };
  // The double and the int reading may stop at different places: " -3e2x" gives -300 as a double,
  // but the int stops at the e and gives -3. "0x1A" gives 0 both ways, because reading ends at the
  // x.
  const Case cases[] = {
      {"12.7", 12.7, 12},   {"", 0, 0},           {" -3e2x", -300, -3},
      {"abc", 0, 0},        {"5\0" "7"sv, 5, 5},  {"0x1A", 0, 0},
  };
  for (const Case& c : cases) {
    Owned s(c.text);
    EXPECT_EQ(str_to_double(s.s), c.d) << '"' << c.text << '"';
    EXPECT_EQ(str_to_int(s.s), c.i) << '"' << c.text << '"';
  }
}

// Reduces a comparison result to -1, 0 or 1, because only the sign of the text comparison is
// checked here, not its size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StringFunctions, ThreeWayComparisons) {
  struct TextCase { const char* s; const char* text; int sign; };
  for (TextCase c : {TextCase{"ab", "abc", -1}, TextCase{"abc", "abc", 0}, TextCase{"\xc8", "\x7f", 1},
                     TextCase{"", nullptr, 0}, TextCase{"a", nullptr, 1}}) {
    Owned s(c.s);
    EXPECT_EQ(sign(str_compare_cstr(s.s, c.text)), c.sign) << '"' << c.s << '"';
  }
  struct DoubleCase { const char* s; double value; int result; };
  // NaN is neither above nor below 2, so the result is 0; a zero here does not prove that the
  // values are equal. "abc" reads as 0 and is therefore above -0.5.
  for (DoubleCase c : {DoubleCase{"2", 1.5, 1}, DoubleCase{"1.5", 2, -1}, DoubleCase{"2", 2, 0},
                       DoubleCase{"2", kNaN, 0}, DoubleCase{"abc", -0.5, 1}}) {
    Owned s(c.s);
    EXPECT_EQ(str_compare_double(s.s, c.value), c.result) << '"' << c.s << "\" vs " << c.value;
  }
  struct IntCase { const char* s; int32_t value; int result; };
  // The results are exactly -1, 0 or 1 and not a difference: -3 against 2 gives -1, not -5. The
  // text is cut to an int first, so "12.7" equals 12.
  for (IntCase c : {IntCase{"12.7", 12, 0}, IntCase{"-3", 2, -1}, IntCase{"abc", -1, 1},
                    IntCase{"-2147483648", INT32_MIN, 0}}) {
    Owned s(c.s);
    EXPECT_EQ(str_compare_int(s.s, c.value), c.result) << '"' << c.s << "\" vs " << c.value;
  }
}

TEST(StringFunctions, TruncateKeepsTheBuffer) {
  struct Case { int32_t n; std::string expected; };
  // Cutting only ever shortens: a negative n, or one at or beyond the length, leaves the text
  // alone.
  for (const Case& c : {Case{-1, "hello"}, Case{INT32_MIN, "hello"}, Case{5, "hello"}, Case{6, "hello"},
                        Case{INT32_MAX, "hello"}, Case{2, "he"}, Case{0, ""}}) {
    Owned s("hello");
    // Copies the record, not the text, so that pointer and capacity can be compared after the cut.
    const RtString before = s.s;
    str_truncate(s.s, c.n);
    EXPECT_EQ(text_of(s.s), c.expected) << "n = " << c.n;
    // The new end needs its own zero byte, or readers that go by pointer would still see the old
    // tail.
    EXPECT_EQ(s.s.buf[s.s.length], 0) << "n = " << c.n;
    EXPECT_EQ(s.s.buf, before.buf) << "n = " << c.n;
    EXPECT_EQ(s.s.capacity, before.capacity) << "n = " << c.n;
  }
  Owned s("hello");
  char* buffer = s.s.buf;
  str_truncate(s.s, 2);
  s.s += "y";
  EXPECT_EQ(text_of(s.s), "hey");
  EXPECT_EQ(s.s.buf, buffer) << "the append after a cut did not reuse the room";

  Owned empty;
  // The string stands on the buffer that all empty strings share, so the cut must not take a block
  // or leave anything but zero in it.
  str_truncate(empty.s, 0);
  EXPECT_EQ(empty.s.buf, g_shared_empty_buffer);
  EXPECT_EQ(g_shared_empty_buffer[0], 0);
}

TEST(StringFunctions, ToWideWidensEachByteIntoOneBuffer) {
  using namespace std::literals;
  struct Case { std::string_view text; std::wstring expected; };
  // Bytes widen as unsigned values: 0xc8 becomes U+00C8, where a signed char would be extended to
  // a huge code. The wide text ends at the first zero byte, so only "a" remains of the last row.
  const Case cases[] = {
      {"abc", L"abc"},
      {"", L""},
      {"\xc8\xff\x01", L"\u00c8\u00ff\u0001"},
      {"a\0b"sv, L"a"},
  };
  for (const Case& c : cases) {
    Owned s(c.text);
    // Copies the wide text at once, because the next row overwrites the buffer it points into.
    EXPECT_EQ(std::wstring(str_to_wide(s.s)), c.expected) << "row " << (&c - cases);
  }
  Owned longer(std::string(600, 'w'));
  const wchar_t* wide = str_to_wide(longer.s);
  EXPECT_EQ(std::wstring(wide), std::wstring(511, L'w')) << "a long text is cut at 511 characters";
  Owned next("n");
  // The returned pointer is valid as a text only until the next call: wide now reads "n", although
  // it was obtained for the long string. Callers that need two wide texts have to copy the first.
  EXPECT_EQ(str_to_wide(next.s), wide) << "every call uses the same buffer";
  EXPECT_EQ(std::wstring(wide), L"n");
}

// Narrowing undoes str_to_wide's widening byte for byte; a character that no
// byte holds becomes '?'.
TEST(StringFunctions, WideTextNarrowsEachCharacterToItsByte) {
  std::string every_byte;
  // Starts at 1 because a zero byte would end the wide text early.
  for (int b = 1; b <= 0xFF; ++b) every_byte += static_cast<char>(b);
  Owned bytes(every_byte);
  Owned narrowed;  // on the shared empty buffer: nothing to release first
  str_from_wide(narrowed.s, str_to_wide(bytes.s));
  EXPECT_EQ(text_of(narrowed.s), every_byte) << "bytes 0x01 to 0xFF through str_to_wide and str_from_wide";

  Owned target("some older, longer text");
  // U+00E9 still fits a byte, while U+0100 is the first code that does not. The last character
  // yields a single '?', so it has to be one wchar_t, as on platforms where wchar_t has 32 bits.
  str_assign_wide(target.s, L"a\u00e9\u0100b\U0001F600");
  EXPECT_EQ(text_of(target.s), "a\xe9?b?");
  // Here the target already owns a text, shorter than the 255 bytes that replace it, so the
  // assignment has to grow the string as well as overwrite it.
  str_assign_wide(target.s, str_to_wide(bytes.s));
  EXPECT_EQ(text_of(target.s), every_byte) << "str_assign_wide onto a string that holds a text";
}

}  // namespace
