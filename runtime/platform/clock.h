// Platform time: the high-resolution counter and its frequency, the millisecond
// tick count and sleeping, in the shape the clock and thread layers expect of a
// performance counter, a tick count and Sleep. Every call goes to the current
// backend: the system one (clock.cpp) unless a test installs the fake
// (fake_clock.h) to control time exactly.
#pragma once

#include <cstdint>

// What a time backend must provide.
struct PlatClockBackend {
  // Counts per second of the counter; false when there is no counter.
  bool (*query_frequency)(int64_t* counts_per_second);
  // The counter's current count; false when it cannot be read.
  bool (*query_counter)(int64_t* count);
  // Whole milliseconds since an arbitrary point, wrapping at 2^32.
  uint32_t (*tick_count)();
  // Blocks the calling thread for at least ms milliseconds (0: gives up the time slice).
  void (*sleep_ms)(uint32_t ms);
};

// Installs a backend; null restores the system clock. Not for use while other
// threads read the clock.
void plat_clock_set_backend(const PlatClockBackend* backend);

bool plat_query_performance_frequency(int64_t* counts_per_second);
bool plat_query_performance_counter(int64_t* count);
uint32_t plat_tick_count();
void plat_sleep_ms(uint32_t ms);
