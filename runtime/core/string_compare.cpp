// Functions on a text object beside the relations of core/string_operators.h:
// reading it as a number, three-way comparisons, cutting it short and widening
// it for wide-text interfaces. Numbers are read by RtString's own decimal-only
// rules. str_to_wide keeps one process-wide buffer, so only one thread at a
// time may call it and use its result.
#include <cstring>

#include "core/string_operators.h"

namespace {

constexpr size_t kWideChars = 512;
wchar_t g_wide_buffer[kWideChars];

}  // namespace

double str_to_double(const RtString& s) { return str_text_to_double(s.buf); }

int32_t str_to_int(const RtString& s) { return str_text_to_int(s.buf); }

int str_compare_cstr(const RtString& s, const char* text) { return std::strcmp(s.buf, str_ztext(text)); }

int str_compare_double(const RtString& s, double value) {
  double own = str_to_double(s);
  // Asked in this order so that a NaN on either side falls through to 0.
  if (value > own) return -1;
  if (own > value) return 1;
  return 0;
}

int str_compare_int(const RtString& s, int32_t value) {
  int32_t own = str_to_int(s);
  return own < value ? -1 : own > value ? 1 : 0;
}

void str_truncate(RtString& s, int32_t n) {
  if (n < 0 || static_cast<uint32_t>(n) >= s.length) return;
  s.buf[n] = 0;
  s.length = static_cast<uint32_t>(n);
}

// The runtime's texts are 8-bit: each byte stands for the character of the same
// code, as in the runtime's default locale. The C library's "C" locale here
// refuses bytes above 127, so the widening is done by hand.
const wchar_t* str_to_wide(const RtString& s) {
  size_t n = 0;
  while (n < s.length && n < kWideChars - 1 && s.buf[n] != 0) {
    g_wide_buffer[n] = static_cast<wchar_t>(static_cast<unsigned char>(s.buf[n]));
    ++n;
  }
  g_wide_buffer[n] = 0;
  return g_wide_buffer;
}
