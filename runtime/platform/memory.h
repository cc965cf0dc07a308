// Platform: hints about large blocks of memory.
#pragma once

#include <cstddef>

// Asks for large pages under the whole 2 MB pieces of a freshly allocated
// block, so that filling it takes a few page faults instead of one per 4 KB.
// Nothing happens where the system offers no such pages.
void plat_memory_prefer_large_pages(void* block, size_t bytes);
