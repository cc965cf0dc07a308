// The fixture of the window tests: a device with a real window and OpenGL
// context (Mesa under X), 320 x 240 unless a test opens another size, and
// pixels read back from the window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "core/runtime_state.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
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
