// 2D primitives on a real window (Mesa under X): rectangles, outlines of
// lines, single lines and pixels read back where the projection puts them in
// every orientation and with a virtual screen; the pixel read-back command;
// the colour key drawn with alpha 0; the colour back to white afterwards.
#include "gfx2d/primitives.h"

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "draw_target_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/render_state.h"

namespace {

// Colours hold blue in the high byte and red in the low one, so FILL is red 0xE0, green 0x40, blue
// 0x20.
constexpr int32_t FILL = 0x2040E0;
constexpr int32_t LEFTWARD = 0x11C022;
constexpr int32_t OUTLINE = 0xD05010;
constexpr int32_t LINE = 0x808080;
constexpr int32_t PIXEL = 0xFFFFFF;

}  // namespace

using PrimitivesTest = DrawTargetTest;

// Each shape is probed just inside and just outside its borders, so a shift of a single pixel in
// any target fails.
TEST_P(PrimitivesTest, ShapesLandWhereTheUserCoordinatesPutThem) {
  // The far edges are exclusive: x 10 with width 30 fills columns 10..39, y 20 with height 15
  // fills rows 20..34.
  draw_rect(10, 20, 30, 15, FILL);
  // Columns 71..80: a negative width ends at x.
  draw_rect(80, 40, -10, -5, LEFTWARD);
  // Each line starts on the pixel where the one before ended. The corners are probed as well as
  // the sides, and (60, 55) must stay background because nothing fills the outline.
  draw_line(50, 50, 70, 50, OUTLINE);
  draw_line(70, 50, 70, 60, OUTLINE);
  draw_line(70, 60, 50, 60, OUTLINE);
  draw_line(50, 60, 50, 50, OUTLINE);
  draw_line(0, 0, 10, 0, LINE);
  draw_pixel(100, 5, PIXEL);

  std::vector<Probe> probes = {
      {10, 20, FILL}, {39, 34, FILL}, {25, 27, FILL}, {9, 20, BACKGROUND}, {40, 34, BACKGROUND},
      {10, 19, BACKGROUND}, {39, 35, BACKGROUND},
      {71, 36, LEFTWARD}, {80, 40, LEFTWARD}, {70, 38, BACKGROUND}, {81, 38, BACKGROUND},
      {80, 35, BACKGROUND}, {80, 41, BACKGROUND},
      {50, 50, OUTLINE}, {70, 50, OUTLINE}, {70, 60, OUTLINE}, {50, 60, OUTLINE}, {60, 50, OUTLINE},
      {70, 55, OUTLINE}, {60, 60, OUTLINE}, {50, 55, OUTLINE}, {60, 55, BACKGROUND},
      {51, 51, BACKGROUND}, {49, 55, BACKGROUND}, {71, 55, BACKGROUND}, {60, 61, BACKGROUND},
      {11, 0, BACKGROUND}, {0, 1, BACKGROUND},
      {100, 5, PIXEL}, {99, 5, BACKGROUND}, {101, 5, BACKGROUND}, {100, 4, BACKGROUND},
      {100, 6, BACKGROUND}};
  // Both end pixels of the line and every one between.
  for (int x = 0; x <= 10; ++x) probes.push_back({x, 0, LINE});

  expect_pixels(probes);
}

TEST_P(PrimitivesTest, PixelsReadBackWhereTheyWereDrawn) {
  // The bytes within each colour differ, so swapped channels show: 0x010203 would come back as
  // 0x030201.
  const Probe pixels[] = {{0, 0, 0x010203}, {119, 0, 0xFEFDFC}, {0, 119, 0x00FF80},
                          {119, 119, 0x8000FE}, {37, 83, 0x123456}};
  for (const Probe& p : pixels) {
    int fx, fy;
    // draw_read_pixel takes frame coordinates while draw_pixel takes user ones, so the point is
    // converted before the read.
    frame_point(p.x, p.y, fx, fy);
    draw_pixel(p.x, p.y, p.colour);
    EXPECT_EQ(draw_read_pixel(fx, fy), p.colour) << "pixel (" << p.x << ", " << p.y << ")";
    // Flipping the flag sends the same read through the other transfer format. It must be flipped
    // back before the next pixel; EXPECT_EQ carries on after a failure, so that still happens.
    device->bgra_supported = !device->bgra_supported;
    EXPECT_EQ(draw_read_pixel(fx, fy), p.colour) << "pixel (" << p.x << ", " << p.y << "), other transfer";
    device->bgra_supported = !device->bgra_supported;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, PrimitivesTest, ::testing::ValuesIn(TARGETS), target_name);

// A suite of its own lets these cases run on TARGETS[0] alone.
class PrimitivesWindowTest : public DrawTargetTest {};

TEST_P(PrimitivesWindowTest, TheColourKeyDrawsWithAlphaZero) {
  const int32_t key = device->transparent_colour;
  draw_rect(0, 0, 20, 20, key);
  int alpha = -1;
  EXPECT_EQ(user_pixel(5, 5, &alpha), BACKGROUND) << "blending on: the key changes nothing";
  EXPECT_EQ(alpha, 0xFF);
  // With blending off, colour and alpha land in the frame buffer as drawn, which makes the key's
  // alpha 0 readable.
  draw_set_alpha_mode(0);
  draw_rect(0, 0, 20, 20, key);
  draw_line(30, 0, 40, 0, key);
  draw_pixel(50, 0, key);
  // One point each from the rectangle, the line and the single pixel.
  for (auto [x, y] : {std::pair{5, 5}, {35, 0}, {50, 0}}) {
    EXPECT_EQ(user_pixel(x, y, &alpha), key) << "blending off at (" << x << ", " << y << ")";
    EXPECT_EQ(alpha, 0) << "at (" << x << ", " << y << ")";
  }
  draw_set_transparent_colour(-1);
  EXPECT_EQ(device->font_colour_key, -1);
  // Blending is still off and key holds the old colour, so this square overwrites alpha 0 with the
  // alpha now drawn.
  draw_rect(0, 0, 20, 20, key);
  user_pixel(5, 5, &alpha);
  EXPECT_EQ(alpha, 0xFF) << "no key: the old key colour is opaque";
}

TEST_P(PrimitivesWindowTest, ColourIsWhiteWithTheAlphaModesAlphaAfterEveryPrimitive) {
  draw_set_alpha_mode(-0.5);
  draw_rect(0, 0, 4, 4, 0x0000FF);
  draw_line(0, 0, 4, 4, 0x00FF00);
  // Drawing the key last, with its alpha of 0, shows that the alpha mode's 0.5 is put back
  // afterwards.
  draw_pixel(1, 1, device->transparent_colour);
  float colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ((std::vector<float>(colour, colour + 4)), (std::vector<float>{1, 1, 1, 0.5f}));
  const ColourCache& c = g_colour_cache;
  EXPECT_EQ((std::vector<float>{c.r, c.g, c.b, c.a}), (std::vector<float>{1, 1, 1, 0.5f}));
  // (3, 0) lies in the rectangle but off the diagonal line; red is (16 + 255) / 2 = 135, give or
  // take rounding.
  EXPECT_NEAR(user_pixel(3, 0) & 0xFF, (0x10 + 0xFF) / 2, 1) << "half the red over the background";
}

TEST_P(PrimitivesWindowTest, PointsOutsideTheWindowReadAsZero) {
  // White covers the window whichever way it is turned, so a 0 can only come from the bounds
  // check.
  draw_rect(0, 0, 320, 320, 0xFFFFFF);
  const bool turned = GetParam().orientation % 2 == 1;
  const int w = turned ? 240 : 320, h = turned ? 320 : 240;
  // w and h are the first positions outside; the extreme integers would expose an overflow in the
  // check.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {w, 0}, {0, h}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}})
    EXPECT_EQ(draw_read_pixel(x, y), 0) << "(" << x << ", " << y << ")";
  EXPECT_EQ(draw_read_pixel(w - 1, h - 1), 0xFFFFFF);
  // The most negative sizes cover no wrapped-around area.
  draw_rect(INT_MIN, INT_MIN, INT_MIN, INT_MIN, 0x00FF00);
  EXPECT_EQ(draw_read_pixel(0, 0), 0xFFFFFF);
}

TEST_P(PrimitivesWindowTest, ProbeShowsHowTheBufferHoldsTheKeyAndPutsThePixelBack) {
  EXPECT_EQ(device->probe_transparent_colour(), 0x10203000) << "blending on: the background shows";
  draw_set_alpha_mode(0);
  // The cast is needed because 0xFF008000 does not fit a positive int32_t.
  EXPECT_EQ(device->probe_transparent_colour(), static_cast<int32_t>(0xFF008000u));
  EXPECT_EQ(draw_read_pixel(4, 4), BACKGROUND);
  // Black is a real key, unlike -1, which means none.
  draw_set_transparent_colour(0);
  EXPECT_EQ(device->probe_transparent_colour(), 0);
}

INSTANTIATE_TEST_SUITE_P(Plain, PrimitivesWindowTest, ::testing::Values(TARGETS[0]), target_name);
