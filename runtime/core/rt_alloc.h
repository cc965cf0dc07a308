// Allocations whose failure the runtime answers with a result rather than an
// exception (growable vectors, mutex and thread start records) go through
// rt_alloc, which gives null when memory is refused. The allocation function can
// be replaced, so that those answers can be provoked (tests) or memory limited
// (a host); blocks are always released with rt_free, i.e. free().
#pragma once

#include <cstddef>

// Gives a block of at least `bytes` bytes that free() releases, or null.
using RtAllocFunction = void* (*)(size_t bytes);

void* rt_alloc(size_t bytes);
void rt_free(void* block);
// Replaces the allocation function (null restores malloc); returns the previous one.
RtAllocFunction rt_alloc_set_function(RtAllocFunction allocate);
