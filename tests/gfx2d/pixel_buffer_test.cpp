// Pixel-buffer operations on small exact fixtures: sizing and reuse, the bleed
// into transparent pixels, the height-to-normal-map filter (values worked out
// by hand from its formula), the 2x enlargement and the built-in font image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx2d/pixel_buffer.h"

namespace {

struct Image {
  PixelBuffer b;
  ~Image() { img_buffer_reset(b); }
  uint8_t* at(int x, int y) { return b.pixels + (y * b.width + x) * 4; }
  std::string text(int x, int y) {
    const uint8_t* p = at(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
  }
  void fill(uint8_t r, uint8_t g, uint8_t bl, uint8_t a) {
    for (int i = 0; i < b.width * b.height; ++i) {
      uint8_t* p = b.pixels + i * 4;
      p[0] = r, p[1] = g, p[2] = bl, p[3] = a;
    }
  }
  void set(int x, int y, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), at(x, y)); }
};

TEST(PixelBuffer, SizingReusesCapacityAndClears) {
  Image image;
  EXPECT_EQ(image.b.own_alpha, 1);
  ASSERT_TRUE(img_buffer_size(image.b, 4, 3));
  EXPECT_EQ(image.b.capacity, 48);
  image.fill(9, 9, 9, 9);
  uint8_t* block = image.b.pixels;
  ASSERT_TRUE(img_buffer_size(image.b, 2, 2));
  EXPECT_EQ(image.b.pixels, block);
  EXPECT_EQ(image.b.capacity, 48);
  EXPECT_EQ(image.text(1, 1), "0,0,0,0");
  ASSERT_TRUE(img_buffer_size(image.b, 5, 3));
  EXPECT_EQ(image.b.capacity, 60);
  for (auto [w, h] : {std::pair<int64_t, int64_t>{-1, 2}, {2, -1}, {65536, 8192}, {1, INT32_MAX}}) {
    EXPECT_FALSE(img_buffer_size(image.b, w, h)) << w << " x " << h;
    EXPECT_TRUE(image.b.pixels == nullptr && image.b.capacity == 0 && image.b.own_alpha == 1) << w << " x " << h;
  }
}

TEST(PixelBuffer, GrabBufferExitHandlerResetsIt) {
  ASSERT_TRUE(img_buffer_size(g_grab_buffer, 2, 2));
  g_grab_buffer.own_alpha = 0;
  dev_grab_buffer_destroy();
  EXPECT_TRUE(g_grab_buffer.pixels == nullptr && g_grab_buffer.width == 0 && g_grab_buffer.capacity == 0 &&
              g_grab_buffer.own_alpha == 1);
}

TEST(PixelBuffer, BleedCountsOnlyOpaqueInnerNeighbours) {
  {  // All neighbours of (1, 1) lie on the border: it stays black.
    Image image;
    ASSERT_TRUE(img_buffer_size(image.b, 3, 3));
    image.fill(255, 0, 0, 255);
    image.set(1, 1, {0, 0, 0, 0});
    img_bleed_transparent(image.b);
    EXPECT_EQ(image.text(1, 1), "0,0,0,0");
    EXPECT_EQ(image.text(0, 0), "255,0,0,255");
  }
  Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 4, 4));
  image.fill(50, 60, 70, 0);
  image.set(2, 1, {255, 0, 0, 255});
  image.set(2, 2, {0, 0, 255, 255});
  img_bleed_transparent(image.b);
  struct Want {
    int x, y;
    const char* rgba;
  };
  for (Want w : {Want{1, 1, "127,0,127,0"}, Want{1, 2, "127,0,127,0"}, Want{3, 0, "255,0,0,0"},
                 Want{0, 0, "0,0,0,0"}, Want{3, 3, "0,0,255,0"}, Want{2, 1, "255,0,0,255"}, Want{0, 3, "0,0,0,0"}}) {
    EXPECT_EQ(image.text(w.x, w.y), w.rgba) << "pixel " << w.x << "," << w.y;
  }
}

TEST(PixelBuffer, NormalMapOfFlatAndPeakedHeights) {
  Image flat;
  ASSERT_TRUE(img_buffer_size(flat.b, 3, 2));
  flat.fill(1, 2, 77, 200);
  ASSERT_TRUE(img_height_to_normal_map(flat.b));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(flat.text(x, y), "127,127,255,200") << x << "," << y;
  }
  // One peak of height 255 in the middle of a 3 x 3 field; R and G are noise,
  // only B is the height. Neighbours wrap, so (2, 1) sees the peak on its left
  // and the far side (column 0) on its right.
  Image peak;
  ASSERT_TRUE(img_buffer_size(peak.b, 3, 3));
  peak.fill(90, 30, 0, 255);
  peak.set(1, 1, {5, 6, 255, 17});
  ASSERT_TRUE(img_height_to_normal_map(peak.b));
  struct Want {
    int x, y;
    const char* rgba;
  };
  // (0, 1): X = -2, Y = 0, N = 1/sqrt(5); (0, 0): X = -1, Y = 1, N = 1/sqrt(3).
  for (Want w : {Want{1, 1, "127,127,255,17"}, Want{0, 1, "13,127,184,255"}, Want{2, 1, "241,127,184,255"},
                 Want{1, 0, "127,241,184,255"}, Want{1, 2, "127,13,184,255"}, Want{0, 0, "53,201,201,255"},
                 Want{2, 2, "201,53,201,255"}}) {
    EXPECT_EQ(peak.text(w.x, w.y), w.rgba) << "pixel " << w.x << "," << w.y;
  }
}

TEST(PixelBuffer, Upscale2xMakesBlocks) {
  Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 2, 1));
  image.set(0, 0, {1, 2, 3, 4});
  image.set(1, 0, {5, 6, 7, 8});
  ASSERT_TRUE(img_upscale_2x(image.b));
  ASSERT_EQ(image.b.width, 4);
  ASSERT_EQ(image.b.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(image.text(x, y), x < 2 ? "1,2,3,4" : "5,6,7,8") << x << "," << y;
  }
}

// The letter A (code 65: cell 1 of cell row 4) as its glyph word 00A5394E
// draws it, bit r * 5 + col for pixel (col, r).
TEST(PixelBuffer, DefaultFontImage) {
  Image font;
  ASSERT_TRUE(img_build_default_font(font.b));
  ASSERT_EQ(font.b.width, 128);
  ASSERT_EQ(font.b.height, 64);
  EXPECT_EQ(font.text(10, 33), "255,255,255,255") << "A's glyph pixel (1, 0)";
  EXPECT_EQ(font.text(9, 33), "8,8,8,255") << "the outline left of it";
  const char* rows[6] = {".XXX.", ".X.X.", ".XXX.", ".X.X.", ".X.X.", "....."};
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 5; ++c) {
      bool white = font.text(8 + 1 + c, 32 + 1 + r) == "255,255,255,255";
      EXPECT_EQ(white, rows[r][c] == 'X') << "A at glyph pixel " << c << "," << r;
    }
  }
  // Codes 0..31 and every cell's column 7 stay empty; the space has no outline.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      if (y < 16 || x % 8 == 7 || (x < 8 && y >= 16 && y < 24)) {
        ASSERT_EQ(font.text(x, y), "0,0,0,0") << "pixel " << x << "," << y;
      }
    }
  }
  // A buffer with room enough is reused.
  uint8_t* block = font.b.pixels;
  ASSERT_TRUE(img_build_default_font(font.b));
  EXPECT_EQ(font.b.pixels, block);
}

}  // namespace
