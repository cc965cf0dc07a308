// The runtime's millisecond clock: milliseconds as a double since the clock's
// first reading, from the platform's high-resolution counter (with fractions)
// or, without one, its tick count (whole milliseconds, wrap after 49.7 days not
// compensated). No paused time is ever subtracted. The state is unlocked: only
// the main thread reads the clock.
#pragma once

#include <cstdint>

// 1 when the counter serves the clock, 0 when the tick count does.
extern int32_t g_clock_has_counter;
// Counts per second of the counter.
extern double g_clock_frequency;
// The start point in milliseconds on the chosen source's scale; 0: not taken yet.
extern double g_clock_start_ms;
// The runtime state's start-up time stamp: a clock_elapsed_ms reading that only
// start-up writes.
extern double g_start_time;

// Chooses the source; called once by start-up before the first reading. Does
// not reset the start point.
void clock_init();
// Milliseconds since the first reading (which returns 0).
double clock_elapsed_ms();
// clock_elapsed_ms less the start-up time stamp: the program's timer.
double clock_since_start_ms();
