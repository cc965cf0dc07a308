// Helpers shared by the string library's files, not part of its interface.
#pragma once

#include <cstddef>

#include "core/rt_string.h"

namespace strlib {

// A new string holding exactly these n bytes (zero bytes included).
RtString from_bytes(const char* bytes, size_t n);

}  // namespace strlib
