// Texture slots on a real OpenGL context: padded sizes, scales and the
// bottom-up layout read back with glGetTexImage, the mip-mapped twin's levels
// byte for byte, the free-slot searches, deletes and refills, uploads of
// rectangles, and the refusals (slots outside the table, images past the
// texture size limit, empty images).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/texture_slots.h"

namespace {

using Texel = std::array<int, 4>;

// Pixel (x, y) is R = x, G = y, B = 90, A = 255: every pixel tells where it is.
PixelBuffer position_image(int w, int h) {
  // The coordinates are stored as single bytes, so the pattern stays unique up to 256 pixels each
  // way; the tests use it for images of at most 64 x 40. Row 0 is the top row. The caller releases
  // the buffer with img_buffer_reset.
  PixelBuffer image;
  img_buffer_size(image, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = image.pixels + (y * w + x) * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 90;
      p[3] = 255;
    }
  return image;
}

// One texture level as read back: RGBA bytes without gaps between rows, row 0 first, which is the
// bottom row of the picture. at() does no range check, so the callers keep c below width and r
// below height.
struct Level {
  int width = 0, height = 0;
  std::vector<uint8_t> texels;
  Texel at(int c, int r) const {
    const uint8_t* p = &texels[(r * width + c) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Reads the level's size from the driver first and sizes the vector from it. A level that was not
// specified reports width 0, so the vector stays empty and no pixels are fetched; the tests use
// that to show where a chain of levels ends. The texture stays bound afterwards.
Level read_level(int32_t name, int level) {
  Level l;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &l.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &l.height);
  l.texels.resize(static_cast<size_t>(l.width) * l.height * 4);
  // A row is width * 4 bytes, already a multiple of 4, so this alignment adds no padding and the
  // indexing in at() holds.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  if (!l.texels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, l.texels.data());
  return l;
}

int tex_param(int32_t name, GLenum what) {
  GLint v = 0;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(name));
  glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
  return v;
}

// The twin's levels as the reduction rules give them, computed apart from the
// in-place code: the padded block squared by averaging pairs, then each level
// from the one before with weights 4, 2, 2, 1 (and the edge rules).
std::vector<Level> expected_twin(const Level& padded) {
  Level l = padded;
  // Works for blocks at least as wide as they are high. A 64 x 16 block goes to 32 x 16, then to
  // 16 x 16; a square block passes through unchanged.
  while (l.width > l.height) {
    Level n{l.width / 2, l.height, std::vector<uint8_t>(l.texels.size() / 2)};
    for (int r = 0; r < n.height; ++r)
      for (int c = 0; c < n.width; ++c)
        for (int k = 0; k < 4; ++k)
          n.texels[(r * n.width + c) * 4 + k] = static_cast<uint8_t>((l.at(2 * c, r)[k] + l.at(2 * c + 1, r)[k]) >> 1);
    l = n;
  }
  // The squared block is level 0 of the twin, and each halving below adds one level down to 1 x 1.
  // From 16 x 16 that makes five levels.
  std::vector<Level> levels{l};
  while (l.width > 1) {
    Level n{l.width / 2, l.height / 2, std::vector<uint8_t>(l.texels.size() / 4)};
    for (int r = 0; r < n.height; ++r)
      for (int c = 0; c < n.width; ++c)
        for (int k = 0; k < 4; ++k) {
          // Source texel (2c, 2r) is the lower left of its group of four. Row numbers grow upwards
          // in the texture, so 2r + 1 is the row above.
          const int s0 = l.at(2 * c, 2 * r)[k], right = l.at(2 * c + 1, 2 * r)[k];
          const int diagonal = l.at(2 * c + 1, 2 * r + 1)[k], above = l.at(2 * c, 2 * r + 1)[k];
          // False in the last column or the last row of the smaller level. There the neighbours
          // across that edge are left out and the weights are 2 and 1 over 3; the far corner
          // copies s0 alone. For a 1 x 1 result both are false, so it is a plain copy.
          const bool ic = c < n.width - 1, ir = r < n.height - 1;
          // The full weights add up to 9, so four texels of 255 give 2295 / 9 = 255 and the cast
          // loses nothing. The division drops the remainder, and since the test compares exact
          // bytes, the rounding is part of the rule.
          n.texels[(r * n.width + c) * 4 + k] = static_cast<uint8_t>(
              ic && ir ? (4 * s0 + 2 * right + 2 * diagonal + above) / 9
              : ic     ? (2 * s0 + right) / 3
              : ir     ? (2 * s0 + above) / 3
                       : s0);
        }
    l = n;
    levels.push_back(l);
  }
  return levels;
}

}  // namespace

class TextureSlotTest : public DeviceTest {};

TEST_F(TextureSlotTest, PaddedSizesScalesAndTheBottomUpLayout) {
  // Each side grows to the next power of two, with 16 as the least: 17 gives 32, 40 gives 64, and
  // 1 and 3 give 16.
  const struct {
    int w, h, pw, ph;
  } cases[] = {{16, 16, 16, 16}, {17, 16, 32, 16}, {1, 1, 16, 16}, {64, 16, 64, 16}, {3, 40, 16, 64}};
  for (const auto& c : cases) {
    PixelBuffer image = position_image(c.w, c.h);
    // The same slot takes all the cases in turn, so each one after the first also replaces a
    // texture of another size. The check after the loop relies on 3 x 40 being last.
    ASSERT_TRUE(device->set_sprite_from_image(100, image, -1, false));
    const TextureSlot& s = device->texture_slots[100];
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
    EXPECT_EQ(s.padded_width, c.pw) << what;
    EXPECT_EQ(s.padded_height, c.ph) << what;
    EXPECT_EQ(s.width, c.w) << what;
    EXPECT_EQ(s.height, c.h) << what;
    // Exact comparison works because the divisor is a power of two: 17 / 32 is 0.53125 without
    // rounding.
    EXPECT_EQ(s.u_scale, static_cast<float>(c.w) / c.pw) << what;
    EXPECT_EQ(s.v_scale, static_cast<float>(c.h) / c.ph) << what;
    Level t = read_level(s.name, 0);
    ASSERT_EQ(t.width, c.pw) << what;
    ASSERT_EQ(t.height, c.ph) << what;
    // Counts the mismatches so that a wrong layout reports its first three texels and not
    // thousands.
    int wrong = 0;
    for (int r = 0; r < t.height; ++r)
      for (int col = 0; col < t.width; ++col) {
        // Texture row 0 holds the image's bottom row; the rest is transparent black.
        const Texel want = col < c.w && r < c.h ? Texel{col, c.h - 1 - r, 90, 255} : Texel{0, 0, 0, 0};
        if (t.at(col, r) != want && wrong++ < 3)
          ADD_FAILURE() << what << ": texel (" << col << ", " << r << ") expected " << ::testing::PrintToString(want)
                        << ", got " << ::testing::PrintToString(t.at(col, r));
      }
    EXPECT_EQ(tex_param(s.name, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(tex_param(s.name, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(tex_param(s.twin_name, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(tex_param(s.twin_name, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    img_buffer_reset(image);
  }
  EXPECT_FLOAT_EQ(device->texture_slots[100].u_scale, 3.0f / 16) << "the last case stays";

  // Font slots: nearest filtering, no twin.
  PixelBuffer font = position_image(20, 10);
  ASSERT_TRUE(device->set_sprite_from_image(FONT_SLOT_BASE + 1, font, -1, false));
  const TextureSlot& f = device->texture_slots[FONT_SLOT_BASE + 1];
  EXPECT_EQ(f.twin_name, 0);
  EXPECT_EQ(tex_param(f.name, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(tex_param(f.name, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  img_buffer_reset(font);
}

TEST_F(TextureSlotTest, TwinLevelsByteForByte) {
  // 64 x 16: two horizontal halvings give level 0 16 x 16, then 8, 4, 2, 1.
  PixelBuffer image;
  img_buffer_size(image, 64, 16);
  // A fixed seed gives the same noise on each run. The multiplication wraps at 32 bits, which is
  // defined for unsigned values, and the byte is taken from the high bits because the low bits of
  // such a generator repeat quickly.
  uint32_t seed = 12345;
  for (int i = 0; i < 64 * 16 * 4; ++i) {
    seed = seed * 1103515245u + 12345u;
    image.pixels[i] = static_cast<uint8_t>(seed >> 23);
  }
  ASSERT_TRUE(device->set_sprite_from_image(7, image, -1, false));
  const TextureSlot& s = device->texture_slots[7];
  // The expectation starts from the main texture as read back, so this test judges the reduction
  // alone; the padded layout has its own test.
  const std::vector<Level> expected = expected_twin(read_level(s.name, 0));
  ASSERT_EQ(expected.size(), 5u);
  for (size_t level = 0; level < expected.size(); ++level) {
    Level got = read_level(s.twin_name, static_cast<int>(level));
    EXPECT_EQ(got.width, expected[level].width) << "level " << level;
    EXPECT_EQ(got.height, expected[level].height) << "level " << level;
    EXPECT_EQ(got.texels, expected[level].texels) << "level " << level;
  }
  EXPECT_EQ(read_level(s.twin_name, 5).width, 0) << "no level past 1 x 1";
  EXPECT_EQ(read_level(s.name, 1).width, 0) << "the main texture has one level";
  img_buffer_reset(image);

  // Texels 100, 50 (bottom row) and 20, 10 (the row above) reduce to
  // (4 * 100 + 2 * 50 + 2 * 10 + 20) / 9 = 60.
  img_buffer_size(image, 16, 16);
  // Each entry is x, y and the value for all four channels. Image rows 15 and 14 become texture
  // rows 0 and 1. The values tell the weights apart: with the diagonal and the upper texel
  // exchanged the result would be 550 / 9 = 61.
  const int corner[4][3] = {{0, 15, 100}, {1, 15, 50}, {0, 14, 20}, {1, 14, 10}};
  for (const auto& p : corner) std::memset(image.pixels + (p[1] * 16 + p[0]) * 4, p[2], 4);
  ASSERT_TRUE(device->set_sprite_from_image(8, image, -1, false));
  const int32_t twin = device->texture_slots[8].twin_name;
  EXPECT_EQ(read_level(twin, 1).at(0, 0), (Texel{60, 60, 60, 60}));
  EXPECT_EQ(read_level(twin, 4).at(0, 0), read_level(twin, 3).at(0, 0)) << "1 x 1 is texel (0, 0) of 2 x 2";
  img_buffer_reset(image);
}

TEST_F(TextureSlotTest, SlotsFoundFreedDeletedAndRefilled) {
  PixelBuffer image = position_image(16, 8);
  // The search runs from the scratch slot downwards, so filling that slot moves the answer down by
  // one.
  EXPECT_EQ(spr_find_free(), SCRATCH_SPRITE_SLOT);
  ASSERT_TRUE(device->set_sprite_from_image(SCRATCH_SPRITE_SLOT, image, -1, false));
  EXPECT_EQ(spr_find_free(), SCRATCH_SPRITE_SLOT - 1);

  // A font slot counts as free while its image is narrower than 16 pixels.
  EXPECT_EQ(device->find_free_font(), FONT_COUNT - 1);
  PixelBuffer narrow = position_image(15, 8);
  ASSERT_TRUE(device->set_sprite_from_image(FONT_SLOT_BASE + 31, narrow, -1, false));
  EXPECT_EQ(device->find_free_font(), 31);
  ASSERT_TRUE(device->set_sprite_from_image(FONT_SLOT_BASE + 31, image, -1, false));
  EXPECT_EQ(device->find_free_font(), 30);

  // A delete frees both textures and keeps the frame size.
  ASSERT_TRUE(device->set_sprite_from_image(5, image, -1, false));
  device->set_anim_frame_size(5, 4, 2);
  // A reference into the table, so the checks below see slot 5 change through the delete, the
  // refill and the freed handle.
  const TextureSlot& s = device->texture_slots[5];
  // Copied before the delete, which sets the slot's names to 0; the old names are needed to ask GL
  // whether the textures are gone.
  const GLuint name = s.name, twin = s.twin_name;
  EXPECT_EQ(spr_texture_name(5), static_cast<int32_t>(name));
  device->delete_sprite(5);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_FALSE(glIsTexture(twin));
  EXPECT_EQ(s.name, 0);
  EXPECT_EQ(s.twin_name, 0);
  EXPECT_EQ(s.padded_width, -1);
  EXPECT_EQ(s.padded_height, -1);
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.u_scale, 1.0f);
  EXPECT_EQ(s.frame_width, 4);
  EXPECT_EQ(spr_texture_name(5), 0);
  ASSERT_TRUE(device->set_sprite_from_image(5, image, -1, false));
  // The new image is 16 x 8, yet the frame stays 4 x 2: loading an image does not reset the frame
  // size.
  EXPECT_EQ(s.frame_width, 4);
  EXPECT_EQ(s.frame_height, 2);

  // Auto handles: freeing deletes the slot the handle keeps.
  device->auto_sprites[2] = 5;
  EXPECT_EQ(device->free_auto_sprite(2), -1);
  EXPECT_EQ(device->auto_sprites[2], -1);
  EXPECT_EQ(s.width, 0);
  ASSERT_TRUE(device->set_sprite_from_image(6, image, -1, false));
  device->auto_sprites[7] = 6;
  device->free_all_sprites();
  EXPECT_EQ(device->auto_sprites[7], -1);
  EXPECT_EQ(device->texture_slots[6].width, 0);
  EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE + 31].width, 0);
  // The scratch slot filled at the start is empty again, so the search is back at its first
  // answer.
  EXPECT_EQ(spr_find_free(), SCRATCH_SPRITE_SLOT);
  img_buffer_reset(image);
  img_buffer_reset(narrow);
}

TEST_F(TextureSlotTest, RefusalsLeaveTheTableAlone) {
  PixelBuffer image = position_image(4, 4);
  // Valid slots run from 0 to TEXTURE_SLOT_COUNT - 1, so the middle value is the first one past
  // the end. The table has one entry more than that, which lets the check after the loop read it.
  for (int32_t slot : {-1, TEXTURE_SLOT_COUNT, 70000}) {
    EXPECT_FALSE(device->set_sprite_from_image(slot, image, -1, false)) << "slot " << slot;
    device->delete_sprite(slot);
    EXPECT_EQ(device->sprite_size(slot), std::make_pair(0, 0)) << "slot " << slot;
    EXPECT_EQ(spr_texture_name(slot), 0) << "slot " << slot;
  }
  EXPECT_EQ(device->texture_slots[TEXTURE_SLOT_COUNT].width, 0) << "the spare entry is never written";
  // A value other than -1 shows whether a refused handle number clears handle 0 by mistake.
  // Handles run from 0 to 7, so 8 is the first one refused.
  device->auto_sprites[0] = 3;
  for (int32_t n : {-1, 8, 1000}) EXPECT_EQ(device->free_auto_sprite(n), -1);
  EXPECT_EQ(device->auto_sprites[0], 3);
  device->auto_sprites[0] = -1;

  // Empty and oversized images leave the slot deleted.
  ASSERT_TRUE(device->set_sprite_from_image(9, image, -1, false));
  PixelBuffer empty;
  EXPECT_FALSE(device->set_sprite_from_image(9, empty, -1, false));
  // The slot was filled just before, so a name of 0 proves that the failed load deleted the old
  // texture.
  EXPECT_EQ(device->texture_slots[9].name, 0);
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  PixelBuffer wide;
  // One pixel wider than the smaller of the driver's limit and 16384: a limit of 8192 gives 8193,
  // a limit of 32768 gives 16385. The height of 1 keeps the buffer small.
  ASSERT_TRUE(img_buffer_size(wide, std::min(limit, 16384) + 1, 1));
  ASSERT_TRUE(device->set_sprite_from_image(9, image, -1, false));
  EXPECT_FALSE(device->set_sprite_from_image(9, wide, -1, false));
  EXPECT_EQ(device->texture_slots[9].name, 0);
  EXPECT_EQ(device->texture_slots[9].width, 0);
  img_buffer_reset(wide);
  img_buffer_reset(image);
}

TEST_F(TextureSlotTest, UploadOfARectangle) {
  PixelBuffer image = position_image(5, 4);
  // Starting from 0 makes the upload create a texture and hand its name back here.
  int32_t name = 0;
  // From (2, 1) to the image's right and bottom edges: 3 x 3.
  ASSERT_TRUE(tex_upload_region(image, 2, 1, 0, 0, name, nullptr, false, true));
  Level t = read_level(name, 0);
  EXPECT_EQ(t.width, 16);
  // The rectangle is flipped like a whole image: its lower left pixel is (2, 3) and its upper
  // right (4, 1). Column 3 is already padding.
  EXPECT_EQ(t.at(0, 0), (Texel{2, 3, 90, 255}));
  EXPECT_EQ(t.at(2, 2), (Texel{4, 1, 90, 255}));
  EXPECT_EQ(t.at(3, 0), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(tex_param(name, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  // A rectangle reaching past the image: the part outside stays 0.
  const int32_t first = name;
  ASSERT_TRUE(tex_upload_region(image, -1, 2, 3, 3, name, nullptr, false, false));
  EXPECT_EQ(name, first) << "a given name is specified anew";
  t = read_level(name, 0);
  // The rectangle covers x from -1 to 1 and y from 2 to 4, so texel (c, r) shows image pixel (c -
  // 1, 4 - r). Column 0 and row 0 fall outside the 5 x 4 image.
  EXPECT_EQ(t.at(0, 2), (Texel{0, 0, 0, 0}));
  EXPECT_EQ(t.at(1, 2), (Texel{0, 2, 90, 255}));
  EXPECT_EQ(t.at(2, 1), (Texel{1, 3, 90, 255}));
  EXPECT_EQ(t.at(1, 0), (Texel{0, 0, 0, 0})) << "row 4 lies below the image";
  // Nothing to upload: false and the name unchanged.
  EXPECT_FALSE(tex_upload_region(image, 5, 0, 0, 0, name, nullptr, false, false));
  EXPECT_FALSE(tex_upload_region(image, 0, 0, -3, 2, name, nullptr, false, false));
  EXPECT_EQ(name, first);
  // This texture belongs to no slot, so the test has to delete it itself.
  GLuint n = static_cast<GLuint>(name);
  glDeleteTextures(1, &n);
  img_buffer_reset(image);
}
