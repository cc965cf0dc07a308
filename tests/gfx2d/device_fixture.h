// The fixture of the window tests: a device with a real window and OpenGL
// context (Mesa under X), 320 x 240 unless a test opens another size, and
// pixels read back from the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "gfx2d/viewport.h"
#include "services/clock.h"

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

class DeviceTest : public ::testing::Test {
 protected:
  OpenGLPrisms* device = nullptr;

  void open(int width, int height) {
    clock_init();
    device = new OpenGLPrisms;
    g_device = device;
    ASSERT_TRUE(device->create(nullptr, width, height, 0, 60, 0));
    g_main_window = device->window;
    device->set_windowed();
  }
  void SetUp() override { open(320, 240); }
  void TearDown() override {
    delete device;
    g_device = nullptr;
    g_main_window = 0;
  }

  // A window pixel, y counted from the top.
  Rgba pixel(int x, int y) {
    uint8_t p[4];
    glReadBuffer(GL_BACK);
    glReadPixels(x, device->height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
  }

  // Runs check in each of eight screen set-ups: orientations 0..3, without
  // and with a 100 x 100 virtual screen (scale 2 in the 320 x 240 window),
  // each cleared to 0x302010. check gets the set-up's name, its scale and the
  // reading of a user pixel (read after everything drawn so far is finished).
  using UserPixel = std::function<Rgba(int x, int y)>;
  void in_every_screen_setup(const std::function<void(const std::string& name, int scale, const UserPixel&)>& check) {
    for (bool virtual_screen : {false, true}) {
      for (int orientation = 0; orientation < 4; ++orientation) {
        scr_set_virtual_size(0, 0);
        scr_set_orientation(orientation);
        if (virtual_screen) scr_set_virtual_size(100, 100);
        const VirtualScreen& v = scr_virtual_screen();
        const int k = virtual_screen ? 2 : 1;
        const int ox = virtual_screen ? v.offset_x : 0, oy = virtual_screen ? v.offset_y : 0;
        draw_set_clear_colour(0x302010);
        const UserPixel user_pixel = [&](int x, int y) {
          glFinish();
          int wx, wy;
          device->user_to_window(ox + k * x, oy + k * y, wx, wy);
          return pixel(wx, wy);
        };
        check("orientation " + std::to_string(orientation) + (virtual_screen ? ", virtual" : ""), k, user_pixel);
      }
    }
    scr_set_virtual_size(0, 0);
    scr_set_orientation(0);
  }

  void fill_rect(float x0, float y0, float x1, float y1) {
    dev_set_colour(0, 1, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
    glFinish();
  }

  int get(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
  }
};
