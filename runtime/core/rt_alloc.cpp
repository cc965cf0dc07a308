// The runtime's replaceable allocation function (see rt_alloc.h). Threads may
// allocate while a test swaps the function, so the pointer is atomic.
#include "core/rt_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {

void* system_alloc(size_t bytes) { return std::malloc(bytes); }

std::atomic<RtAllocFunction> g_alloc_function{system_alloc};

}  // namespace

void* rt_alloc(size_t bytes) { return g_alloc_function.load(std::memory_order_relaxed)(bytes); }

void rt_free(void* block) { std::free(block); }

RtAllocFunction rt_alloc_set_function(RtAllocFunction allocate) {
  return g_alloc_function.exchange(allocate ? allocate : system_alloc);
}
