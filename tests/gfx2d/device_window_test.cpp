// The graphics device on a real window and OpenGL context (Mesa under X):
// pixels read back after clearing and drawing through the 2D projection in
// each orientation and with a virtual screen, the render-state cache against
// OpenGL's own state, the 2D state commands, frame intervals and the pacing
// rules on an exact clock, and extension entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime_state.h"
#include "device_fixture.h"
#include "engine3d/engine.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"
#include "gfx2d/screens.h"
#include "gfx2d/viewport.h"
#include "platform/fake_clock.h"
#include "services/clock.h"
#include "services/threads.h"

const Rgba CLEAR = {0x10, 0x20, 0x30, 0xFF};
const Rgba GREEN = {0, 0xFF, 0, 0xFF};

TEST_F(DeviceTest, ClearColourAndRectangleWhereTheProjectionPutsThem) {
  draw_set_clear_colour(0x302010);
  fill_rect(100, 50, 200, 150);
  EXPECT_EQ(pixel(100, 50), GREEN);
  EXPECT_EQ(pixel(199, 149), GREEN);
  EXPECT_EQ(pixel(99, 100), CLEAR);
  EXPECT_EQ(pixel(200, 100), CLEAR);
  EXPECT_EQ(pixel(150, 49), CLEAR);
  EXPECT_EQ(pixel(150, 150), CLEAR);
}

TEST_F(DeviceTest, OrientationsMapUserPointsToTheWindowAsTheTableSays) {
  const int W = device->width, H = device->height;
  for (int o = 0; o < 4; ++o) {
    scr_set_orientation(o);
    draw_set_clear_colour(0x302010);
    // One user pixel at (10, 30).
    fill_rect(10, 30, 11, 31);
    int wx, wy;
    device->user_to_window(10, 30, wx, wy);
    const std::array<std::pair<int, int>, 4> expected = {
        {{10, 30}, {W - 1 - 30, 10}, {W - 1 - 10, H - 1 - 30}, {30, H - 1 - 10}}};
    EXPECT_EQ(std::make_pair(wx, wy), expected[o]) << "orientation " << o;
    EXPECT_EQ(pixel(wx, wy), GREEN) << "orientation " << o;
    int ux, uy;
    device->window_to_user(wx, wy, ux, uy);
    EXPECT_EQ(std::make_pair(ux, uy), std::make_pair(10, 30)) << "orientation " << o;
  }
  scr_set_orientation(7);
  EXPECT_EQ(scr_orientation(), 3);
  int32_t tw, th;
  scr_target_size(tw, th);
  EXPECT_EQ(tw, H);
  EXPECT_EQ(th, W);
  scr_set_orientation(-2);
  EXPECT_EQ(scr_orientation(), 0);
}

TEST_F(DeviceTest, OrientVectorTurnsByQuarterTurns) {
  const int expected[4][2] = {{3, 5}, {-5, 3}, {-3, -5}, {5, -3}};
  for (int o = 0; o < 4; ++o) {
    device->orientation = o;
    int dx, dy;
    device->orient_vector(3, 5, dx, dy);
    EXPECT_EQ(dx, expected[o][0]) << "orientation " << o;
    EXPECT_EQ(dy, expected[o][1]) << "orientation " << o;
  }
  device->orientation = 9;
  int dx, dy;
  device->orient_vector(3, 5, dx, dy);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, 5);
}

// Points and vectors at the int range's ends map as in 64 bits, held in the
// int range.
TEST_F(DeviceTest, OrientationsHoldExtremePointsAndVectorsInTheIntRange) {
  constexpr int MIN = std::numeric_limits<int>::min(), MAX = std::numeric_limits<int>::max();
  const int64_t W = device->width, H = device->height;
  const auto held = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, MIN, MAX)); };
  for (int o = 0; o < 4; ++o) {
    device->orientation = o;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{MIN, MAX}, {MAX, MIN}, {MIN, MIN}, {MAX, MAX}}) {
      const int64_t to_window[4][2] = {{x, y}, {W - 1 - y, x}, {W - 1 - x, H - 1 - y}, {y, H - 1 - x}};
      const int64_t to_user[4][2] = {{x, y}, {y, W - 1 - x}, {W - 1 - x, H - 1 - y}, {H - 1 - y, x}};
      const int64_t turned[4][2] = {{x, y}, {-int64_t{y}, x}, {-int64_t{x}, -int64_t{y}}, {y, -int64_t{x}}};
      const int64_t counter[4][2] = {{x, y}, {y, -int64_t{x}}, {-int64_t{x}, -int64_t{y}}, {-int64_t{y}, x}};
      const auto want = [&](const int64_t (&table)[4][2]) { return std::make_pair(held(table[o][0]), held(table[o][1])); };
      const std::string where = "orientation " + std::to_string(o) + " at " + std::to_string(x) + ", " + std::to_string(y);
      std::pair<int, int> got, vector;
      device->user_to_window(x, y, got.first, got.second);
      EXPECT_EQ(got, want(to_window)) << where;
      device->window_to_user(x, y, got.first, got.second);
      EXPECT_EQ(got, want(to_user)) << where;
      device->orient_vector(x, y, got.first, got.second);
      EXPECT_EQ(got, want(turned)) << where;
      device->orient_point_counter_vector(0, 0, x, y, got.first, got.second, vector.first, vector.second);
      EXPECT_EQ(vector, want(counter)) << where;
    }
  }
  device->orientation = 0;
}

class WideDeviceTest : public DeviceTest {
 protected:
  void SetUp() override { open(1280, 768); }
  void TearDown() override {
    scr_set_virtual_size(0, 0);
    DeviceTest::TearDown();
  }
};

TEST_F(WideDeviceTest, VirtualScreenScalesAndCentres) {
  scr_set_virtual_size(640, 480);
  const VirtualScreen& v = scr_virtual_screen();
  EXPECT_FLOAT_EQ(v.scale, 1.5f);
  EXPECT_EQ(v.offset_x, 160);
  EXPECT_EQ(v.offset_y, 24);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ((std::array<GLint, 4>{vp[0], vp[1], vp[2], vp[3]}), (std::array<GLint, 4>{160, 24, 960, 720}));
  // Virtual pixel (0, 0) lands at window (160, 24), scaled by 1.5.
  draw_set_clear_colour(0x302010);
  fill_rect(0, 0, 2, 2);
  EXPECT_EQ(pixel(160, 24), GREEN);
  EXPECT_EQ(pixel(162, 26), GREEN);
  EXPECT_EQ(pixel(159, 24), CLEAR);
  EXPECT_EQ(pixel(163, 27), CLEAR);

  scr_set_viewport(10, 20, 100, 50);
  int32_t x, y, w, h;
  scr_get_viewport(x, y, w, h);
  EXPECT_EQ((std::array<int32_t, 4>{x, y, w, h}), (std::array<int32_t, 4>{10, 20, 100, 50}));
}

// Each call measures the window, never the virtual size set before.
TEST_F(WideDeviceTest, VirtualSizeSetAgainIsMeasuredAgainstTheWindow) {
  const struct {
    double w, h;
    float scale;
    int32_t offset_x, offset_y;
  } calls[] = {{640, 480, 1.5f, 160, 24}, {640, 480, 1.5f, 160, 24}, {640, 480, 1.5f, 160, 24},
               {400, 300, 2.0f, 240, 84}, {320, 200, 3.0f, 160, 84}};
  for (const auto& c : calls) {
    scr_set_virtual_size(c.w, c.h);
    const VirtualScreen& v = scr_virtual_screen();
    EXPECT_FLOAT_EQ(v.scale, c.scale) << c.w << " x " << c.h;
    EXPECT_EQ(v.offset_x, c.offset_x) << c.w << " x " << c.h;
    EXPECT_EQ(v.offset_y, c.offset_y) << c.w << " x " << c.h;
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    // Centred, so the borders below and above are as wide.
    EXPECT_EQ((std::array<GLint, 4>{vp[0], vp[1], vp[2], vp[3]}),
              (std::array<GLint, 4>{c.offset_x, c.offset_y, static_cast<GLint>(c.w * c.scale),
                                    static_cast<GLint>(c.h * c.scale)}))
        << c.w << " x " << c.h;
  }
}

// The reset after every shown frame (a viewport of 0 x 0: the whole virtual
// screen) keeps a virtual screen of another shape than its window where the
// first frame had it: the second frame's rectangle at (0, 0) is in the
// picture, not in the bar beside it.
TEST_F(DeviceTest, TheFrameResetKeepsTheVirtualScreensViewport) {
  scr_set_virtual_size(100, 100);
  const VirtualScreen& v = scr_virtual_screen();
  ASSERT_GT(v.offset_x, 0) << "the window is wider than the picture";
  const int side = static_cast<int>(100 * v.scale);
  for (int frame = 1; frame <= 2; ++frame) {
    const std::string where = "frame " + std::to_string(frame);
    draw_set_clear_colour(0x302010);
    fill_rect(0, 0, 10, 10);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ((std::array<GLint, 4>{vp[0], vp[1], vp[2], vp[3]}),
              (std::array<GLint, 4>{v.offset_x, device->height - v.offset_y - side, side, side}))
        << where;
    double x, y, w, h;
    scr_get_viewport_f(x, y, w, h);
    EXPECT_EQ((std::array<double, 4>{x, y, w, h}), (std::array<double, 4>{0, 0, 100, 100})) << where;
    EXPECT_EQ(pixel(v.offset_x, v.offset_y), GREEN) << where;
    EXPECT_EQ(pixel(v.offset_x + side / 20, v.offset_y + side / 20), GREEN) << where;
    EXPECT_EQ(pixel(v.offset_x - 1, v.offset_y), CLEAR) << where << ": the bar";
    EXPECT_EQ(pixel(1, 1), CLEAR) << where << ": the bar";
    scr_set_viewport(0, 0, 0, 0);
  }
  scr_set_virtual_size(0, 0);
}

// Rectangles at the int range's ends, turned, flipped and scaled, reach
// OpenGL inside that range; the user's values read back unchanged where no
// virtual screen scales them.
TEST_F(DeviceTest, ViewportsAtTheIntRangesEndsReachOpenGLClamped) {
  constexpr int32_t LOW = INT32_MIN, HIGH = INT32_MAX, HALF = 1073741800;
  const std::array<int32_t, 4> rectangles[] = {
      {LOW, LOW, HIGH, HIGH}, {HIGH, HIGH, HIGH, HIGH}, {0, LOW, 10, 10}, {LOW, 0, 10, 10},
      {HIGH, 0, 10, HIGH},    {HALF, HALF, HALF, 10},   {-HALF, -HALF, HALF, HALF},
  };
  for (bool virtual_screen : {false, true}) {
    for (int32_t orientation = 0; orientation < 4; ++orientation) {
      scr_set_orientation(orientation);
      scr_set_virtual_size(virtual_screen ? 100 : 0, virtual_screen ? 100 : 0);
      for (const auto& r : rectangles) {
        const std::string where = "orientation " + std::to_string(orientation) + (virtual_screen ? ", virtual" : "") +
                                  ", rectangle " + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " +
                                  std::to_string(r[2]) + ", " + std::to_string(r[3]);
        scr_set_viewport(r[0], r[1], r[2], r[3]);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << where;
        std::array<int32_t, 4> got;
        scr_get_viewport(got[0], got[1], got[2], got[3]);
        if (!virtual_screen) {
          EXPECT_EQ(got, r) << where;
        }
      }
    }
  }
  scr_set_virtual_size(0, 0);
  scr_set_orientation(0);
  scr_set_viewport(0, 0, 0, 0);
  draw_set_clear_colour(0x302010);
  fill_rect(10, 10, 20, 20);
  EXPECT_EQ(pixel(10, 10), GREEN) << "the whole window again";
}

TEST_F(DeviceTest, ViewportCommandsCloseTheEnginesShadowPassThroughItsHook) {
  scr_set_viewport(0, 0, 10, 10);  // no engine, no hook: nothing to close
  g_prisms3d = new Prisms3D(device);
  g_prisms3d->set_shadow_pass(true);
  scr_set_viewport(0, 0, 20, 20);
  EXPECT_FALSE(g_prisms3d->shadow_pass) << "the viewport change closes the pass";
  g_prisms3d->set_shadow_pass(true);
  scr_set_virtual_size(160, 120);
  EXPECT_FALSE(g_prisms3d->shadow_pass) << "so does the virtual size";
  scr_set_virtual_size(0, 0);
  delete g_prisms3d;
  g_prisms3d = nullptr;
  scr_set_viewport(0, 0, 30, 30);  // the engine took its hook with it
}

TEST_F(WideDeviceTest, VirtualScaleSnapsDownAndSwitchesOff) {
  const struct {
    double w, h;
    float scale;
  } cases[] = {{100, 100, 4.0f}, {64, 48, 16.0f}, {1280, 768, 1.0f}, {400, 300, 2.0f}};
  for (const auto& c : cases) {
    scr_set_virtual_size(0, 0);
    scr_set_virtual_size(c.w, c.h);
    EXPECT_FLOAT_EQ(scr_virtual_screen().scale, c.scale) << c.w << " x " << c.h;
  }
  for (double odd : {std::nan(""), 0.5}) {
    scr_set_virtual_size(odd, 480);
    EXPECT_EQ(scr_virtual_screen().scale, 0.0f) << "width " << odd << " is no virtual screen";
  }
  scr_set_virtual_size(1e300, 1e300);
  EXPECT_EQ(scr_virtual_screen().size_w, INT32_MAX) << "sizes saturate";
  EXPECT_EQ(scr_virtual_screen().offset_x, INT32_MIN);
  scr_set_virtual_size(0, 480);
  EXPECT_EQ(scr_virtual_screen().scale, 0.0f);
  // The viewport applied at once takes the window size again.
  EXPECT_EQ(device->virtual_width, 1280);
  EXPECT_EQ(device->virtual_height, 768);
}

TEST_F(DeviceTest, CacheSwitchesOnlyOnChange) {
  device->reset_render_state();
  // Behind the cache's back: the cache still records blending on.
  glDisable(GL_BLEND);
  dev_state_enable(RS_BLEND);
  EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "a switch to the cached state reached OpenGL";
  dev_state_disable(RS_BLEND);
  dev_state_enable(RS_BLEND);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  // After invalidation the next switch always reaches OpenGL.
  glDisable(GL_BLEND);
  dev_state_invalidate();
  dev_state_enable(RS_BLEND);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(DeviceTest, ResetForcesItsSwitchesAndLeavesTextureGenerationUndetermined) {
  for (GLenum cap : {GL_FOG, GL_DEPTH_TEST, GL_LIGHTING, GL_ALPHA_TEST, GL_CULL_FACE})
    glEnable(cap);
  glDisable(GL_BLEND);
  device->reset_render_state();
  for (GLenum cap : {GL_FOG, GL_DEPTH_TEST, GL_LIGHTING, GL_ALPHA_TEST, GL_CULL_FACE})
    EXPECT_FALSE(glIsEnabled(cap)) << "capability 0x" << std::hex << cap;
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  for (int e = 0; e < RS_ENTRY_COUNT; ++e) {
    bool named = dev_state_capability(e) != 0;
    int32_t v = g_render_state.entries[e];
    if (!named || e == RS_TEXTURE_GEN_S || e == RS_TEXTURE_GEN_T)
      EXPECT_EQ(v, RS_UNDETERMINED) << "entry " << e;
    else
      EXPECT_EQ(v, e == RS_BLEND ? 1 : 0) << "entry " << e;
  }
  EXPECT_EQ(get(GL_BLEND_SRC), GL_SRC_ALPHA);
  EXPECT_EQ(get(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(device->global_alpha, 1.0f);
}

TEST_F(DeviceTest, AlphaModeTable) {
  const struct {
    double a;
    bool blend;
    GLenum dst;
    float alpha;
  } cases[] = {{0.5, true, GL_ONE, 0.5f},   {2.0, true, GL_ONE, 1.0f},
               {-0.5, true, GL_ONE_MINUS_SRC_ALPHA, 0.5f}, {-3, true, GL_ONE_MINUS_SRC_ALPHA, 1.0f},
               {1e-50, false, 0, 1.0f},     {0, false, 0, 1.0f}};
  for (const auto& c : cases) {
    device->reset_render_state();
    draw_set_alpha_mode(c.a);
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blend) << "alpha mode " << c.a;
    if (c.blend) {
      EXPECT_EQ(static_cast<GLenum>(get(GL_BLEND_DST)), c.dst) << "alpha mode " << c.a;
    }
    EXPECT_FLOAT_EQ(device->global_alpha, c.alpha) << "alpha mode " << c.a;
    float colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[3], c.alpha) << "alpha mode " << c.a;
  }
}

TEST_F(DeviceTest, AlphaTestAndClearColour) {
  draw_set_alpha_test(0.999);
  EXPECT_TRUE(glIsEnabled(GL_ALPHA_TEST));
  GLfloat ref = 0;
  glGetFloatv(GL_ALPHA_TEST_REF, &ref);
  EXPECT_NEAR(ref, 0.999f, 1e-6);
  draw_set_alpha_test(1.0);
  EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
  EXPECT_EQ(device->alpha_test_threshold, 1.0f);

  float clear[4];
  draw_set_clear_colour(device->transparent_colour);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[3], 0.0f);
  draw_set_clear_colour(-1);
  EXPECT_FALSE(device->auto_clear);
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[3], 0.0f) << "-1 must leave the clear colour alone";
}

// The window's own picture, read from the front buffer.
static Rgba front_pixel(const OpenGLPrisms& device, int x, int y) {
  uint8_t p[4];
  GLint read_buffer;
  glGetIntegerv(GL_READ_BUFFER, &read_buffer);
  glReadBuffer(GL_FRONT);
  glReadPixels(x, device.height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  glReadBuffer(static_cast<GLenum>(read_buffer));
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(DeviceTest, RepaintPutsTheFrameDrawnSoFarOnTheWindowAndKeepsItForTheSwap) {
  draw_set_clear_colour(0x302010);
  fill_rect(100, 50, 200, 150);
  // The program left a screen in use and a scissor box: neither limits the repaint.
  ASSERT_EQ(scr_create(1, 10, 64, 64), 1);
  scr_use(1);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 8, 8);
  device->repaint_window();
  glFinish();
  EXPECT_EQ(front_pixel(*device, 150, 100), GREEN);
  EXPECT_EQ(front_pixel(*device, 5, 5), CLEAR);
  EXPECT_EQ(front_pixel(*device, 315, 235), CLEAR);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint draw_buffer;
  glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
  EXPECT_EQ(draw_buffer, GL_BACK);
  glDisable(GL_SCISSOR_TEST);
  EXPECT_EQ(pixel(150, 100), GREEN) << "the back buffer lost the frame";
  plat_gl_swap(device->window);
  glFinish();
  EXPECT_EQ(front_pixel(*device, 150, 100), GREEN) << "the swap after the repaint";
}

TEST_F(DeviceTest, FrameIntervals) {
  const struct {
    double fps;
    double interval;
  } cases[] = {{0, 2.0}, {-5, 2.0}, {60, static_cast<double>(1000.0f / 60)},
               {59.9, static_cast<double>(1000.0f / 59)}, {6000, static_cast<double>(1000.0f / 6000)},
               // Beyond the int range the rate saturates; NaN counts as 0.
               {1e300, static_cast<double>(1000.0f / INT32_MAX)}, {-1e300, 2.0},
               {std::nan(""), 2.0}};
  for (const auto& c : cases) {
    scr_set_frame_rate(c.fps, 0);
    EXPECT_EQ(device->frame_interval, c.interval) << "fps " << c.fps;
  }
}

class PacingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    fake_clock_install();
    // The fake time moves only by sleeping: a wait that spins instead ends a second late.
    fake_clock_set_spin_limit(10000);
  }
  void TearDown() override {
    fake_clock_remove();
    DeviceTest::TearDown();
  }
};

TEST_F(PacingTest, NextFrameTimeAdvancesByWholeIntervals) {
  device->frame_interval = 10.0;
  double now = clock_elapsed_ms();
  // 1.5 intervals behind: two intervals on.
  device->next_frame_time = now - 15.0;
  device->show_frame(nullptr);
  EXPECT_DOUBLE_EQ(device->next_frame_time, now + 5.0);
  // More than two intervals behind: now plus one.
  device->next_frame_time = now - 35.0;
  device->show_frame(nullptr);
  EXPECT_DOUBLE_EQ(device->next_frame_time, now + 10.0);
  // Due now: one interval on.
  device->next_frame_time = now;
  device->show_frame(nullptr);
  EXPECT_DOUBLE_EQ(device->next_frame_time, now + 10.0);
}

TEST_F(PacingTest, EachFrameIsShownWithinAMillisecondOfItsTime) {
  device->frame_interval = 1000.0 / 60;
  // Off the millisecond grid, as a real clock is.
  fake_clock_set_ns(1'000'300'000);
  for (double due_in : {0.5, 1.0, 1.5, 2.0, 2.7, 4.0, 6.9, 7.0, 7.5, 10.0, 16.0, 20.0}) {
    const double due = clock_elapsed_ms() + due_in;
    device->next_frame_time = due;
    device->show_frame(nullptr);
    const double now = clock_elapsed_ms();
    EXPECT_LE(std::fabs(now - due), 1.0) << "a frame due in " << due_in << " ms was shown " << now - due
                                         << " ms from its time";
  }
}

TEST_F(PacingTest, WithoutALimitTheFrameTimeStaysAndOneMillisecondIsNoWait) {
  device->frame_interval = 0.0;
  double now = clock_elapsed_ms();
  device->next_frame_time = now + 1.0;
  device->show_frame(nullptr);
  EXPECT_DOUBLE_EQ(clock_elapsed_ms(), now) << "the pacing loop slept";
  EXPECT_DOUBLE_EQ(device->next_frame_time, now + 1.0);
}

TEST_F(DeviceTest, ExtensionsCountOnlyWhenTheStringNamesThem) {
  EXPECT_TRUE(dev_has_extension("GL_ARB_multitexture"));
  EXPECT_FALSE(dev_has_extension("GL_ARB_multi"));
  EXPECT_FALSE(dev_has_extension(""));
  EXPECT_NE(plat_gl_proc_address("glActiveTextureARB", "GL_ARB_multitexture"), nullptr);
  EXPECT_EQ(plat_gl_proc_address("glActiveTextureARB", "GL_no_such_extension"), nullptr);
  EXPECT_NE(g_gl.ActiveTextureARB, nullptr);
}

// The display keeps the desktop's mode (X would keep another after a program
// killed before it could restore it): the program draws and reads its own
// 333 x 222 pixels, which the screen shows scaled.
TEST_F(DeviceTest, FullScreenAtAnotherSizeKeepsTheDesktopsModeAndDrawsAtItsOwnSize) {
  const DisplayMode desktop = plat_desktop_mode();
  ASSERT_EQ(device->set_mode(333, 222, 0, 1), 1);
  EXPECT_TRUE(device->fullscreen);
  EXPECT_EQ(scr_is_fullscreen(), 1);
  const DisplayMode now = plat_desktop_mode();
  EXPECT_EQ(now.width, desktop.width);
  EXPECT_EQ(now.height, desktop.height);
  WinRect r = plat_window_rect(device->window);
  EXPECT_EQ(r.right - r.left, 333);
  EXPECT_EQ(r.bottom - r.top, 222);
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 333);
  EXPECT_EQ(vp[3], 222);
  draw_set_clear_colour(0x302010);
  device->clear_screen();
  fill_rect(300, 200, 333, 222);
  EXPECT_EQ(device->read_pixel(310, 210), 0x00FF00) << "the picture's corner";
  EXPECT_EQ(device->read_pixel(5, 5), 0x302010);
  device->show_frame(nullptr);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  EXPECT_EQ(device->set_mode(333, 222, 0, 0), 1);
  EXPECT_FALSE(device->fullscreen);
  fill_rect(0, 0, 10, 10);
  EXPECT_EQ(pixel(5, 5), GREEN) << "the window's own buffer once windowed again";
}

// A fragment shader that paints everything magenta.
static GLhandleARB magenta_program() {
  const char* source = "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }";
  GLhandleARB shader = g_gl.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  g_gl.ShaderSourceARB(shader, 1, &source, nullptr);
  g_gl.CompileShaderARB(shader);
  GLhandleARB program = g_gl.CreateProgramObjectARB();
  g_gl.AttachObjectARB(program, shader);
  g_gl.LinkProgramARB(program);
  GLint linked = 0;
  g_gl.GetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  return linked ? program : 0;
}

// The picture of another size reaches the screen scaled with its shape kept
// and black bars, read back from the window's own front buffer: each picture
// pixel, those beside a change of colour too, shows as itself in the middle
// of the screen pixels it covers (the nearest texel, nothing blended). So it
// does whatever state the program left that would spoil a drawing of it (a
// shader, blending and tests that let nothing through, a texture on a second
// unit, a scissor box), and that state is the program's again afterwards.
TEST_F(DeviceTest, FullScreenAtAnotherSizeShowsThePictureScaledWithItsShapeKept) {
  constexpr int W = 333, H = 222;
  const DisplayMode desktop = plat_desktop_mode();
  ASSERT_EQ(device->set_mode(W, H, 0, 1), 1);
  // Frames shown while the window takes the screen's size, as a program's are.
  for (int frame = 0; frame < 5; ++frame) device->show_frame(nullptr);
  draw_set_clear_colour(0x302010);
  device->clear_screen();
  fill_rect(100, 50, 200, 150);
  // The window's own buffer holds white where the bars go.
  const auto bind_framebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFEREXTPROC>(
      plat_gl_proc_address("glBindFramebufferEXT", "GL_EXT_framebuffer_object"));
  bind_framebuffer(GL_FRAMEBUFFER_EXT, 0);
  glDrawBuffer(GL_FRONT);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  plat_gl_make_current(device->window, device->gl_context);

  const GLhandleARB program = magenta_program();
  ASSERT_NE(program, 0u);
  g_gl.UseProgramObjectARB(program);
  GLuint texture;
  glGenTextures(1, &texture);
  g_gl.ActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, texture);
  const uint8_t black[4] = {0, 0, 0, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ZERO, GL_ONE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_NEVER);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 8, 8);
  device->repaint_window();
  glFinish();

  GLint value = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &value);
  EXPECT_EQ(value, GL_TEXTURE1_ARB);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D)) << "on the second unit";
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
  EXPECT_EQ(value, static_cast<GLint>(texture));
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, static_cast<GLint>(program));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_NEVER);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], W);
  EXPECT_EQ(viewport[3], H);
  g_gl.UseProgramObjectARB(0);
  for (GLenum capability : {GL_TEXTURE_2D, GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST}) glDisable(capability);
  g_gl.ActiveTextureARB(GL_TEXTURE0_ARB);

  bind_framebuffer(GL_FRAMEBUFFER_EXT, 0);
  glReadBuffer(GL_FRONT);
  const int sw = desktop.width, sh = desktop.height;
  std::vector<uint8_t> screen(static_cast<size_t>(sw) * sh * 4);
  glReadPixels(0, 0, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE, screen.data());
  plat_gl_make_current(device->window, device->gl_context);
  const auto at = [&](int x, int y) {
    const uint8_t* p = &screen[(static_cast<size_t>(sh - 1 - y) * sw + x) * 4];
    return Rgba{p[0], p[1], p[2], 255};
  };
  // The largest size of the picture's shape that fits, centred.
  int fit_w = sw, fit_h = sw * H / W;
  if (fit_h > sh) fit_h = sh, fit_w = sh * W / H;
  const int left = (sw - fit_w) / 2, top = (sh - fit_h) / 2;
  // A picture pixel is read in the middle of the screen pixels it covers.
  const auto shown = [&](int px, int py) {
    return at(left + (2 * px + 1) * fit_w / (2 * W), top + (2 * py + 1) * fit_h / (2 * H));
  };
  struct Case {
    int x, y;
    Rgba colour;
  };
  for (Case c : {Case{150, 100, GREEN}, Case{100, 50, GREEN}, Case{199, 149, GREEN}, Case{99, 100, CLEAR},
                 Case{200, 100, CLEAR}, Case{150, 49, CLEAR}, Case{150, 150, CLEAR}, Case{0, 0, CLEAR},
                 Case{W - 1, 0, CLEAR}, Case{0, H - 1, CLEAR}, Case{W - 1, H - 1, CLEAR}})
    EXPECT_EQ(shown(c.x, c.y), c.colour) << "picture pixel " << c.x << ", " << c.y;
  const Rgba BLACK = {0, 0, 0, 255};
  const int middle_x = left + fit_w / 2, middle_y = top + fit_h / 2;
  EXPECT_EQ(at(left, middle_y), CLEAR) << "the picture's left edge";
  EXPECT_EQ(at(left + fit_w - 1, middle_y), CLEAR) << "its right edge";
  EXPECT_EQ(at(middle_x, top), CLEAR) << "its top edge";
  EXPECT_EQ(at(middle_x, top + fit_h - 1), CLEAR) << "its bottom edge";
  if (left > 0) {
    EXPECT_EQ(at(left - 1, middle_y), BLACK) << "the bar on the left";
    EXPECT_EQ(at(0, 0), BLACK);
    EXPECT_EQ(at(left + fit_w, middle_y), BLACK) << "the bar on the right";
    EXPECT_EQ(at(sw - 1, sh - 1), BLACK);
  }
  if (top > 0) {
    EXPECT_EQ(at(middle_x, top - 1), BLACK) << "the bar above";
    EXPECT_EQ(at(middle_x, top + fit_h), BLACK) << "the bar below";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(device->read_pixel(150, 100), 0x00FF00) << "the picture is bound for drawing again";
  glDeleteTextures(1, &texture);
  g_gl.DeleteObjectARB(program);
  EXPECT_EQ(device->set_mode(W, H, 0, 0), 1);
}

TEST_F(DeviceTest, FullScreenAtTheDesktopModeAndBack) {
  DisplayMode desktop = plat_desktop_mode();
  ASSERT_EQ(device->set_mode(desktop.width, desktop.height, 0, 1), 1);
  EXPECT_TRUE(device->fullscreen);
  WinRect r = plat_window_rect(device->window);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(device->set_mode(320, 240, 0, 0), 1);
  EXPECT_FALSE(device->fullscreen);
  // Windowed: the client area centred in the work area.
  WinRect work = plat_work_area(device->window);
  r = plat_window_rect(device->window);
  EXPECT_EQ(r.left, work.left + (work.right - work.left - 320) / 2);
  EXPECT_EQ(r.top, work.top + (work.bottom - work.top - 240) / 2);
}

// The output of a shell command line.
static std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Without a window manager the X window stands where a manager puts the
// frame's corner; the frame is told as a manager tells it.
TEST_F(DeviceTest, AWindowLargerThanTheWorkAreaHasItsFramesCornerAtTheWorkAreas) {
  const WinRect work = plat_work_area(device->window);
  const int w = work.right - work.left + 40, h = work.bottom - work.top + 30;
  std::string id = command_output("xdotool search --name '^Torvane$'");
  ASSERT_EQ(std::count(id.begin(), id.end(), '\n'), 1) << "windows named Torvane: " << id;
  id.pop_back();
  const std::string corner = "X=" + std::to_string(work.left) + "\nY=" + std::to_string(work.top) + "\n";
  const auto corner_of_x_window = [&] {
    const std::string g = command_output("xdotool getwindowgeometry --shell " + id);
    return g.substr(g.find("X="), g.find("WIDTH=") - g.find("X="));
  };
  ASSERT_EQ(device->set_mode(w, h, 0, 0), 1);
  EXPECT_EQ(corner_of_x_window(), corner) << "without a frame";

  const std::string set_frame = "xprop -id " + id + " -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS '3, 5, 24, 7'";
  ASSERT_EQ(std::system(set_frame.c_str()), 0);
  for (int turn = 0; turn < 200 && plat_window_frame(device->window).top == 0; ++turn) {
    device->pump_messages(nullptr, false);
    thread_sleep(10);
  }
  const WinRect frame = plat_window_frame(device->window);
  ASSERT_EQ((std::array{frame.left, frame.top, frame.right, frame.bottom}), (std::array{3, 24, 5, 7}));
  ASSERT_EQ(device->set_mode(w + 2, h + 2, 0, 0), 1);
  EXPECT_EQ(corner_of_x_window(), corner) << "with the frame's left 3 and top 24";
  const WinRect r = plat_window_rect(device->window);
  EXPECT_EQ(r.right - r.left, w + 2);
}

TEST_F(DeviceTest, LeavingFullScreenForADialogHidesTheWindow) {
  EXPECT_EQ(device->leave_fullscreen(), 1);
  EXPECT_FALSE(plat_window_visible(device->window));
  EXPECT_FALSE(device->fullscreen);
}
