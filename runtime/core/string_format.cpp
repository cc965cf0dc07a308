// Number formatting with width and decimals, and the lengths of number texts.
// Relies on the C library's printf, in the C locale, for the digits. Widths and decimals are
// clamped to a range that cannot change the (at most 143-byte) result, so a
// huge or non-finite argument neither overflows the int conversion nor makes
// printf produce gigabytes of padding.
#include <cinttypes>
#include <cmath>

#include "core/string_library.h"
#include "platform/c_numbers.h"

namespace {

// Results are cut to this many bytes.
constexpr int FORMATTED_MAX = 143;
// Any width or precision beyond this already fills the whole result.
constexpr double ARGUMENT_LIMIT = 4096;

int to_argument(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int>(std::fmax(-ARGUMENT_LIMIT, std::fmin(ARGUMENT_LIMIT, value)));
}

template <class... Values>
RtString formatted(const char* format, Values... values) {
  char text[FORMATTED_MAX + 1];
  plat_c_snprintf(text, sizeof text, format, values...);
  RtString s;
  str_from_cstr(s, text);
  return s;
}

}  // namespace

RtString str_format_number(double width, double decimals, double value) {
  int places = to_argument(decimals);
  return formatted("%*.*f", to_argument(width), places < 0 ? 0 : places, value);
}

RtString str_format_int(double width, double decimals, int32_t value) { return formatted("%*d", to_argument(width), value); }

RtString str_format_int64(double width, double decimals, int64_t value) {
  return formatted("%*" PRId64, to_argument(width), value);
}

int32_t str_number_text_length(double value) {
  RtString s;
  str_from_double(s, value);
  int32_t n = static_cast<int32_t>(s.length);
  str_release(s);
  return n;
}

int32_t str_int_text_length(int32_t value) {
  RtString s;
  str_from_int(s, value);
  int32_t n = static_cast<int32_t>(s.length);
  str_release(s);
  return n;
}
