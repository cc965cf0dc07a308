// The test executable's allocator: glibc's own, except that it can be armed to
// fail one call, the Nth after arming (malloc, calloc and realloc answer null,
// operator new throws std::bad_alloc, its nothrow forms answer null). It
// counts the bytes it holds.
#pragma once

#include <cstdint>

#include "sanitized.h"

#ifdef TORVANE_SANITIZED
constexpr bool ALLOCATION_FAILURES = false;
#else
constexpr bool ALLOCATION_FAILURES = true;
#endif

// From now on the nth allocation fails (n >= 1); 0 disarms.
void fail_allocation(uint64_t n);
// Whether the armed failure has happened since the last fail_allocation.
bool allocation_failed();
// The bytes of the blocks it handed out that are not yet freed; unlike the
// heap's own figures, blocks freed into glibc's caches no longer count.
int64_t bytes_allocated();
