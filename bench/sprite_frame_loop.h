// What the benches of a runtime program's sprite frame loop share: the clock
// they time with, the processors they keep to, the sprite's pixels and the
// runtime's side opened as a game opens it (a device and its window, an input
// context, 60 fps and the sprite in image slot 1).
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "shell/input_context.h"
#include "shell/startup.h"

constexpr int SPRITE_SIZE = 32;

inline double monotonic_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Keeps the process to the first `count` processors it may use.
inline void limit_processors(int count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  int taken = 0;
  for (int c = 0; c < CPU_SETSIZE && taken < count; ++c)
    if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
  sched_setaffinity(0, sizeof chosen, &chosen);
}

// A round sprite with a colour gradient, transparent outside its circle.
inline std::vector<uint8_t> sprite_pixels() {
  std::vector<uint8_t> p(SPRITE_SIZE * SPRITE_SIZE * 4);
  for (int i = 0; i < SPRITE_SIZE * SPRITE_SIZE; ++i) {
    int x = i % SPRITE_SIZE - SPRITE_SIZE / 2, y = i / SPRITE_SIZE - SPRITE_SIZE / 2;
    p[i * 4 + 0] = static_cast<uint8_t>(i * 37);
    p[i * 4 + 1] = static_cast<uint8_t>(i * 11);
    p[i * 4 + 2] = 200;
    p[i * 4 + 3] = x * x + y * y < SPRITE_SIZE * SPRITE_SIZE / 4 ? 255 : 0;
  }
  return p;
}

// The runtime's device in a window of the size, with the input read from it
// and `pixels` as sprite 1; null when the window does not open.
inline OpenGLPrisms* open_runtime_window(int width, int height, const std::vector<uint8_t>& pixels) {
  app_install_hooks();
  // A game that goes on while another window has the focus.
  rt_set_pause_enabled(0);
  OpenGLPrisms* device = new OpenGLPrisms;
  g_device = device;
  if (!device->create(nullptr, width, height, 0, 60, 0)) return nullptr;
  g_main_window = device->window;
  g_input = new InputContext;
  inp_context_construct(*g_input);
  device->set_windowed();
  inp_init(*g_input, device->window, nullptr, false);
  g_input->window = device->window;
  device->set_frame_rate(60, false);
  PixelBuffer image;
  img_buffer_size(image, SPRITE_SIZE, SPRITE_SIZE);
  std::copy(pixels.begin(), pixels.end(), image.pixels);
  device->set_sprite_from_image(1, image, -1, false);
  img_buffer_reset(image);
  return device;
}
