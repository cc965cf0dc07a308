// TORVANE_SANITIZED is defined where the test is built with AddressSanitizer or
// ThreadSanitizer, whose allocators and shadow memory stand in for the
// process's own (g++ tells it by a macro, clang by a feature).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TORVANE_SANITIZED 1
#endif
#endif
