// The fake time backend: one time in nanoseconds from which the counter (at a
// settable frequency) and the tick count are derived; sleeping advances it.
// Implements every operation of platform/clock.h; nothing blocks.
#include "platform/fake_clock.h"

#include "platform/clock.h"

namespace {

int64_t g_fake_ns = 0;
int64_t g_fake_frequency = 10'000'000;
int64_t g_spin_limit = 0;
int64_t g_readings_since_sleep = 0;

// Counts a reading; past the spin limit, the starved second passes.
void note_reading() {
  if (g_spin_limit <= 0 || ++g_readings_since_sleep <= g_spin_limit) return;
  g_readings_since_sleep = 0;
  g_fake_ns += 1'000'000'000;
}

bool fake_frequency(int64_t* counts_per_second) {
  if (g_fake_frequency <= 0) return false;
  *counts_per_second = g_fake_frequency;
  return true;
}

bool fake_counter(int64_t* count) {
  note_reading();
  *count = static_cast<int64_t>(static_cast<__int128>(g_fake_ns) * g_fake_frequency / 1'000'000'000);
  return true;
}

uint32_t fake_tick_count() {
  note_reading();
  return static_cast<uint32_t>(g_fake_ns / 1'000'000);
}

void fake_sleep_ms(uint32_t ms) {
  g_readings_since_sleep = 0;
  g_fake_ns += static_cast<int64_t>(ms) * 1'000'000;
}

const PlatClockBackend FAKE_CLOCK = {fake_frequency, fake_counter, fake_tick_count, fake_sleep_ms};

}  // namespace

void fake_clock_install() {
  g_fake_ns = 0;
  g_fake_frequency = 10'000'000;
  g_spin_limit = 0;
  g_readings_since_sleep = 0;
  plat_clock_set_backend(&FAKE_CLOCK);
}

void fake_clock_remove() { plat_clock_set_backend(nullptr); }

void fake_clock_set_ns(int64_t ns) { g_fake_ns = ns; }

void fake_clock_advance_ns(int64_t ns) { g_fake_ns += ns; }

void fake_clock_set_frequency(int64_t counts_per_second) { g_fake_frequency = counts_per_second; }

void fake_clock_set_spin_limit(int64_t readings) {
  g_spin_limit = readings;
  g_readings_since_sleep = 0;
}
