// Substrings, trimming by character sets, case-changed copies and character
// codes. Relies only on the string type. Every read is bounded by the string's
// length, so negative or oversized starts and counts give the empty string or
// the available bytes, never a read outside the buffer.
#include <cctype>
#include <cstring>

#include "core/string_library.h"
#include "core/string_library_detail.h"

namespace {

RtString bytes_with_room(const char* bytes, uint32_t n, uint32_t room) {
  RtString s;
  str_init(s);
  if (n == 0) return s;
  str_reserve(s, room, false);
  std::memcpy(s.buf, bytes, n);
  s.buf[n] = 0;
  s.length = n;
  return s;
}

bool in_set(unsigned char c, const RtString& set) { return set.length && std::memchr(set.buf, c, set.length); }

RtString case_copy(const RtString& s, bool upper) {
  RtString copy;
  str_copy(copy, s);
  for (uint32_t i = 0; i < copy.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(copy.buf[i]);
    copy.buf[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return copy;
}

// A trim that removed nothing gives a plain copy, else the kept piece.
RtString kept_piece(const RtString& s, uint32_t first, uint32_t count) {
  if (count == s.length) {
    RtString copy;
    str_copy(copy, s);
    return copy;
  }
  return str_substring(s, static_cast<int32_t>(first), static_cast<int32_t>(count));
}

}  // namespace

RtString strlib::from_bytes(const char* bytes, size_t n) { return bytes_with_room(bytes, static_cast<uint32_t>(n), static_cast<uint32_t>(n)); }

RtString str_substring(const RtString& s, int32_t start, int32_t count) {
  const int64_t length = s.length;
  int64_t c = count < 0 ? length : count;
  if (start + c > length) c = length - start;
  if (c <= 0 || start >= length || start < 0) return bytes_with_room(nullptr, 0, 0);
  return bytes_with_room(s.buf + start, static_cast<uint32_t>(c), static_cast<uint32_t>(c) + 1);
}

RtString str_trim_right_set(const RtString& s, const RtString& set) {
  uint32_t kept = s.length;
  while (kept > 0 && in_set(static_cast<unsigned char>(s.buf[kept - 1]), set)) --kept;
  return kept_piece(s, 0, kept);
}

RtString str_trim_left_set(const RtString& s, const RtString& set) {
  uint32_t first = 0;
  while (first < s.length && in_set(static_cast<unsigned char>(s.buf[first]), set)) ++first;
  return kept_piece(s, first, s.length - first);
}

RtString str_upper_copy(const RtString& s) { return case_copy(s, true); }
RtString str_lower_copy(const RtString& s) { return case_copy(s, false); }

int32_t str_char_code(const RtString& s) { return s.length ? static_cast<unsigned char>(s.buf[0]) : 0; }

int32_t str_char_code_at(const RtString& s, int32_t position) {
  if (position < 0 || static_cast<uint32_t>(position) >= s.length) return 0;
  return static_cast<unsigned char>(s.buf[position]);
}

RtString str_from_char_code(int32_t code) {
  const char byte = static_cast<char>(code & 0xff);
  return strlib::from_bytes(&byte, 1);
}

int32_t str_hex_pair_value(char high, char low) {
  auto value = [](char c) -> int32_t {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return static_cast<signed char>(c);
  };
  return value(high) * 16 + value(low);
}
