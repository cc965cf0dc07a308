// Full screen at another size beside the same program windowed: a 1024 x 768
// runtime program asking 60 fps (moving sprites, 400 by default, and the
// shell's show-screen step) runs half-second turns windowed and in full
// screen at the desktop's own mode, where its picture is shown scaled, one
// after the other in one process. For each turn and for all: frames shown
// and the process's processor time per frame (OpenGL's own threads
// included). A plain timed program; it needs an X display larger than
// 1024 x 768 (scripts/with-display starts one of 1920 x 1080):
//   scripts/with-display build/bench/fullscreen_picture_bench [turns] [processors] [sprites]
// where processors limits the process to that many (all it may use by
// default), as a small virtual machine would.
#include <sched.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "gfx2d/sprite_drawing.h"
#include "platform/window.h"
#include "services/clock.h"
#include "shell/show_screen.h"
#include "sprite_frame_loop.h"

namespace {

int g_sprites = 400;
constexpr int WIDTH = 1024, HEIGHT = 768;
constexpr double TURN_MS = 500;
// Frames shown after each change of mode before a turn counts.
constexpr int SETTLE_FRAMES = 10;

double process_cpu_ms() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Program {
  OpenGLPrisms* device = nullptr;
  long frame = 0;

  bool open() {
    device = open_runtime_window(WIDTH, HEIGHT, sprite_pixels());
    return device != nullptr;
  }

  // Sprites bouncing inside the picture, moved a step each frame.
  void draw_frame() {
    for (int i = 0; i < g_sprites; ++i) {
      const long x = (i * 97 + frame * (1 + i % 5)) % (2 * (WIDTH - SPRITE_SIZE));
      const long y = (i * 61 + frame * (1 + i % 3)) % (2 * (HEIGHT - SPRITE_SIZE));
      spr_draw(1, static_cast<int>(x < WIDTH - SPRITE_SIZE ? x : 2 * (WIDTH - SPRITE_SIZE) - x),
               static_cast<int>(y < HEIGHT - SPRITE_SIZE ? y : 2 * (HEIGHT - SPRITE_SIZE) - y));
    }
    app_show_screen();
    ++frame;
  }

  // Frames shown in one turn, and the processor time they took.
  void turn(bool full_screen, long& frames, double& cpu_ms) {
    device->set_mode(WIDTH, HEIGHT, 0, full_screen ? 1 : 0);
    for (int i = 0; i < SETTLE_FRAMES; ++i) draw_frame();
    const double cpu = process_cpu_ms(), end = monotonic_ms() + TURN_MS;
    frames = 0;
    while (monotonic_ms() < end) draw_frame(), ++frames;
    cpu_ms = process_cpu_ms() - cpu;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int turns = argc > 1 ? std::atoi(argv[1]) : 6;
  if (argc > 2) limit_processors(std::atoi(argv[2]));
  g_sprites = argc > 3 ? std::atoi(argv[3]) : 400;
  clock_init();
  Program program;
  if (!program.open()) {
    std::fprintf(stderr, "fullscreen_picture_bench: no window\n");
    return 1;
  }
  const DisplayMode desktop = plat_desktop_mode();
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::printf("%dx%d at 60 fps, %d sprites; full screen on a %dx%d desktop; %d processors; frames per %.1f s\n",
              WIDTH, HEIGHT, g_sprites, desktop.width, desktop.height, CPU_COUNT(&allowed), TURN_MS / 1000);
  std::printf("  %4s %16s %16s %18s %18s\n", "turn", "windowed frames", "full screen", "windowed CPU ms/f",
              "full screen ms/f");
  long windowed_total = 0, full_total = 0;
  double windowed_cpu_total = 0, full_cpu_total = 0;
  for (int t = 0; t < turns; ++t) {
    long windowed, full;
    double windowed_cpu, full_cpu;
    program.turn(false, windowed, windowed_cpu);
    program.turn(true, full, full_cpu);
    windowed_total += windowed;
    full_total += full;
    windowed_cpu_total += windowed_cpu;
    full_cpu_total += full_cpu;
    std::printf("  %4d %16ld %16ld %18.2f %18.2f\n", t + 1, windowed, full, windowed_cpu / std::max(1L, windowed),
                full_cpu / std::max(1L, full));
  }
  program.device->set_mode(WIDTH, HEIGHT, 0, 0);
  const double share = windowed_total ? 100.0 * full_total / windowed_total : 0;
  std::printf("  all %16ld %16ld %18.2f %18.2f\n", windowed_total, full_total,
              windowed_cpu_total / std::max(1L, windowed_total), full_cpu_total / std::max(1L, full_total));
  std::printf("  full screen shows %.1f %% of the windowed frames (>= 80: %s)\n", share, share >= 80 ? "yes" : "NO");
  return 0;
}
