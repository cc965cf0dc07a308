// RtString construction, assignment, reservation, editing and the number/text
// conversions every other module relies on. Text-to-number follows the classic
// runtime rules (decimal only: no hex floats, no "inf" or "nan"), so it is done
// here rather than by glibc's strtod.
#include "core/rt_string.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

char g_shared_empty_buffer[1] = {0};

namespace {

bool is_shared(const char* p) { return p == g_shared_empty_buffer; }

bool is_blank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

uint32_t str_cstr_length(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

void* str_copy_bytes(void* destination, const void* source, uint32_t n) {
  if (n) std::memcpy(destination, source, n);
  return destination;
}

void str_init(RtString& s) {
  s.buf = g_shared_empty_buffer;
  s.capacity = 0;
  s.length = 0;
}

void str_reserve(RtString& s, uint32_t n, bool keep) {
  if (n == 0 || s.capacity >= static_cast<uint64_t>(n) + 1) return;
  uint64_t wanted = ((static_cast<uint64_t>(n) + 1) & ~uint64_t{15}) + 16;
  if (wanted > UINT32_MAX) throw std::bad_alloc();
  uint32_t c = static_cast<uint32_t>(wanted);
  char* block = new char[c];
  if (keep && s.length) {
    std::memcpy(block, s.buf, s.length);
    block[s.length] = 0;
  } else {
    block[0] = 0;
  }
  if (!is_shared(s.buf)) delete[] s.buf;
  s.buf = block;
  s.capacity = c;
}

static void set_bytes(RtString& s, const char* bytes, uint32_t n) {
  str_init(s);
  if (n == 0) return;
  str_reserve(s, n, false);
  std::memcpy(s.buf, bytes, n);
  s.buf[n] = 0;
  s.length = n;
}

void str_copy(RtString& s, const RtString& source) { set_bytes(s, source.buf, source.length); }

void str_from_cstr(RtString& s, const char* text) { set_bytes(s, text, str_cstr_length(text)); }

void str_recount_length(RtString& s) {
  if (is_shared(s.buf) || s.capacity == 0) {
    s.length = 0;
    return;
  }
  const void* zero = std::memchr(s.buf, 0, s.capacity);
  if (zero) {
    s.length = static_cast<uint32_t>(static_cast<const char*>(zero) - s.buf);
  } else {
    s.buf[s.capacity - 1] = 0;
    s.length = s.capacity - 1;
  }
}

void str_from_int(RtString& s, int32_t value) {
  str_init(s);
  str_reserve(s, 15, false);
  *std::to_chars(s.buf, s.buf + s.capacity - 1, value).ptr = 0;
  str_recount_length(s);
}

char* str_int64_to_radix(int64_t value, char* out, int radix) {
  if (radix < 2 || radix > 36) radix = 10;
  char digits[65];
  int count = 0;
  bool negative = radix == 10 && value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
    digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  char* p = out;
  if (negative) *p++ = '-';
  while (count) *p++ = digits[--count];
  *p = 0;
  return out;
}

void str_from_int64(RtString& s, int64_t value) {
  str_init(s);
  str_reserve(s, 63, false);
  str_int64_to_radix(value, s.buf, 10);
  str_recount_length(s);
}

void str_from_double(RtString& s, double value) {
  str_init(s);
  str_reserve(s, 63, false);
  // Formats as "%.10g" does, without the locale and varargs cost.
  *std::to_chars(s.buf, s.buf + s.capacity - 1, value, std::chars_format::general, 10).ptr = 0;
  // A whole number keeps no point: "5." becomes "5", ".0" becomes "0".
  size_t n = std::strlen(s.buf);
  if (n == 2 && s.buf[0] == '.' && s.buf[1] == '0') {
    s.buf[0] = '0';
    s.buf[1] = 0;
  } else if (n > 0 && s.buf[n - 1] == '.') {
    s.buf[n - 1] = 0;
  }
  str_recount_length(s);
}

void str_from_float(RtString& s, float value) { str_from_double(s, static_cast<double>(value)); }

void str_assign_wide(RtString& target, const wchar_t* text) {
  size_t wide_length = text ? std::wcslen(text) : 0;
  if (wide_length + 1 > UINT32_MAX - 32) throw std::bad_alloc();
  uint32_t room = static_cast<uint32_t>(wide_length + 1);
  str_reserve(target, room, false);
  if (!text) {
    if (!is_shared(target.buf)) target.buf[0] = 0;
    target.length = 0;
    return;
  }
  size_t converted = std::wcstombs(target.buf, text, room);
  if (converted == static_cast<size_t>(-1)) converted = 0;
  if (converted >= target.capacity) converted = target.capacity - 1;
  target.buf[converted] = 0;
  target.length = static_cast<uint32_t>(converted);
}

void str_from_wide(RtString& s, const wchar_t* text) {
  str_init(s);
  str_assign_wide(s, text);
}

RtString str_hex_of_int(int32_t value) {
  RtString s;
  str_init(s);
  str_reserve(s, 16, false);
  std::snprintf(s.buf, s.capacity, "%x", static_cast<unsigned>(value));
  str_recount_length(s);
  return s;
}

void str_release(RtString& s) {
  if (s.buf && !is_shared(s.buf)) delete[] s.buf;
  str_init(s);
}

void str_assign(RtString& target, const RtString& source) {
  if (target.buf == source.buf) return;
  if (source.length == 0) {
    if (!is_shared(target.buf)) target.buf[0] = 0;
    target.length = 0;
    return;
  }
  str_reserve(target, source.length, false);
  std::memcpy(target.buf, source.buf, source.length + 1);
  target.length = source.length;
}

void str_assign_cstr(RtString& target, const char* text) {
  RtString fresh;
  str_from_cstr(fresh, text);
  RtString old = target;
  target = fresh;
  str_release(old);
}

void str_assign_cstr_exact(RtString& target, const char* text) {
  uint32_t n = str_cstr_length(text);
  char* block = nullptr;
  if (n > 0) {
    block = new char[static_cast<size_t>(n) + 1];
    std::memcpy(block, text, n);
    block[n] = 0;
  }
  str_release(target);
  if (block) {
    target.buf = block;
    target.capacity = n + 1;
    target.length = n;
  }
}

char* str_buffer_for_write(RtString& s, uint32_t n) {
  str_reserve(s, n, true);
  return s.buf;
}

uint32_t str_c_length(const RtString& s) { return static_cast<uint32_t>(std::strlen(s.buf)); }

int str_equals(const RtString& a, const RtString& b) {
  return a.length == b.length && std::memcmp(a.buf, b.buf, a.length) == 0;
}

int str_equals_cstr(const RtString& s, const char* text) {
  uint32_t n = str_cstr_length(text);
  return s.length == n && (n == 0 || std::memcmp(s.buf, text, n) == 0);
}

void str_strip_trailing_controls(RtString& s) {
  while (s.length > 0 && static_cast<unsigned char>(s.buf[s.length - 1]) <= 31) {
    s.buf[--s.length] = 0;
  }
}

void str_upper_in_place(RtString& s) {
  for (uint32_t i = 0; i < s.length; ++i) s.buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(s.buf[i])));
}

void str_lower_in_place(RtString& s) {
  for (uint32_t i = 0; i < s.length; ++i) s.buf[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s.buf[i])));
}

void str_append(RtString& target, const RtString& source) {
  uint32_t n = source.length;
  if (n == 0) return;
  if (static_cast<uint64_t>(target.length) + n >= UINT32_MAX - 16) throw std::bad_alloc();
  str_reserve(target, target.length + n, true);
  // The source's buffer is read only now: appending a string to itself must
  // copy from wherever the reservation left the text.
  std::memmove(target.buf + target.length, source.buf, n);
  target.length += n;
  target.buf[target.length] = 0;
}

void str_append_cstr(RtString& target, const char* text) {
  uint32_t n = str_cstr_length(text);
  if (n == 0) return;
  if (static_cast<uint64_t>(target.length) + n >= UINT32_MAX - 16) throw std::bad_alloc();
  str_reserve(target, target.length + n, true);
  std::memcpy(target.buf + target.length, text, n);
  target.length += n;
  target.buf[target.length] = 0;
}

void str_append_char(RtString& target, char c) {
  str_reserve(target, target.length + 1, true);
  target.buf[target.length++] = c;
  target.buf[target.length] = 0;
}

RtString str_concat(const RtString& a, const RtString& b) {
  RtString r;
  str_copy(r, a);
  try {
    str_append(r, b);
  } catch (...) {
    str_release(r);
    throw;
  }
  return r;
}

RtString str_concat_cstr_str(const char* text, const RtString& s) {
  RtString r;
  str_from_cstr(r, text);
  try {
    str_append(r, s);
  } catch (...) {
    str_release(r);
    throw;
  }
  return r;
}

double str_text_to_double(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  // Take the longest decimal number at the start, then let strtod convert that
  // copy alone, so nothing beyond plain decimal notation is ever accepted.
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  bool any = p > digits;
  if (*p == '.') {
    ++p;
    const char* fraction = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    any = any || p > fraction;
  }
  if (!any) return 0.0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  size_t n = static_cast<size_t>(p - start);
  char small[128];
  char* copy = n < sizeof small ? small : static_cast<char*>(std::malloc(n + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, start, n);
  copy[n] = 0;
  double value = std::strtod(copy, nullptr);
  if (copy != small) std::free(copy);
  return value;
}

int32_t str_text_to_int(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p++ - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) return static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int64_t str_parse_int64(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  if (negative) value = 0 - value;
  return static_cast<int64_t>(value);
}

int64_t str_parse_int64_str(const RtString& s) { return str_parse_int64(s.buf); }
