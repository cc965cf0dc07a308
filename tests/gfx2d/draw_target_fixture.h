// The device window of the window tests, cleared to BACKGROUND and turned and
// scaled as one of the draw targets of TARGETS, with the window pixel that a
// user pixel lands on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/viewport.h"

struct DrawTarget {
  const char* name;
  int orientation;
  bool virtual_screen;  // 160 x 120 on the 320 x 240 window: scale 2 (not turned)
};

inline const DrawTarget TARGETS[] = {
    {"Orientation0", 0, false}, {"Orientation1", 1, false}, {"Orientation2", 2, false},
    {"Orientation3", 3, false}, {"Virtual", 0, true},       {"VirtualOrientation2", 2, true},
};

inline std::ostream& operator<<(std::ostream& os, const DrawTarget& t) { return os << t.name; }
inline std::string target_name(const ::testing::TestParamInfo<DrawTarget>& info) { return info.param.name; }

constexpr int32_t BACKGROUND = 0x302010;

// A user pixel and the colour 0xBBGGRR it should show.
struct Probe {
  int x, y;
  int32_t colour;
};

class DrawTargetTest : public DeviceTest, public ::testing::WithParamInterface<DrawTarget> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    scr_set_orientation(GetParam().orientation);
    if (GetParam().virtual_screen) scr_set_virtual_size(160, 120);
    draw_set_clear_colour(BACKGROUND);
  }
  void TearDown() override {
    scr_set_virtual_size(0, 0);
    DeviceTest::TearDown();
  }

  // The frame-buffer point, in user orientation, of the top-left corner of a
  // user pixel: what the pixel reading command takes.
  void frame_point(int x, int y, int& fx, int& fy) {
    const VirtualScreen& v = scr_virtual_screen();
    if (v.scale == 0.0f) {
      fx = x;
      fy = y;
      return;
    }
    fx = v.offset_x + static_cast<int>(v.scale * x);
    fy = v.offset_y + static_cast<int>(v.scale * y);
  }

  // The window pixel that user pixel (x, y) covers (its top-left corner), as
  // 0xBBGGRR, and its alpha.
  int32_t user_pixel(int x, int y, int* alpha = nullptr) {
    int fx, fy, wx, wy;
    frame_point(x, y, fx, fy);
    device->user_to_window(fx, fy, wx, wy);
    Rgba p = pixel(wx, wy);
    if (alpha) *alpha = p.a;
    return p.r | p.g << 8 | p.b << 16;
  }

  // Each pixel shows its colour in the window and through the read-back
  // command.
  void expect_pixels(const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
      int fx, fy;
      frame_point(p.x, p.y, fx, fy);
      EXPECT_EQ(user_pixel(p.x, p.y), p.colour) << "user pixel (" << p.x << ", " << p.y << ")";
      EXPECT_EQ(draw_read_pixel(fx, fy), p.colour) << "read back at (" << fx << ", " << fy << ")";
    }
  }
};
