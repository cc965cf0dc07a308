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
// A wait that never sleeps would read a standing clock for ever. With a limit
// above 0, the reading after that many in a row without a sleep finds the time
// a second on, as a machine that starves a spinning thread would: such a wait
// ends late instead of hanging the test. Install sets no limit.
void fake_clock_set_spin_limit(int64_t readings);
