// The millisecond clock over the platform's counter and tick count
// (platform/clock.h). A start point that comes out as exactly 0 counts as not
// taken, so the next reading takes it again.
#include "services/clock.h"

#include "platform/clock.h"

int32_t g_clock_has_counter = 0;
double g_clock_frequency = 0;
double g_clock_start_ms = 0;
double g_start_time = 0;

void clock_init() {
  g_clock_has_counter = 0;
  int64_t frequency = 0;
  if (plat_query_performance_frequency(&frequency) && frequency > 0) {
    g_clock_frequency = static_cast<double>(frequency);
    g_clock_has_counter = 1;
  }
}

double clock_elapsed_ms() {
  if (g_clock_has_counter) {
    int64_t count = 0;
    plat_query_performance_counter(&count);
    // Multiplied before the division so that sub-millisecond precision survives;
    // the product wraps as the 64-bit counter arithmetic it stands for.
    const auto scaled = static_cast<int64_t>(static_cast<uint64_t>(count) * 1000u);
    const double now = static_cast<double>(scaled) / g_clock_frequency;
    if (g_clock_start_ms == 0) g_clock_start_ms = now;
    return now - g_clock_start_ms;
  }
  if (g_clock_start_ms == 0) g_clock_start_ms = plat_tick_count();
  return plat_tick_count() - g_clock_start_ms;
}

double clock_since_start_ms() { return clock_elapsed_ms() - g_start_time; }
