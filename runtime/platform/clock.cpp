// System time backend on CLOCK_MONOTONIC, and the dispatch to the current backend.
// Implements: a 10 MHz counter, the tick count and sleeping (nanosleep, resumed
// after signals; 0 ms yields). Cannot: the counter starts at boot rather than at an arbitrary
// point, and the tick count is boot time in milliseconds, wrapping as 32 bits.
#include "platform/clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

namespace {

// The clock multiplies counts by 1000 in 64 bits before dividing by the
// frequency; at 10 MHz that product wraps only after 29 years of uptime, where
// a nanosecond counter would wrap after 106 days.
constexpr int64_t COUNTER_HZ = 10'000'000;

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool system_frequency(int64_t* counts_per_second) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *counts_per_second = COUNTER_HZ;
  return true;
}

bool system_counter(int64_t* count) {
  *count = monotonic_ns() / (1'000'000'000 / COUNTER_HZ);
  return true;
}

uint32_t system_tick_count() { return static_cast<uint32_t>(monotonic_ns() / 1'000'000); }

void system_sleep_ms(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

const PlatClockBackend SYSTEM_CLOCK = {system_frequency, system_counter, system_tick_count, system_sleep_ms};

const PlatClockBackend* g_backend = &SYSTEM_CLOCK;

}  // namespace

void plat_clock_set_backend(const PlatClockBackend* backend) { g_backend = backend ? backend : &SYSTEM_CLOCK; }

bool plat_query_performance_frequency(int64_t* counts_per_second) {
  return g_backend->query_frequency(counts_per_second);
}

bool plat_query_performance_counter(int64_t* count) { return g_backend->query_counter(count); }

uint32_t plat_tick_count() { return g_backend->tick_count(); }

void plat_sleep_ms(uint32_t ms) { g_backend->sleep_ms(ms); }
