// Platform backend for memory hints (Linux).
// Implements: transparent huge pages asked for with madvise, which works
// whether the system gives them always or only on request; the C library's
// trim and mapping thresholds (mallopt). Cannot: force large pages; the kernel
// may still fill the block with small pages.
#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr uintptr_t LARGE_PAGE = uintptr_t{1} << 21;

}  // namespace

void plat_memory_prefer_large_pages(void* block, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const uintptr_t end = (start + bytes) & ~(LARGE_PAGE - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void plat_memory_hold_freed(size_t held, size_t mapped) {
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(held));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(mapped));
}
