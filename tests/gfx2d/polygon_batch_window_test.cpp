// The polygon batch on a real window (Mesa under X): coloured and textured
// polygons and strips read back where the user coordinates put them in every
// orientation and with a virtual screen; the vertex layout of strip joins and
// texture positions; tint, colour key and the colour left behind; the filter
// of a texture left bound through an untextured batch.
#include "gfx2d/polygon_batch.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "draw_target_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"

namespace {

constexpr int32_t WHITE = 0xFFFFFF;
constexpr int32_t TRIANGLES = 0x4080C0;
constexpr int32_t STRIP = 0xC02060;
// The sprite's quarters: top left, top right, bottom left, bottom right.
constexpr int32_t QUARTERS[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};
constexpr int SPRITE = 7;

// An 8 x 4 sprite in quarters of 4 x 2.
void make_quartered_sprite(OpenGLPrisms& d, int slot) {
  PixelBuffer image;
  ASSERT_TRUE(img_buffer_size(image, 8, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const int32_t c = QUARTERS[(y < 2 ? 0 : 2) + (x < 4 ? 0 : 1)];
      uint8_t* p = image.pixels + (y * 8 + x) * 4;
      img_store_keyed(p, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, -1);
    }
  ASSERT_TRUE(d.set_sprite_from_image(slot, image, -1, false));
  img_buffer_reset(image);
}

void quad(float x0, float y0, float x1, float y1, int32_t colour) {
  draw_poly_vertex(x0, y0, 0, 0, colour);
  draw_poly_vertex(x0, y1, 0, 0, colour);
  draw_poly_vertex(x1, y0, 0, 0, colour);
  draw_poly_vertex(x1, y1, 0, 0, colour);
}

}  // namespace

using PolygonBatchTest = DrawTargetTest;

TEST_P(PolygonBatchTest, PolygonsAndStripsLandWhereTheUserCoordinatesPutThem) {
  // Two separate triangles making one rectangle.
  draw_poly_begin(-1, 1);
  for (auto [x, y] : {std::pair{10, 10}, {40, 10}, {40, 30}, {10, 10}, {40, 30}, {10, 30}})
    draw_poly_vertex(x, y, 0, 0, TRIANGLES);
  draw_poly_end();
  // Two strips, cut apart: nothing is drawn between them.
  draw_poly_begin(-1, 2);
  quad(50, 10, 70, 30, STRIP);
  draw_poly_new_strip();
  quad(90, 10, 110, 30, STRIP);
  draw_poly_end();
  // The sprite stretched over a fan, untinted.
  make_quartered_sprite(*device, SPRITE);
  draw_set_smoothing(0);
  draw_poly_begin(SPRITE, 0);
  draw_poly_vertex(20, 40, 0, 0, WHITE);
  draw_poly_vertex(60, 40, 8, 0, WHITE);
  draw_poly_vertex(60, 80, 8, 4, WHITE);
  draw_poly_vertex(20, 80, 0, 4, WHITE);
  draw_poly_end();
  EXPECT_FALSE(g_poly_tinted);

  expect_pixels({
      {10, 10, TRIANGLES}, {39, 29, TRIANGLES}, {11, 28, TRIANGLES}, {38, 11, TRIANGLES},
      {9, 20, BACKGROUND}, {40, 20, BACKGROUND}, {25, 9, BACKGROUND}, {25, 30, BACKGROUND},
      {50, 10, STRIP}, {69, 29, STRIP}, {90, 10, STRIP}, {109, 29, STRIP},
      {71, 20, BACKGROUND}, {80, 20, BACKGROUND}, {89, 20, BACKGROUND}, {110, 20, BACKGROUND},
      {21, 41, QUARTERS[0]}, {58, 41, QUARTERS[1]}, {21, 78, QUARTERS[2]}, {58, 78, QUARTERS[3]},
      {19, 60, BACKGROUND}, {60, 60, BACKGROUND}, {40, 39, BACKGROUND}, {40, 80, BACKGROUND}});
}

INSTANTIATE_TEST_SUITE_P(Targets, PolygonBatchTest, ::testing::ValuesIn(TARGETS), target_name);

class PolygonBatchWindowTest : public DrawTargetTest {};

TEST_P(PolygonBatchWindowTest, StripCutsRepeatTheVerticesAroundTheJoin) {
  draw_poly_begin(-1, 2);
  draw_poly_new_strip();
  EXPECT_EQ(g_poly_vertices.size, 0) << "a cut right after begin adds nothing";
  for (int i = 1; i <= 4; ++i) draw_poly_vertex(i, 0, 0, 0, WHITE);
  draw_poly_new_strip();
  draw_poly_new_strip();
  for (int i = 1; i <= 4; ++i) draw_poly_vertex(10 + i, 0, 0, 0, WHITE);
  std::vector<float> xs;
  for (int i = 0; i < g_poly_vertices.size; ++i) xs.push_back(g_poly_vertices.data[i].x);
  EXPECT_EQ(xs, (std::vector<float>{1, 2, 3, 4, 4, 11, 11, 12, 13, 14}));
  // A new begin empties the batch.
  draw_poly_begin(-1, 0);
  EXPECT_EQ(g_poly_vertices.size, 0);
}

TEST_P(PolygonBatchWindowTest, TexturePositionsArePixelsFromTheSpritesTopLeft) {
  PixelBuffer image;
  ASSERT_TRUE(img_buffer_size(image, 100, 50));
  ASSERT_TRUE(device->set_sprite_from_image(SPRITE, image, -1, false));
  img_buffer_reset(image);
  ASSERT_EQ(device->texture_slots[SPRITE].padded_width, 128);
  ASSERT_EQ(device->texture_slots[SPRITE].padded_height, 64);
  draw_poly_begin(SPRITE, 0);
  draw_poly_vertex(0, 0, 0, 0, WHITE);
  draw_poly_vertex(0, 0, 100, 50, WHITE);
  const BatchVertex* v = g_poly_vertices.data;
  EXPECT_EQ((std::vector<float>{v[0].u, v[0].v, v[1].u, v[1].v}),
            (std::vector<float>{0, 50.0f / 64, 100.0f / 128, 0}));
}

TEST_P(PolygonBatchWindowTest, ColoursTintAndTheKeyHasAlphaZero) {
  draw_poly_begin(-1, 0);
  draw_poly_vertex(0, 0, 0, 0, WHITE);
  EXPECT_FALSE(g_poly_tinted);
  draw_poly_vertex(0, 0, 0, 0, 0xFEFFFF);
  EXPECT_TRUE(g_poly_tinted);
  const BatchVertex& p = g_poly_vertices.data[1];
  EXPECT_EQ((std::vector<int>{p.r, p.g, p.b, p.a}), (std::vector<int>{0xFF, 0xFF, 0xFE, 0xFF}));

  // A square in the key: invisible with blending on, alpha 0 with it off.
  const int32_t key = device->transparent_colour;
  for (bool blending : {true, false}) {
    draw_set_alpha_mode(blending ? -1 : 0);
    draw_poly_begin(-1, 2);
    quad(0, 0, 20, 20, key);
    draw_poly_end();
    EXPECT_EQ(g_poly_vertices.data[0].a, 0);
    int alpha = -1;
    EXPECT_EQ(user_pixel(10, 10, &alpha), blending ? BACKGROUND : key) << "blending " << blending;
    EXPECT_EQ(alpha, blending ? 0xFF : 0) << "blending " << blending;
  }

  // At alpha 0.5 an all-white batch is drawn with its colours, alpha 127.
  draw_set_alpha_mode(-0.5);
  draw_poly_begin(-1, 2);
  quad(30, 0, 50, 20, WHITE);
  EXPECT_EQ(g_poly_vertices.data[0].a, 127);
  draw_poly_end();
  EXPECT_TRUE(g_poly_tinted);
  EXPECT_NEAR(user_pixel(40, 10) & 0xFF, (0x10 + 0xFF) / 2, 1);
}

TEST_P(PolygonBatchWindowTest, ColourIsWhiteAfterATintedBatchThoughTheCacheHeldWhite) {
  dev_set_colour(1, 1, 1, 1);
  // What a driver may leave as the current colour after a colour array (Mesa
  // keeps the one before).
  glColor4f(0, 0, 0, 1);
  draw_poly_begin(-1, 2);
  quad(0, 0, 20, 20, 0x0000FF);
  draw_poly_end();
  float colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_EQ((std::vector<float>(colour, colour + 4)), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_FALSE(glIsEnabled(GL_DITHER));
  GLint shading = 0;
  glGetIntegerv(GL_SHADE_MODEL, &shading);
  EXPECT_EQ(shading, GL_FLAT);
}

TEST_P(PolygonBatchWindowTest, OddModesSlotsAndEmptyBatchesDrawNothing) {
  draw_poly_begin(-1, 3);
  quad(0, 0, 20, 20, 0x0000FF);
  draw_poly_end();
  EXPECT_EQ(user_pixel(10, 10), BACKGROUND) << "mode 3";
  draw_poly_begin(-1, 0);
  draw_poly_end();
  // A slot past the table is no begin: the batch stays as it was.
  draw_poly_vertex(1, 2, 3, 4, WHITE);
  draw_poly_begin(65536, 0);
  draw_poly_begin(INT32_MAX, 0);
  EXPECT_EQ(g_poly_vertices.size, 1);
  EXPECT_EQ(device->bound_slot, -1);
}

// The batch's block is made with the device, and a batch without one (as none
// was made before any begin) draws nothing.
TEST_P(PolygonBatchWindowTest, AnEndBeforeAnyBeginDrawsNothing) {
  vec_free(g_poly_vertices);
  draw_poly_end();
  EXPECT_EQ(user_pixel(10, 10), BACKGROUND);
  DeviceTest::TearDown();
  open(320, 240);
  EXPECT_NE(g_poly_vertices.data, nullptr) << "the device's set-up makes the batch's block";
  EXPECT_EQ(g_poly_vertices.size, 0);
  draw_poly_end();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The font texture is still bound (texturing off) when an untextured batch
// draws; with smoothing on it must keep its nearest filter, so that text drawn
// at scale 4 afterwards shows only the built-in font's white ink, its dark
// outline and the background, never a blend.
TEST_P(PolygonBatchWindowTest, AnUntexturedBatchLeavesTheBoundTexturesFilter) {
  constexpr int32_t OUTLINE = 0x080808;
  device->build_default_font(0);
  const GLuint font = static_cast<GLuint>(device->texture_slots[FONT_SLOT_BASE].name);
  draw_set_smoothing(1);
  device->draw_text(0, "A", 0, 0, 0, 0, 1);
  draw_poly_begin(-1, 2);
  quad(0, 0, 20, 20, 0x0000FF);
  draw_poly_end();
  glBindTexture(GL_TEXTURE_2D, font);
  GLint mag = 0, min = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
  EXPECT_EQ(mag, GL_NEAREST);
  EXPECT_EQ(min, GL_NEAREST);

  draw_rect(0, 0, 100, 100, BACKGROUND);
  device->draw_text(0, "AB", 10.0f, 10.0f, 0, 0, 1);
  glFinish();
  int ink = 0, blended = 0;
  for (int y = 10; y < 42; ++y)
    for (int x = 10; x < 74; ++x) {
      const int32_t c = user_pixel(x, y);
      if (c == WHITE) ++ink;
      else if (c == OUTLINE) continue;
      else if (c != BACKGROUND) ++blended;
    }
  EXPECT_GT(ink, 0) << "the text shows";
  EXPECT_EQ(blended, 0) << "pixels between ink and background: the text was smoothed";
  draw_set_smoothing(0);
}

INSTANTIATE_TEST_SUITE_P(Plain, PolygonBatchWindowTest, ::testing::Values(TARGETS[0]), target_name);
