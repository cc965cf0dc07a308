// Frame pacing at 60 fps: the spread of frame intervals of the device's show
// step against a plain SDL loop that swaps and sleeps to the same deadlines,
// on the same window in the same run. A plain timed program; it needs an X
// display (scripts/with-display build/frame_pacing_bench).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "services/clock.h"

namespace {

constexpr int FRAMES = 180;
constexpr double INTERVAL = 1000.0 / 60.0;

struct Spread {
  double mean, deviation, worst;
};

// The first frames settle onto the deadlines; they are left out.
constexpr size_t WARM_UP = 10;

Spread spread_of(const std::vector<double>& times) {
  std::vector<double> d;
  for (size_t i = WARM_UP + 1; i < times.size(); ++i) d.push_back(times[i] - times[i - 1]);
  double mean = 0;
  for (double x : d) mean += x;
  mean /= static_cast<double>(d.size());
  double var = 0, worst = 0;
  for (double x : d) {
    var += (x - mean) * (x - mean);
    worst = std::max(worst, std::fabs(x - INTERVAL));
  }
  return {mean, std::sqrt(var / static_cast<double>(d.size())), worst};
}

void draw() {
  glClear(GL_COLOR_BUFFER_BIT);
  glRectf(10, 10, 100, 100);
}

}  // namespace

int main() {
  clock_init();
  OpenGLPrisms device;
  g_device = &device;
  if (!device.create(nullptr, 320, 240, 0, 60, 0)) {
    std::fprintf(stderr, "frame_pacing_bench: no window: %s\n", plat_last_error());
    return 1;
  }
  device.set_windowed();
  device.set_frame_rate(60, false);

  std::vector<double> ours;
  device.next_frame_time = clock_elapsed_ms();
  for (int i = 0; i < FRAMES; ++i) {
    draw();
    device.show_frame(nullptr);
    ours.push_back(clock_elapsed_ms());
  }

  std::vector<double> reference;
  double deadline = clock_elapsed_ms();
  for (int i = 0; i < FRAMES; ++i) {
    draw();
    plat_gl_swap(device.window);
    SDL_PumpEvents();
    deadline += INTERVAL;
    double wait = deadline - clock_elapsed_ms();
    if (wait > 0) SDL_Delay(static_cast<Uint32>(wait));
    reference.push_back(clock_elapsed_ms());
  }

  Spread a = spread_of(ours), b = spread_of(reference);
  std::printf("%-22s %10s %12s %14s\n", "loop", "mean ms", "std dev ms", "worst |d| ms");
  std::printf("%-22s %10.3f %12.3f %14.3f\n", "device show_frame", a.mean, a.deviation, a.worst);
  std::printf("%-22s %10.3f %12.3f %14.3f\n", "SDL sleep to deadline", b.mean, b.deviation, b.worst);
  std::printf("std dev ratio (device / SDL): %.2f\n", b.deviation > 0 ? a.deviation / b.deviation : 0.0);
  g_device = nullptr;
  return 0;
}
