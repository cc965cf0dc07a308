// File system commands over the platform file layer. Names are used as given
// (both separators, case resolved by the platform); paths handed back use '/'.
#include "services/file_system.h"

int32_t fs_stricmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = static_cast<unsigned char>(*a);
    int y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y || x == 0) return x - y;
  }
}
