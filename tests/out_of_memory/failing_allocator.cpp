// The replaced allocator of failing_allocator.h: malloc, calloc, realloc and
// free forward to glibc's own (so that memory from any of glibc's functions may
// be freed here), and every operator new and delete goes through them. The
// bytes are counted by the blocks' usable sizes.
#include "failing_allocator.h"

#ifndef TORVANE_SANITIZED

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// glibc's second names for its allocator. The replacements below have to call these, since a call
// to malloc from inside malloc would come straight back here.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Plain globals: the allocator runs before any constructor and in every thread,
// and the tests arm it on one thread at a time.
uint64_t g_calls_left = 0;
bool g_failed = false;
// Tests compare two readings of this, not its absolute value.
int64_t g_live_bytes = 0;

// Adds the usable size, which may be larger than the size asked for; release subtracts the same
// measure, so a block's two entries cancel. A null from a failed call passes through uncounted.
void* counted(void* block) {
  if (block) g_live_bytes += static_cast<int64_t>(malloc_usable_size(block));
  return block;
}

void release(void* block) {
  // The size has to be read while the block is still allocated. For null it is 0, so freeing null
  // changes nothing.
  g_live_bytes -= static_cast<int64_t>(malloc_usable_size(block));
  __libc_free(block);
}

// Counts down to a single failure. Armed with 3, two calls take the count to 1 and succeed, the
// third takes it to 0 and fails, and from then on 0 means disarmed, so later calls succeed.
bool this_call_fails() {
  if (g_calls_left == 0) return false;
  if (--g_calls_left > 0) return false;
  g_failed = true;
  return true;
}

// Goes to glibc directly, not through malloc above, so one operator new counts as one call and its
// bytes are added once. Alignment 0, from the plain forms, takes the malloc branch. Size 0 becomes
// 1 because operator new must not answer null for an empty request.
void* allocate(size_t size, size_t alignment) {
  if (this_call_fails()) return nullptr;
  if (alignment <= alignof(std::max_align_t)) return counted(__libc_malloc(size ? size : 1));
  return counted(__libc_memalign(alignment, size ? size : 1));
}

void* allocate_or_throw(size_t size, size_t alignment) {
  void* block = allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

// Arming and disarming both clear the flag, so allocation_failed has to be read before
// fail_allocation(0).
void fail_allocation(uint64_t n) {
  g_failed = false;
  g_calls_left = n;
}

bool allocation_failed() { return g_failed; }

int64_t bytes_allocated() { return g_live_bytes; }

extern "C" {
void* malloc(size_t size) { return this_call_fails() ? nullptr : counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return this_call_fails() ? nullptr : counted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) {
  // As C requires of a failed realloc, the old block stays valid, and it stays counted.
  if (this_call_fails()) return nullptr;
  // Taken before the call, after which the old block may be gone.
  const size_t before = block ? malloc_usable_size(block) : 0;
  void* moved = __libc_realloc(block, size);
  // A realloc to 0 frees the block and answers null.
  if (moved || size == 0) g_live_bytes -= static_cast<int64_t>(before);
  // A block grown from 24 to 40 usable bytes has lost 24 above and gains 40 here, a net 16.
  return counted(moved);
}
void free(void* block) { release(block); }
}

void* operator new(size_t size) { return allocate_or_throw(size, 0); }
void* operator new[](size_t size) { return allocate_or_throw(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<size_t>(a)); }
void* operator new[](size_t size, std::align_val_t a) { return allocate_or_throw(size, static_cast<size_t>(a)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<size_t>(a));
}
// Every form ends in the same release: glibc's free also takes blocks from memalign, so size and
// alignment are not needed.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }

#else

// With a sanitizer nothing can be armed or counted; tests check ALLOCATION_FAILURES and skip.
void fail_allocation(uint64_t) {}
bool allocation_failed() { return false; }
int64_t bytes_allocated() { return 0; }

#endif
