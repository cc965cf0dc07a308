// Platform number conversions: text to number and printf formatting as the C
// locale does them (a decimal point, never a comma), whatever locale anything
// in the process has set. Safe on any thread.
#pragma once

#include <cstddef>

// As strtod in the C locale, without the end pointer.
double plat_c_strtod(const char* text);
// As snprintf in the C locale.
int plat_c_snprintf(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
