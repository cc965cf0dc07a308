// Frame pacing at 60 fps on a busy machine: a game-shaped loop through the
// runtime (400 moving sprites, the keyboard read, the show-screen step) beside
// a plain SDL2 + OpenGL loop doing the same work (its own window of the same
// size and GL attributes, the same image with linear filtering and blending)
// that sleeps to each frame's deadline. The two run in turns, first quiet,
// then beside two busy loops on the same two cores; for each: frames shown,
// frame intervals over 20 ms, the spread of the intervals and the main
// thread's processor time per frame. A plain timed program; it needs an X
// display (scripts/with-display build/bench/frame_pacing_bench [seconds per
// turn] [turns]).
#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "gfx2d/sprite_drawing.h"
#include "services/clock.h"
#include "shell/input_commands.h"
#include "shell/show_screen.h"
#include "sprite_frame_loop.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int SPRITES = 400;
constexpr double INTERVAL = 1000.0 / 60.0;
constexpr double LATE_MS = 20.0;
// The main thread's processor time a frame the runtime may spend over the plain loop's.
constexpr double CPU_MARGIN_MS = 0.5;

double thread_cpu_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Totals {
  long frames = 0;
  long late = 0;
  double cpu_ms = 0;
  double sum = 0, sum_sq = 0;
  long intervals = 0;

  void add_turn(const std::vector<double>& times, double cpu) {
    frames += static_cast<long>(times.size());
    cpu_ms += cpu;
    for (size_t i = 1; i < times.size(); ++i) {
      double d = times[i] - times[i - 1];
      if (d > LATE_MS) ++late;
      sum += d;
      sum_sq += d * d;
      ++intervals;
    }
  }
  double cpu_per_frame() const { return frames ? cpu_ms / frames : 0; }
  double mean() const { return intervals ? sum / intervals : 0; }
  double deviation() const {
    if (!intervals) return 0;
    double m = mean();
    return std::sqrt(std::max(0.0, sum_sq / intervals - m * m));
  }
};

// Sprite positions moving each frame, the same on both sides.
struct Scene {
  std::vector<float> x0, y0, dx, dy;
  Scene() {
    uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, static_cast<float>(seed >> 8 & 0xFFFF) / 65536.0f; };
    for (int i = 0; i < SPRITES; ++i) {
      x0.push_back(next() * (WIDTH - SPRITE_SIZE));
      y0.push_back(next() * (HEIGHT - SPRITE_SIZE));
      dx.push_back(next() * 4 - 2);
      dy.push_back(next() * 4 - 2);
    }
  }
  // Sprite i's corner in frame f, bouncing inside the window.
  void place(int i, long f, int& x, int& y) const {
    auto bounce = [](float p, float limit) {
      float m = std::fmod(std::fabs(p), 2 * limit);
      return static_cast<int>(m < limit ? m : 2 * limit - m);
    };
    x = bounce(x0[i] + dx[i] * f, WIDTH - SPRITE_SIZE);
    y = bounce(y0[i] + dy[i] * f, HEIGHT - SPRITE_SIZE);
  }
};

// The runtime's side: a device, an input context and the shell's show-screen.
struct RuntimeLoop {
  OpenGLPrisms* device = nullptr;

  bool open(const std::vector<uint8_t>& pixels) {
    device = open_runtime_window(WIDTH, HEIGHT, pixels);
    return device != nullptr;
  }

  void run(const Scene& scene, double seconds, std::vector<double>& times) {
    plat_gl_make_current(device->window, device->gl_context);
    device->next_frame_time = clock_elapsed_ms();
    const double end = monotonic_ms() + seconds * 1000;
    for (long f = 0; monotonic_ms() < end; ++f) {
      for (int i = 0; i < SPRITES; ++i) {
        int x, y;
        scene.place(i, f, x, y);
        spr_draw(1, x, y);
      }
      inp_key_state(57);
      app_show_screen();
      times.push_back(monotonic_ms());
    }
  }
};

// The plain side: SDL2 and OpenGL alone, sleeping to each deadline.
struct PlainLoop {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint texture = 0;

  bool open(const std::vector<uint8_t>& pixels) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window = SDL_CreateWindow("plain", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) return false;
    context = SDL_GL_CreateContext(window);
    if (!context) return false;
    SDL_GL_SetSwapInterval(0);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SPRITE_SIZE, SPRITE_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glViewport(0, 0, WIDTH, HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, WIDTH, HEIGHT, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 1);
    return true;
  }

  void run(const Scene& scene, double seconds, std::vector<double>& times) {
    SDL_GL_MakeCurrent(window, context);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long step_ns = static_cast<long>(INTERVAL * 1e6);
    const double end = monotonic_ms() + seconds * 1000;
    for (long f = 0; monotonic_ms() < end; ++f) {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      for (int i = 0; i < SPRITES; ++i) {
        int x, y;
        scene.place(i, f, x, y);
        glBegin(GL_TRIANGLE_FAN);
        glTexCoord2f(1, 1); glVertex2f(x + SPRITE_SIZE, y);
        glTexCoord2f(0, 1); glVertex2f(x, y);
        glTexCoord2f(0, 0); glVertex2f(x, y + SPRITE_SIZE);
        glTexCoord2f(1, 0); glVertex2f(x + SPRITE_SIZE, y + SPRITE_SIZE);
        glEnd();
      }
      SDL_GL_SwapWindow(window);
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
      }
      SDL_GetKeyboardState(nullptr);
      deadline.tv_nsec += step_ns;
      while (deadline.tv_nsec >= 1'000'000'000) {
        deadline.tv_nsec -= 1'000'000'000;
        ++deadline.tv_sec;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Fallen more than a frame behind: the next deadline is a frame from now.
      if ((now.tv_sec - deadline.tv_sec) * 1'000'000'000L + now.tv_nsec - deadline.tv_nsec > step_ns) deadline = now;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
      times.push_back(monotonic_ms());
    }
  }
};

// Two processes that spin on the same cores as the bench, stopped between the busy turns.
struct BusyLoops {
  pid_t pids[2] = {0, 0};
  void start() {
    for (pid_t& pid : pids) {
      pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      kill(pid, SIGSTOP);
    }
  }
  void signal_all(int sig) {
    for (pid_t pid : pids)
      if (pid > 0) kill(pid, sig);
  }
  void end() {
    signal_all(SIGKILL);
    for (pid_t& pid : pids)
      if (pid > 0) waitpid(pid, nullptr, 0), pid = 0;
  }
};

void report(const char* phase, const Totals& ours, const Totals& plain) {
  std::printf("%s\n", phase);
  std::printf("  %-9s %8s %14s %10s %12s %16s\n", "loop", "frames", "late (>20 ms)", "mean ms", "std dev ms",
              "CPU ms / frame");
  for (auto [name, t] : {std::pair{"runtime", &ours}, std::pair{"plain", &plain}})
    std::printf("  %-9s %8ld %14ld %10.3f %12.3f %16.3f\n", name, t->frames, t->late, t->mean(), t->deviation(),
                t->cpu_per_frame());
  const bool frames_ok = ours.frames >= 0.98 * plain.frames;
  const bool late_ok = ours.late <= 2 * plain.late + 10;
  const bool cpu_ok = ours.cpu_per_frame() <= plain.cpu_per_frame() + CPU_MARGIN_MS;
  std::printf("  frames %.1f %% of plain (>= 98: %s), late %ld <= %ld (%s), CPU +%.3f ms / frame (<= %.1f: %s)\n",
              plain.frames ? 100.0 * ours.frames / plain.frames : 0.0, frames_ok ? "yes" : "NO", ours.late,
              2 * plain.late + 10, late_ok ? "yes" : "NO", ours.cpu_per_frame() - plain.cpu_per_frame(),
              CPU_MARGIN_MS, cpu_ok ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const int turns = argc > 2 ? std::atoi(argv[2]) : 3;
  // The bench and its busy loops share the first two processors it may use.
  limit_processors(2);
  BusyLoops busy;
  busy.start();
  clock_init();
  const std::vector<uint8_t> pixels = sprite_pixels();
  RuntimeLoop ours;
  PlainLoop plain;
  if (!ours.open(pixels) || !plain.open(pixels)) {
    std::fprintf(stderr, "frame_pacing_bench: no window: %s\n", SDL_GetError());
    busy.end();
    return 1;
  }
  const Scene scene;
  std::printf("%d sprites at 60 fps, %d turns of %.1f s each side, in turns, on two cores\n", SPRITES, turns, seconds);
  for (bool loaded : {false, true}) {
    if (loaded) busy.signal_all(SIGCONT);
    Totals ours_total, plain_total;
    for (int turn = 0; turn < turns; ++turn) {
      std::vector<double> times;
      double cpu = thread_cpu_ms();
      ours.run(scene, seconds, times);
      ours_total.add_turn(times, thread_cpu_ms() - cpu);
      times.clear();
      cpu = thread_cpu_ms();
      plain.run(scene, seconds, times);
      plain_total.add_turn(times, thread_cpu_ms() - cpu);
    }
    report(loaded ? "beside two busy loops:" : "quiet:", ours_total, plain_total);
  }
  busy.end();
  return 0;
}
