// Sprite and screen saves on a real window, decoded by PIL: a slot's pixels as
// PNG (exact), BMP (not fully opaque pixels in the key colour) and JPEG (close
// to the colour), the window as the user sees it upright and turned, opaque
// where blending lowered the window's alpha, the scratch slot of a screen save
// freed again, and failed saves raising error 3.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/rt_error.h"
#include "device_fixture.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/primitives.h"
#include "gfx2d/render_state.h"
#include "gfx2d/sprite_saving.h"
#include "gfx2d/texture_slots.h"
#include "gfx2d/viewport.h"
#include "image_fixtures.h"
#include "owned_text.h"

using namespace image_test;

class SpriteSavingTest : public DeviceTest {
 protected:
  std::string path(const std::string& name) { return temp_folder() + "/" + name; }

  // The whole window, then each user pixel of the user's w x h screen.
  Bytes user_screen(int& w, int& h) {
    const int W = device->width, H = device->height;
    Bytes window(static_cast<size_t>(W) * H * 4);
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, window.data());
    const bool turned = device->orientation == 1 || device->orientation == 3;
    w = turned ? H : W;
    h = turned ? W : H;
    Bytes out;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int wx, wy;
        device->user_to_window(x, y, wx, wy);
        const uint8_t* p = &window[(static_cast<size_t>(H - 1 - wy) * W + wx) * 4];
        out.insert(out.end(), p, p + 4);
      }
    }
    return out;
  }
};

TEST_F(SpriteSavingTest, SpriteSavesDecodeToTheSlotsPixels) {
  Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 5, 3));
  for (int i = 0; i < 15; ++i) {
    uint8_t* p = image.b.pixels + 4 * i;
    p[0] = static_cast<uint8_t>(40 * (i % 5) + 10), p[1] = static_cast<uint8_t>(60 * (i / 5) + 5);
    p[2] = static_cast<uint8_t>(7 * i), p[3] = 255;
  }
  image.b.pixels[4 * 6 + 3] = 254;
  image.b.pixels[4 * 13 + 3] = 0;
  ASSERT_TRUE(device->set_sprite_from_image(9, image.b, -1, false));
  Bytes bmp_want = image.pixels();
  for (size_t i = 0; i < bmp_want.size(); i += 4)
    if (bmp_want[i + 3] != 255) bmp_want[i] = 255, bmp_want[i + 1] = 0, bmp_want[i + 2] = 128, bmp_want[i + 3] = 255;
  // One colour for JPEG, whose blocks would blur a pattern.
  Image flat;
  ASSERT_TRUE(img_buffer_size(flat.b, 16, 16));
  for (int i = 0; i < 256; ++i) {
    uint8_t* p = flat.b.pixels + 4 * i;
    p[0] = 200, p[1] = 100, p[2] = 30, p[3] = 255;
  }
  ASSERT_TRUE(device->set_sprite_from_image(10, flat.b, -1, false));

  const struct {
    std::string name;
    int32_t slot;
    Bytes want;
    int tolerance;
  } cases[] = {{path("sprite.png"), 9, image.pixels(), 0},
               {path("sprite.bmp"), 9, bmp_want, 0},
               {path("sprite.jpg"), 10, flat.pixels(), 3}};
  std::vector<std::string> names;
  for (const auto& c : cases) {
    g_last_error = 5;
    spr_save_file(Text(c.name).s, c.slot);
    EXPECT_EQ(g_last_error, 0) << c.name;
    names.push_back(c.name);
  }
  const auto pil = pil_decode(names);
  for (const auto& c : cases) {
    ASSERT_TRUE(pil.count(c.name)) << c.name;
    const Decoded& d = pil.at(c.name);
    const auto [w, h] = device->sprite_size(c.slot);
    EXPECT_EQ(d.width, w) << c.name;
    EXPECT_EQ(d.height, h) << c.name;
    ASSERT_EQ(d.rgba.size(), c.want.size()) << c.name;
    int wrong = 0;
    for (size_t i = 0; i < c.want.size(); ++i) wrong += std::abs(d.rgba[i] - c.want[i]) > c.tolerance;
    EXPECT_EQ(wrong, 0) << c.name << ": bytes that PIL decodes otherwise";
  }
}

// The saved screen is the window as the user sees it; the save's copy goes
// into the highest free slot and is deleted again, the scratch slot when it is
// in use untouched.
TEST_F(SpriteSavingTest, ScreenSavesShowTheUsersScreenAndFreeTheirSlot) {
  Image held;
  ASSERT_TRUE(img_buffer_size(held.b, 4, 4));
  ASSERT_TRUE(device->set_sprite_from_image(SCRATCH_SPRITE_SLOT, held.b, -1, false));
  for (const int orientation : {0, 1}) {
    scr_set_orientation(orientation);
    draw_set_clear_colour(0x302010);
    draw_rect(10, 20, 100, 50, 0x00C0FF);
    draw_rect(200, 5, 30, 150, 0xFF4000);
    int w, h;
    const Bytes want = user_screen(w, h);
    const std::string name = path("screen" + std::to_string(orientation) + ".png");
    g_last_error = 5;
    scr_save_file(Text(name).s);
    EXPECT_EQ(g_last_error, 0) << name;
    const auto pil = pil_decode({name});
    ASSERT_TRUE(pil.count(name)) << name;
    const Decoded& d = pil.at(name);
    EXPECT_EQ(d.width, w) << name;
    EXPECT_EQ(d.height, h) << name;
    EXPECT_TRUE(d.rgba == want) << name << " holds other pixels than the window";
    EXPECT_EQ(device->texture_slots[SCRATCH_SPRITE_SLOT].width, 4) << name;
    EXPECT_EQ(device->find_free_sprite(), SCRATCH_SPRITE_SLOT - 1) << name << ": the copy's slot is free again";
  }
  scr_set_orientation(0);
}

// Blending leaves the window's alpha below 255 where it drew; a saved screen
// is what the window shows, opaque: no key colour in the BMP, no translucent
// pixels in the PNG.
TEST_F(SpriteSavingTest, ScreenSavesAreOpaqueWhereBlendingLeftTheWindowsAlphaLow) {
  draw_set_clear_colour(0x808080);
  draw_set_alpha_mode(-0.5);
  draw_rect(40, 30, 100, 60, 0x0000FF);
  draw_set_alpha_mode(-1);
  int w, h;
  Bytes want = user_screen(w, h);
  if (get(GL_ALPHA_BITS) != 0) {
    EXPECT_LT(want[(35 * w + 50) * 4 + 3], 255) << "the window's alpha where the rectangle blended";
  }
  for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
  const std::vector<std::string> names = {path("blended.bmp"), path("blended.png")};
  for (const std::string& name : names) {
    g_last_error = 5;
    scr_save_file(Text(name).s);
    EXPECT_EQ(g_last_error, 0) << name;
  }
  const auto pil = pil_decode(names);
  for (const std::string& name : names) {
    ASSERT_TRUE(pil.count(name)) << name;
    const Decoded& d = pil.at(name);
    ASSERT_EQ(d.rgba.size(), want.size()) << name;
    int wrong = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
      if (std::equal(want.begin() + i, want.begin() + i + 4, d.rgba.begin() + i)) continue;
      if (++wrong <= 3)
        ADD_FAILURE() << name << ": pixel (" << i / 4 % w << ", " << i / 4 / w << ") is (" << int{d.rgba[i]} << ", "
                      << int{d.rgba[i + 1]} << ", " << int{d.rgba[i + 2]} << ", " << int{d.rgba[i + 3]}
                      << "), the window shows (" << int{want[i]} << ", " << int{want[i + 1]} << ", "
                      << int{want[i + 2]} << ", 255)";
    }
    EXPECT_EQ(wrong, 0) << name;
  }
}

TEST_F(SpriteSavingTest, FailedSavesRaiseError3) {
  Image image;
  ASSERT_TRUE(img_buffer_size(image.b, 4, 4));
  ASSERT_TRUE(device->set_sprite_from_image(9, image.b, -1, false));
  const std::string unwritable = path("no such folder/x.png");
  for (const std::string& name : {unwritable, std::string("mem://00000010.00001000.png"), std::string("")}) {
    g_last_error = 0;
    scr_save_file(Text(name).s);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE) << "screen to '" << name << "'";
    g_last_error = 0;
    spr_save_file(Text(name).s, 9);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE) << "sprite to '" << name << "'";
  }
  EXPECT_EQ(device->find_free_sprite(), SCRATCH_SPRITE_SLOT) << "failed screen saves free their slot too";
  for (const int32_t slot : {11, -1, TEXTURE_SLOT_COUNT}) {
    g_last_error = 0;
    spr_save_file(Text(path("free.png")).s, slot);
    EXPECT_EQ(g_last_error, ERR_NO_SUCH_FILE) << "slot " << slot;
  }
}
