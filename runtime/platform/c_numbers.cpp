// Number conversions in a C locale of their own: strtod_l for reading, and the
// calling thread switched to that locale around vsnprintf for formatting. When
// the locale cannot be made they run in the process's locale.
#include "platform/c_numbers.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

double plat_c_strtod(const char* text) {
  const locale_t c = c_locale();
  return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

int plat_c_snprintf(char* out, size_t size, const char* format, ...) {
  const locale_t c = c_locale();
  // uselocale of 0 only answers the thread's current locale.
  const locale_t previous = uselocale(c);
  va_list arguments;
  va_start(arguments, format);
  const int n = std::vsnprintf(out, size, format, arguments);
  va_end(arguments);
  if (c) uselocale(previous);
  return n;
}
