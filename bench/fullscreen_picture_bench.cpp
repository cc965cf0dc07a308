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

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/sprite_drawing.h"
#include "platform/window.h"
#include "services/clock.h"
#include "shell/input_context.h"
#include "shell/show_screen.h"
#include "shell/startup.h"

namespace {

int g_sprites = 400;
constexpr int WIDTH = 1024, HEIGHT = 768;
constexpr int SIZE = 32;
constexpr double TURN_MS = 500;
// Frames shown after each change of mode before a turn counts.
constexpr int SETTLE_FRAMES = 10;

double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double process_cpu_ms() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void limit_processors(int count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < count; ++c)
    if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
  sched_setaffinity(0, sizeof chosen, &chosen);
}

std::vector<uint8_t> sprite_pixels() {
  std::vector<uint8_t> p(SIZE * SIZE * 4);
  for (int i = 0; i < SIZE * SIZE; ++i) {
    int x = i % SIZE - SIZE / 2, y = i / SIZE - SIZE / 2;
    p[i * 4 + 0] = static_cast<uint8_t>(i * 37);
    p[i * 4 + 1] = static_cast<uint8_t>(i * 11);
    p[i * 4 + 2] = 200;
    p[i * 4 + 3] = x * x + y * y < SIZE * SIZE / 4 ? 255 : 0;
  }
  return p;
}

struct Program {
  OpenGLPrisms* device = nullptr;
  long frame = 0;

  bool open() {
    app_install_hooks();
    rt_set_pause_enabled(0);
    device = new OpenGLPrisms;
    g_device = device;
    if (!device->create(nullptr, WIDTH, HEIGHT, 0, 60, 0)) return false;
    g_main_window = device->window;
    g_input = new InputContext;
    inp_context_construct(*g_input);
    device->set_windowed();
    inp_init(*g_input, device->window, nullptr, false);
    g_input->window = device->window;
    device->set_frame_rate(60, false);
    const std::vector<uint8_t> pixels = sprite_pixels();
    PixelBuffer image;
    img_buffer_size(image, SIZE, SIZE);
    std::copy(pixels.begin(), pixels.end(), image.pixels);
    device->set_sprite_from_image(1, image, -1, false);
    img_buffer_reset(image);
    return true;
  }

  // Sprites bouncing inside the picture, moved a step each frame.
  void draw_frame() {
    for (int i = 0; i < g_sprites; ++i) {
      const long x = (i * 97 + frame * (1 + i % 5)) % (2 * (WIDTH - SIZE));
      const long y = (i * 61 + frame * (1 + i % 3)) % (2 * (HEIGHT - SIZE));
      spr_draw(1, static_cast<int>(x < WIDTH - SIZE ? x : 2 * (WIDTH - SIZE) - x),
               static_cast<int>(y < HEIGHT - SIZE ? y : 2 * (HEIGHT - SIZE) - y));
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
