// Pixel-exact collision on a real OpenGL context: opaque and one-pixel
// sprites, overlaps at the edges, animation frames (in range, past the image,
// negative and not square), and the alpha masks: read from the texture once, kept while
// the texture is unchanged, and read again after the slot is filled anew (the
// built-in font put into a font slot too).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "core/rt_error.h"
#include "device_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/pixel_collision.h"
#include "gfx2d/screen_grab.h"
#include "gfx2d/screens.h"
#include "gfx2d/texture_slots.h"
#include "image_fixtures.h"
#include "owned_text.h"

namespace {

using AlphaAt = std::function<int(int x, int y)>;

const AlphaAt OPAQUE = [](int, int) { return 255; };
const AlphaAt CLEAR = [](int, int) { return 0; };

AlphaAt only_pixel(int px, int py, int alpha = 255) {
  return [=](int x, int y) { return x == px && y == py ? alpha : 0; };
}

class PixelCollisionTest : public DeviceTest {
 protected:
  // A w x h sprite in the slot, pixel (x, y) (top-left origin) of alpha a(x, y).
  void put(int32_t slot, int w, int h, const AlphaAt& a) {
    PixelBuffer image;
    ASSERT_TRUE(img_buffer_size(image, w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = image.pixels + (y * w + x) * 4;
        p[0] = 200;
        p[1] = 100;
        p[2] = 50;
        p[3] = static_cast<uint8_t>(a(x, y));
      }
    ASSERT_TRUE(device->set_sprite_from_image(slot, image, -1, false));
    img_buffer_reset(image);
  }
};

TEST_F(PixelCollisionTest, OpaqueSpritesCollideWhereTheirRectanglesOverlap) {
  put(1, 10, 10, OPAQUE);
  put(2, 10, 10, OPAQUE);
  const struct {
    int ax, ay, bx, by, expected;
  } cases[] = {
      {0, 0, 9, 9, 1},      // overlap 1 x 1 at the bottom-right corner
      {0, 0, 10, 10, 0},    // corners only touch
      {0, 0, 10, 0, 0},     // edges only touch
      {0, 0, 9, 0, 1},      // one column
      {0, 0, 0, 10, 0},
      {0, 0, -9, -9, 1},    // the top-left corner
      {0, 0, -10, 5, 0},
      {5, 5, 5, 5, 1},
      {0, 0, 100, 100, 0},
      {INT_MAX - 5, INT_MAX - 5, INT_MAX - 5, INT_MAX - 5, 1},  // no overflow at the far end
      {INT_MIN, INT_MIN, INT_MIN + 9, INT_MIN + 9, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spr_collision(1, c.ax, c.ay, 2, c.bx, c.by), c.expected)
        << "a at (" << c.ax << ", " << c.ay << "), b at (" << c.bx << ", " << c.by << ")";
  }
}

TEST_F(PixelCollisionTest, AOnePixelSpriteCollidesOnlyWhereThatPixelMeetsAnOpaqueOne) {
  put(1, 10, 10, only_pixel(3, 4, 1));  // the faintest alpha still counts
  put(2, 2, 2, OPAQUE);
  put(3, 2, 2, only_pixel(1, 1));
  put(4, 10, 10, CLEAR);
  const struct {
    int32_t b;
    int bx, by, expected;
  } cases[] = {
      {2, 3, 4, 1}, {2, 2, 3, 1}, {2, 4, 4, 0}, {2, 3, 5, 0}, {2, 0, 0, 0}, {2, 8, 8, 0},
      {3, 2, 3, 1},  // b's only pixel lands on a's
      {3, 3, 4, 0},  // b's clear pixel covers a's opaque one
      {4, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spr_collision(1, 0, 0, c.b, c.bx, c.by), c.expected) << "slot " << c.b << " at (" << c.bx << ", "
                                                                   << c.by << ")";
    EXPECT_EQ(spr_collision(c.b, c.bx, c.by, 1, 0, 0), c.expected) << "the other way round";
  }
}

TEST_F(PixelCollisionTest, FramesCollideOnlyThroughTheirOwnPixels) {
  // 64 x 32, two 32 x 32 frames: frame 0 opaque, frame 1 clear but for image
  // pixel (60, 5). The image is as wide as its texture, so a column outside
  // the frame grid would run into the neighbouring mask row.
  put(1, 64, 32, [](int x, int y) { return x < 32 || (x == 60 && y == 5) ? 255 : 0; });
  device->set_anim_frame_size(1, 32, 32);
  put(2, 32, 32, OPAQUE);
  const struct {
    int32_t frame;
    int bx, by, expected;
  } cases[] = {
      {0, 8, 0, 1},
      {1, 8, 0, 1},   // screen column 28 is image column 60
      {1, 8, 6, 0},   // the pixel's row is above b
      {1, 29, 0, 0},  // image columns 61..63 only
      {1, 28, 5, 1},
      {2, 0, 0, 0},   // below the image
      {1000, 0, 0, 0},
      {INT_MAX, 0, 0, 0},
      {-1, 0, 0, 0},  // left of the image: never a wrap into the row below
      {INT_MIN, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spr_anim_collision(1, c.frame, 0, 0, 2, 0, c.bx, c.by), c.expected)
        << "frame " << c.frame << ", b at (" << c.bx << ", " << c.by << ")";
  }
  // Frames on both sides: frame 1's pixel at screen (28, 5) against the
  // other sprite's frame 0 only where that frame lies.
  EXPECT_EQ(spr_anim_collision(1, 1, 0, 0, 1, 0, 28, 5), 1);
  EXPECT_EQ(spr_anim_collision(1, 1, 0, 0, 1, 1, 28, 5), 0);
  // Without a frame size the whole image is frame 0, whatever the number.
  EXPECT_EQ(spr_anim_collision(2, 7, 0, 0, 2, -3, 31, 31), 1);

  // 16 x 8 frames in a 32 x 32 picture, two to a row, opaque only in the
  // third row of frames (image rows 16..23): rows of frames are 8 pixels apart.
  put(3, 32, 32, [](int, int y) { return y >= 16 && y < 24 ? 255 : 0; });
  device->set_anim_frame_size(3, 16, 8);
  const struct {
    int32_t frame, expected;
  } flat_frames[] = {{4, 1}, {5, 1}, {2, 0}, {3, 0}, {6, 0}, {0, 0}};
  for (const auto& c : flat_frames) {
    EXPECT_EQ(spr_anim_collision(3, c.frame, 0, 0, 2, 0, 0, 0), c.expected) << "16 x 8 frame " << c.frame;
  }
}

TEST_F(PixelCollisionTest, MasksAreReadOnceAndAgainAfterTheSlotIsFilledAnew) {
  put(1, 10, 10, OPAQUE);
  put(2, 10, 10, OPAQUE);
  EXPECT_EQ(device->alpha_masks[1], nullptr) << "no mask before a test needs it";
  ASSERT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 1);
  const AlphaMask* first = device->alpha_masks[1].get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 16);
  EXPECT_EQ(first->height, 16);

  // Cleared behind the slot table's back: the cached mask still answers.
  const std::vector<uint8_t> clear(16 * 16 * 4, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(device->texture_slots[1].name));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, clear.data());
  EXPECT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 1) << "the mask was read again";
  EXPECT_EQ(device->alpha_masks[1].get(), first);

  put(1, 10, 10, CLEAR);
  EXPECT_EQ(device->alpha_masks[1], nullptr) << "filling the slot frees its mask";
  EXPECT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 0) << "the new pixels";
  put(1, 10, 10, only_pixel(9, 9));
  EXPECT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 1);

  device->delete_sprite(2);
  EXPECT_EQ(device->alpha_masks[2], nullptr) << "a delete frees the mask";
  EXPECT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 0) << "a free slot";
  EXPECT_EQ(device->alpha_masks[2], nullptr) << "no mask for a free slot";
}

TEST_F(PixelCollisionTest, GrabsAndScreensInUseFreeTheirSlotsMasks) {
  put(1, 10, 10, CLEAR);
  put(2, 10, 10, OPAQUE);
  ASSERT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 0);
  ASSERT_NE(device->alpha_masks[1], nullptr);
  // An opaque grab of the window into slot 1.
  device->fill_rect(0, 0, 10, 10, 0x00FF00);
  spr_grab(1, 0, 0, 10, 10);
  EXPECT_EQ(device->alpha_masks[1], nullptr) << "a grab frees the mask";
  EXPECT_EQ(spr_collision(1, 0, 0, 2, 5, 5), 1) << "the grabbed pixels";

  ASSERT_EQ(scr_create(3, 4, 10, 10), 1);
  ASSERT_EQ(spr_collision(4, 0, 0, 2, 5, 5), 0) << "a new screen is transparent";
  ASSERT_NE(device->alpha_masks[4], nullptr);
  scr_use(3);
  EXPECT_EQ(device->alpha_masks[4], nullptr) << "using the screen frees its sprite's mask";
  scr_use(-1);
}

// A font file that cannot be found puts the built-in font in: its picture,
// transparent in the empty cells of codes 0..31 and white in the letter A at
// (10, 33), answers the next test.
TEST_F(PixelCollisionTest, TheBuiltInFontPutInAfterAFailedLoadFreesTheFontSlotsMask) {
  constexpr int32_t FONT = 3, SLOT = FONT_SLOT_BASE + FONT;
  put(SLOT, 128, 64, OPAQUE);
  put(2, 1, 1, OPAQUE);
  ASSERT_EQ(spr_collision(SLOT, 0, 0, 2, 0, 0), 1);
  ASSERT_NE(device->alpha_masks[SLOT], nullptr);
  Text missing(image_test::temp_folder() + "/no such font.png");
  font_load(missing.s, FONT);
  ASSERT_EQ(g_last_error, ERR_NO_SUCH_FILE);
  ASSERT_EQ(device->texture_slots[SLOT].width, 128) << "the built-in font took the slot";
  EXPECT_EQ(device->alpha_masks[SLOT], nullptr) << "the upload frees the mask";
  EXPECT_EQ(spr_collision(SLOT, 0, 0, 2, 0, 0), 0) << "an empty cell of the built-in font";
  EXPECT_EQ(spr_collision(SLOT, 0, 0, 2, 10, 33), 1) << "the letter A";
}

TEST_F(PixelCollisionTest, SlotsOutsideTheTableNeverCollide) {
  put(1, 10, 10, OPAQUE);
  EXPECT_FALSE(device->pixel_overlap(1, 0, 0, 1, 0, 0, 3, 3, 3, 10)) << "an empty rectangle";
  EXPECT_EQ(device->alpha_masks[1], nullptr) << "no mask fetched for an empty rectangle";
  for (int32_t bad : {-1, 65536, INT_MIN, INT_MAX}) {
    EXPECT_EQ(spr_collision(1, 0, 0, bad, 0, 0), 0) << bad;
    EXPECT_EQ(spr_collision(bad, 0, 0, 1, 0, 0), 0) << bad;
    EXPECT_EQ(spr_anim_collision(bad, 0, 0, 0, 1, 0, 0, 0), 0) << bad;
    EXPECT_FALSE(device->pixel_overlap(1, 0, 0, bad, 0, 0, 0, 0, 10, 10)) << bad;
    device->fetch_alpha_mask(bad);
    device->free_alpha_mask(bad);
  }
}

}  // namespace
