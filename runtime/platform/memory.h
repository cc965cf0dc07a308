// Platform: hints about large blocks of memory and the heap, and the edge
// where running out of memory becomes a failed load.
#pragma once

#include <cstddef>
#include <new>

// Asks for large pages under the whole 2 MB pieces of a freshly allocated
// block, so that filling it takes a few page faults instead of one per 4 KB.
// Nothing happens where the system offers no such pages.
void plat_memory_prefer_large_pages(void* block, size_t bytes);

// Keeps freed memory in the process instead of handing it back after every
// free: the heap's top is trimmed only beyond `held` bytes, and only blocks of
// `mapped` bytes and more get mappings of their own. Drivers that allocate and
// free a large block per draw call then reuse warm pages.
void plat_memory_hold_freed(size_t held, size_t mapped);

// Runs `work` and answers `failed` when it runs out of memory (std::bad_alloc),
// so that a file too large for the memory left fails as a damaged one does
// rather than ending the process. Whatever the work allocated must belong to
// owners that free it as the failure unwinds, or to the caller's failure path.
template <typename Result, typename Work>
Result plat_catch_out_of_memory(Result failed, Work&& work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return failed;
  }
}
