// The runtime's replaceable allocation function (see rt_alloc.h). Threads may
// allocate while a test swaps the function, so the pointer is atomic. Large
// blocks (mesh vertex lists run to hundreds of megabytes) ask the platform for
// large pages: filling them page fault by page fault costs more than the work.
#include "core/rt_alloc.h"

#include <atomic>
#include <cstdlib>

#include "platform/memory.h"

namespace {

constexpr size_t LARGE_BLOCK = size_t{4} << 20;

void* system_alloc(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block && bytes >= LARGE_BLOCK) plat_memory_prefer_large_pages(block, bytes);
  return block;
}

std::atomic<RtAllocFunction> g_alloc_function{system_alloc};

}  // namespace

void* rt_alloc(size_t bytes) { return g_alloc_function.load(std::memory_order_relaxed)(bytes); }

void rt_free(void* block) { std::free(block); }

RtAllocFunction rt_alloc_set_function(RtAllocFunction allocate) {
  return g_alloc_function.exchange(allocate ? allocate : system_alloc);
}
