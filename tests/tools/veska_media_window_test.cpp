// The viewer's media on a real device: each font image loads through the font
// command itself (scale 1 and widths measured from its ink, where the
// built-in fall-back has scale 4 and one width for all), and the pictures load
// as sprites and the height maps as bump maps, without an error.
#include <gtest/gtest.h>

#include <string>

#include "core/rt_error.h"
#include "gfx2d/device_fixture.h"
#include "gfx2d/fonts.h"
#include "gfx2d/sprite_loading.h"
#include "owned_text.h"

namespace {

const std::string MEDIA = TORVANE_BINARY_DIR "/";

using MediaOnDevice = DeviceTest;

TEST_F(MediaOnDevice, EveryFontLoadsFromItsFile) {
  const struct {
    const char* name;
    int cell_width, cell_height;
  } fonts[] = {
      {"fontsys1.png", 6, 10}, {"fontsys1Gray.png", 6, 10}, {"fontsys1R.png", 6, 10},     {"fontsys1G.png", 6, 10},
      {"fontsys1B.png", 6, 10}, {"fontsys2.png", 12, 20},   {"fontsys1Gray2.png", 5, 8},
  };
  int32_t slot = 0;
  for (const auto& f : fonts) {
    const Text name(MEDIA + "System/Fonts/" + f.name);
    font_load(name.s, slot);
    EXPECT_EQ(g_last_error, 0) << f.name;
    EXPECT_EQ(device->font_scale[slot], 1.0f) << f.name << " (the built-in font has scale 4)";
    EXPECT_EQ(device->font_cell_size(slot), std::pair(f.cell_width, f.cell_height)) << f.name;
    const int bar = device->text_width(slot, "|", 1), m = device->text_width(slot, "M", 1);
    EXPECT_TRUE(bar > 0 && bar < m && m <= f.cell_width)
        << f.name << ": expected 0 < width of | < width of M <= cell, got " << bar << " and " << m;
    ++slot;
  }
}

TEST_F(MediaOnDevice, PicturesLoadAsSpritesAndHeightMapsAsBumpMaps) {
  const struct {
    const char* name;
    bool bump_map;
    int width, height;
  } pictures[] = {
      {"System/Texture/Grid.png", false, 512, 512},   {"System/Texture/Prism1.png", false, 256, 256},
      {"Media/Textures/Checker.png", false, 256, 256}, {"Media/Textures/Bricks.png", false, 256, 256},
      {"System/Bumpmap/Bumpmap1.png", true, 256, 256}, {"Media/Bumpmaps/Bricks.png", true, 256, 256},
      {"Media/Bumpmaps/Waves.png", true, 256, 256},
  };
  for (const auto& p : pictures) {
    const Text name(MEDIA + p.name);
    if (p.bump_map) {
      spr_load_bumpmap(name.s, 1);
    } else {
      spr_load(name.s, 1);
    }
    EXPECT_EQ(g_last_error, 0) << p.name;
    EXPECT_EQ(device->sprite_size(1), std::pair(p.width, p.height)) << p.name;
  }
}

}  // namespace
