// The language's "+" and "+=" on texts and numbers, its six relations between
// two texts or a number and a text, and the small functions on a text object
// that line input uses. Built on RtString (core/rt_string.h).
// A result of "+" is a new string that the caller releases: RtString has no
// destructor, so in a + b + c the middle result belongs to whoever holds it.
// A null text pointer is empty text everywhere here. C++ cannot overload an
// operator whose operands are all built-in types, so a text pointer paired with
// a text pointer or a number has only the named forms (str_concat_*, str_eq ..).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>

#include "core/rt_string.h"

// "+": a new string holding the left operand's text followed by the right's.
// A number becomes text as str_from_int / _int64 / _float / _double make it.
// (Text object with text object and text pointer with text object are
// str_concat and str_concat_cstr_str of core/rt_string.h.)
RtString str_concat_str_cstr(const RtString& s, const char* text);
RtString str_concat_cstr_cstr(const char* a, const char* b);
RtString str_concat_int_cstr(int32_t value, const char* text);
RtString str_concat_int_str(int32_t value, const RtString& s);
RtString str_concat_int64_cstr(int64_t value, const char* text);
RtString str_concat_int64_str(int64_t value, const RtString& s);
RtString str_concat_float_cstr(float value, const char* text);
RtString str_concat_float_str(float value, const RtString& s);
RtString str_concat_double_cstr(double value, const char* text);
RtString str_concat_double_str(double value, const RtString& s);
RtString str_concat_cstr_int(const char* text, int32_t value);
RtString str_concat_cstr_int64(const char* text, int64_t value);
RtString str_concat_cstr_float(const char* text, float value);
RtString str_concat_cstr_double(const char* text, double value);
RtString str_concat_str_int(const RtString& s, int32_t value);
RtString str_concat_str_int64(const RtString& s, int64_t value);
RtString str_concat_str_float(const RtString& s, float value);
RtString str_concat_str_double(const RtString& s, double value);

// "+=" with a number: its text appended in place.
void str_append_int(RtString& target, int32_t value);
void str_append_int64(RtString& target, int64_t value);
void str_append_float(RtString& target, float value);
void str_append_double(RtString& target, double value);

inline RtString operator+(const RtString& a, const RtString& b) { return str_concat(a, b); }
inline RtString operator+(const char* a, const RtString& b) { return str_concat_cstr_str(a, b); }
inline RtString operator+(const RtString& a, const char* b) { return str_concat_str_cstr(a, b); }
inline RtString operator+(int32_t a, const RtString& b) { return str_concat_int_str(a, b); }
inline RtString operator+(int64_t a, const RtString& b) { return str_concat_int64_str(a, b); }
inline RtString operator+(float a, const RtString& b) { return str_concat_float_str(a, b); }
inline RtString operator+(double a, const RtString& b) { return str_concat_double_str(a, b); }
inline RtString operator+(const RtString& a, int32_t b) { return str_concat_str_int(a, b); }
inline RtString operator+(const RtString& a, int64_t b) { return str_concat_str_int64(a, b); }
inline RtString operator+(const RtString& a, float b) { return str_concat_str_float(a, b); }
inline RtString operator+(const RtString& a, double b) { return str_concat_str_double(a, b); }

inline RtString& operator+=(RtString& a, const RtString& b) { str_append(a, b); return a; }
inline RtString& operator+=(RtString& a, const char* b) { str_append_cstr(a, b); return a; }
inline RtString& operator+=(RtString& a, int32_t b) { str_append_int(a, b); return a; }
inline RtString& operator+=(RtString& a, int64_t b) { str_append_int64(a, b); return a; }
inline RtString& operator+=(RtString& a, float b) { str_append_float(a, b); return a; }
inline RtString& operator+=(RtString& a, double b) { str_append_double(a, b); return a; }

// Relations. Each answers 1 or 0. Text with text is compared in unsigned byte
// order up to the first zero byte (a text object's buffer is read as
// zero-terminated text too), except "==" with a text object on either side,
// which compares lengths and then all bytes. A number is never turned into
// text: the text is read as a number of the other operand's kind.

template <class T>
concept StrNumber = std::same_as<T, int32_t> || std::same_as<T, int64_t> || std::same_as<T, float> ||
                    std::same_as<T, double>;

template <class T>
concept StrText = std::same_as<T, RtString> || (std::convertible_to<const T&, const char*> && !StrNumber<T>);

template <class L, class R>
concept StrRelationOperands =
    (StrText<L> && StrText<R>) || (StrNumber<L> && StrText<R>) || (StrText<L> && StrNumber<R>);

// The operators need a text object on one side; the named forms take any pairing.
template <class L, class R>
concept StrOperatorOperands = StrRelationOperands<L, R> && (std::same_as<L, RtString> || std::same_as<R, RtString>);

inline const char* str_ztext(const RtString& s) { return s.buf; }
inline const char* str_ztext(const char* text) { return text ? text : ""; }

// A text read as a number of the kind it is compared with. A float stays
// exact: it is compared, widened, with the double the text gives.
inline int32_t str_text_as(const char* text, int32_t) { return str_text_to_int(text); }
inline int64_t str_text_as(const char* text, int64_t) { return str_parse_int64(text); }
inline double str_text_as(const char* text, float) { return str_text_to_double(text); }
inline double str_text_as(const char* text, double) { return str_text_to_double(text); }

template <class L, class R, class Holds>
int str_relate(const L& l, const R& r, Holds holds) {
  if constexpr (StrNumber<L>) {
    return holds(l, str_text_as(str_ztext(r), l));
  } else if constexpr (StrNumber<R>) {
    return holds(str_text_as(str_ztext(l), r), r);
  } else {
    return holds(std::strcmp(str_ztext(l), str_ztext(r)), 0);
  }
}

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_eq(const L& l, const R& r) {
  if constexpr (std::same_as<L, RtString> && std::same_as<R, RtString>) {
    return str_equals(l, r);
  } else if constexpr (std::same_as<L, RtString> && StrText<R>) {
    return str_equals_cstr(l, r);
  } else if constexpr (std::same_as<R, RtString> && StrText<L>) {
    return str_equals_cstr(r, l);
  } else {
    return str_relate(l, r, std::equal_to<>{});
  }
}

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_ne(const L& l, const R& r) { return str_relate(l, r, std::not_equal_to<>{}); }

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_lt(const L& l, const R& r) { return str_relate(l, r, std::less<>{}); }

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_gt(const L& l, const R& r) { return str_relate(l, r, std::greater<>{}); }

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_le(const L& l, const R& r) { return str_relate(l, r, std::less_equal<>{}); }

template <class L, class R>
  requires StrRelationOperands<L, R>
int str_ge(const L& l, const R& r) { return str_relate(l, r, std::greater_equal<>{}); }

inline int str_ne_str_cstr(const RtString& s, const char* text) { return str_ne(s, text); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator==(const L& l, const R& r) { return str_eq(l, r); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator!=(const L& l, const R& r) { return str_ne(l, r); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator<(const L& l, const R& r) { return str_lt(l, r); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator>(const L& l, const R& r) { return str_gt(l, r); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator<=(const L& l, const R& r) { return str_le(l, r); }

template <class L, class R>
  requires StrOperatorOperands<L, R>
int operator>=(const L& l, const R& r) { return str_ge(l, r); }

// Functions on a text object.
double str_to_double(const RtString& s);                    // the text read as a double
int32_t str_to_int(const RtString& s);                      // the text read as an int
int str_compare_cstr(const RtString& s, const char* text);  // byte order: negative, 0 or positive
int str_compare_double(const RtString& s, double value);    // -1, 0 or 1; 0 when either is a NaN
int str_compare_int(const RtString& s, int32_t value);      // -1, 0 or 1
// Cuts the text to its first n bytes when 0 <= n < length; keeps the buffer.
void str_truncate(RtString& s, int32_t n);
// The text up to its first zero byte, each byte widened to its own code, in one
// process-wide buffer that the next call overwrites; cut at 511 characters.
const wchar_t* str_to_wide(const RtString& s);
