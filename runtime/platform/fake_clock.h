// A time backend for tests: time stands still until the test moves it, and a
// sleep moves it by the time slept, so clock readings are exact. Main thread only.
#pragma once

#include <cstdint>

// Installs the fake at time 0 with a 10 MHz counter; removal restores the system clock.
void fake_clock_install();
void fake_clock_remove();

// Sets the fake time in nanoseconds (the counter and the tick count follow it).
void fake_clock_set_ns(int64_t ns);
void fake_clock_advance_ns(int64_t ns);
// Counts per second of the fake counter; 0 or less makes the frequency query fail.
void fake_clock_set_frequency(int64_t counts_per_second);
