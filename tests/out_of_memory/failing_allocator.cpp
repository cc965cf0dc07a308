// The replaced allocator of failing_allocator.h: malloc, calloc, realloc and
// free forward to glibc's own (so that memory from any of glibc's functions may
// be freed here), and every operator new and delete goes through them.
#include "failing_allocator.h"

#ifndef TORVANE_SANITIZED

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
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

bool this_call_fails() {
  if (g_calls_left == 0) return false;
  if (--g_calls_left > 0) return false;
  g_failed = true;
  return true;
}

void* allocate(size_t size, size_t alignment) {
  if (this_call_fails()) return nullptr;
  if (alignment <= alignof(std::max_align_t)) return __libc_malloc(size ? size : 1);
  return __libc_memalign(alignment, size ? size : 1);
}

void* allocate_or_throw(size_t size, size_t alignment) {
  void* block = allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void fail_allocation(uint64_t n) {
  g_failed = false;
  g_calls_left = n;
}

bool allocation_failed() { return g_failed; }

extern "C" {
void* malloc(size_t size) { return this_call_fails() ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return this_call_fails() ? nullptr : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return this_call_fails() ? nullptr : __libc_realloc(block, size); }
void free(void* block) { __libc_free(block); }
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
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { __libc_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { __libc_free(block); }

#else

void fail_allocation(uint64_t) {}
bool allocation_failed() { return false; }

#endif
