// Sprite loading on a real OpenGL context: BMP, PNG and JPEG files and
// "mem://" blocks loaded into slots and read back against PIL's decoding,
// the colour key and its bleed, auto handles, animation strips, bump maps,
// failed loads, and pixel arrays in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/rt_array.h"
#include "core/rt_error.h"
#include "device_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/sprite_loading.h"
#include "gfx2d/texture_slots.h"
#include "image_fixtures.h"
#include "owned_text.h"

using namespace image_test;

namespace {

// An int array released at scope end.
struct IntArray {
  // Starts zeroed, so words() of an array that no call has filled sees null data and returns an
  // empty vector.
  RtArray a{};
  ~IntArray() { arr_release(a); }
  std::vector<uint32_t> words() const {
    const auto* p = static_cast<const uint32_t*>(a.data);
    return p ? std::vector<uint32_t>(p, p + a.count) : std::vector<uint32_t>();
  }
};

// Copies the R, G, B, A bytes straight into words, so on a little-endian machine red lands in the
// lowest byte and alpha in the highest: opaque red FF 00 00 FF becomes 0xFF0000FF, the layout
// slot_words() returns.
std::vector<uint32_t> words_of(const Bytes& rgba) {
  std::vector<uint32_t> w(rgba.size() / 4);
  std::memcpy(w.data(), rgba.data(), rgba.size());
  return w;
}

// A 24-bit BMP of the given pixels (R, G, B per pixel, rows top-down).
Bytes bmp24(int w, int h, const std::vector<std::array<uint8_t, 3>>& rgb) {
  // A BMP of positive height stores its bottom row first and each pixel as blue, green, red, hence
  // the downward loop and the reversed components.
  Bytes rows;
  const size_t row_bytes = bmp_row_bytes(w, 24);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const auto& p = rgb[y * w + x];
      rows.insert(rows.end(), {p[2], p[1], p[0]});
    }
    // Pads the row to a multiple of 4 bytes: 5 pixels make 15 bytes and take 1 more, while rows of
    // 4 or 16 pixels take none.
    rows.resize(rows.size() + row_bytes - size_t(w) * 3);
  }
  return bmp_file({40, 24, false, w, h}, 0, &rows);
}

}  // namespace

class SpriteLoadingTest : public DeviceTest {
 protected:
  // ASSERT cannot be used in a function that returns a value, so a failed read is recorded here
  // and the test goes on with whatever the array holds.
  std::vector<uint32_t> slot_words(int32_t slot) {
    IntArray out;
    EXPECT_EQ(spr_to_pixel_array(out.a, slot), 1) << "slot " << slot;
    return out.words();
  }
};

TEST_F(SpriteLoadingTest, FilesAndMemoryBlocksOfEachKindReadBackAsPilDecodesThem) {
  const Bytes bmp = bmp_file({40, 24, false, 5, 3}, 11);
  const Bytes png = png_file({PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 7, 5}, 12);
  const Bytes jpeg = jpeg_file({JCS_RGB, 3, 90, 2, false, 0, 9, 6}, 13);
  const std::vector<std::string> paths = {write_file("a.bmp", bmp), write_file("a.png", png),
                                          write_file("a.jpg", jpeg)};
  auto pil = pil_decode(paths);
  const MemBlock png_block(png), jpeg_block(jpeg);
  // The memory blocks hold the same bytes as the files, so PIL's decoding of the file serves for
  // both.
  const struct {
    std::string name, decoded_from;
  } cases[] = {{paths[0], paths[0]}, {paths[1], paths[1]}, {paths[2], paths[2]},
               {png_block.name, paths[1]}, {jpeg_block.name, paths[2]}};
  for (const auto& c : cases) {
    // A planted error: the 0 below then proves that a good load clears it.
    g_last_error = 5;
    spr_load(Text(c.name).s, 40);
    EXPECT_EQ(g_last_error, 0) << c.name;
    const Decoded& want = pil.at(c.decoded_from);
    EXPECT_EQ(device->sprite_size(40), std::make_pair(want.width, want.height)) << c.name;
    EXPECT_EQ(slot_words(40), words_of(want.rgba)) << c.name;
  }
}

TEST_F(SpriteLoadingTest, TheColourKeyBleedsButAutoSpritesStayOpaque) {
  // Pink is the colour key after construction; only (2, 1) red and (2, 2)
  // blue are not keyed.
  const std::array<uint8_t, 3> PINK = {255, 0, 128};
  std::vector<std::array<uint8_t, 3>> rgb(16, PINK);
  rgb[1 * 4 + 2] = {255, 0, 0};
  rgb[2 * 4 + 2] = {0, 0, 255};
  const std::string path = write_file("keyed.bmp", bmp24(4, 4, rgb));
  spr_load(Text(path).s, 3);
  const std::vector<uint32_t> w = slot_words(3);
  ASSERT_EQ(w.size(), 16u);
  // Lowest byte first, the word is red 7F, green 0, blue 7F, alpha 0. The two unkeyed neighbours
  // of (1, 1) average to it: red (255 + 0) / 2 = 127, blue (0 + 255) / 2 = 127.
  EXPECT_EQ(w[1 * 4 + 1], 0x007F007Fu) << "transparent, its colour bled from red and blue";
  EXPECT_EQ(w[1 * 4 + 2], 0xFF0000FFu);
  EXPECT_EQ(w[0], 0u) << "no neighbour on the border counts";

  ASSERT_TRUE(device->load_sprite_auto(1, path.c_str()));
  const int32_t slot = device->auto_sprites[1];
  EXPECT_EQ(slot, SCRATCH_SPRITE_SLOT);
  EXPECT_EQ(slot_words(slot)[0], 0xFF8000FFu) << "auto sprites take no colour key";
  // Loading again replaces the handle's sprite; a file that does not decode
  // leaves it as it was.
  ASSERT_TRUE(device->load_sprite_auto(1, path.c_str()));
  EXPECT_EQ(device->auto_sprites[1], SCRATCH_SPRITE_SLOT);
  // The reload must not keep a second slot for the same handle, or the next free one would lie
  // lower still.
  EXPECT_EQ(spr_find_free(), SCRATCH_SPRITE_SLOT - 1);
  const std::string text = write_file("text.bmp", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(device->load_sprite_auto(1, text.c_str()));
  EXPECT_EQ(device->auto_sprites[1], SCRATCH_SPRITE_SLOT);
  EXPECT_FALSE(device->load_sprite_auto(8, path.c_str()));
}

TEST_F(SpriteLoadingTest, FailedLoadsLeaveTheSlotFreeAndRaiseError3) {
  const std::string good = write_file("good.bmp", bmp_file({40, 24, false, 4, 4}, 3));
  const std::string text = write_file("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  GLint limit = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  // One pixel wider than the driver's limit, or than 16384 where the driver allows more: a limit
  // of 8192 gives 8193, a limit of 32768 gives 16385.
  const std::string wide = write_file("wide.bmp", bmp_file({40, 24, false, std::min(limit, 16384) + 1, 1}, 4));
  const struct {
    std::string name;
    int32_t error;
  } cases[] = {{"", 0}, {temp_folder() + "/missing.bmp", 3}, {text, 3}, {wide, 3}};
  for (const auto& c : cases) {
    // Each round fills the slot again, so width 0 afterwards shows that the failed load emptied
    // it, and frame width 2 that the failed call's 1 x 1 was not taken.
    spr_load_anim(Text(good).s, 6, 2, 2);
    ASSERT_EQ(device->sprite_size(6).first, 4);
    g_last_error = 5;
    spr_load_anim(Text(c.name).s, 6, 1, 1);
    EXPECT_EQ(g_last_error, c.error) << "'" << c.name << "'";
    EXPECT_EQ(device->texture_slots[6].width, 0) << "'" << c.name << "'";
    EXPECT_EQ(device->texture_slots[6].frame_width, 2) << "'" << c.name << "' keeps the frame size";
  }
  spr_load_anim(Text(good).s, 6, 1, 3);
  EXPECT_EQ(device->texture_slots[6].frame_height, 3);
  // The slot holds the good sprite again at this point. The failed bump map has to empty it, since
  // the last check of this test reads it as a free slot.
  spr_load_bumpmap(Text("").s, 6);
  EXPECT_EQ(g_last_error, 3) << "a bump map without a name is not found";
  g_last_error = 5;
  spr_load(Text(good).s, TEXTURE_SLOT_COUNT);
  EXPECT_EQ(g_last_error, 0) << "a slot outside the table is ignored";
  PixelBuffer out;
  EXPECT_FALSE(device->read_sprite_pixels(6, out)) << "a free slot";
}

TEST_F(SpriteLoadingTest, ABumpMapOfAFlatHeightFieldPointsStraightUp) {
  // Blue is the height; 16 x 16 fills its texture, whose edges wrap.
  const std::string path = write_file("flat.bmp", bmp24(16, 16, std::vector<std::array<uint8_t, 3>>(256, {9, 200, 100})));
  spr_load_bumpmap(Text(path).s, 4);
  EXPECT_EQ(g_last_error, 0);
  const std::vector<uint32_t> w = slot_words(4);
  // The normal of a flat field is (0, 0, 1). Mapping -1..1 to 0..255 turns x and y into 127 (7F)
  // and z into 255 (FF), and alpha is FF on top.
  EXPECT_EQ(w, std::vector<uint32_t>(256, 0xFFFF7F7Fu));
}

TEST_F(SpriteLoadingTest, PixelArraysBothWays) {
  IntArray in;
  arr_dim_int(in.a, 6, 0, 0, 0);
  // Some words carry colour at low or zero alpha, such as 0x0000FF00, green at alpha 0. A colour
  // key, a bleed or premultiplied alpha would alter them.
  const uint32_t words[6] = {0xFF0000FF, 0x80FF0000, 0x0000FF00, 0x12345678, 0xFFFFFFFF, 0x00000000};
  for (int i = 0; i < 6; ++i) arr_at1<int32_t>(in.a, i) = static_cast<int32_t>(words[i]);
  ASSERT_EQ(spr_from_pixel_array(in.a, 10, 3, 2), 1);
  EXPECT_EQ(device->sprite_size(10), std::make_pair(3, 2));
  EXPECT_EQ(slot_words(10), std::vector<uint32_t>(words, words + 6)) << "alpha from the array, no key, no bleed";
  // Into another slot and back.
  IntArray out;
  ASSERT_EQ(spr_to_pixel_array(out.a, 10), 1);
  EXPECT_EQ(out.a.ndims, 1);
  ASSERT_EQ(spr_from_pixel_array(out.a, 11, 2, 3), 1);
  EXPECT_EQ(slot_words(11), out.words());
  // A size that does not match the array changes nothing.
  const int32_t name = device->texture_slots[10].name;
  // 4 x 4 asks for 16 words and the array has 6. The unchanged texture name shows that no new
  // texture was made.
  EXPECT_EQ(spr_from_pixel_array(in.a, 10, 4, 4), 0);
  EXPECT_EQ(device->texture_slots[10].name, name);
  EXPECT_EQ(spr_from_pixel_array(in.a, 70000, 3, 2), 0);
  EXPECT_EQ(spr_to_pixel_array(out.a, 12), 0) << "a free slot";
  EXPECT_EQ(spr_to_pixel_array(out.a, -1), 0);

  // Straight from a file, colour-keyed and bled like a sprite.
  const Bytes png = png_file({PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 6, 4}, 21);
  const std::string path = write_file("pixels.png", png);
  const Decoded want = pil_decode({path}).at(path);
  int32_t w = 0, h = 0;
  IntArray file;
  ASSERT_EQ(img_load_pixel_array(Text(path).s, w, h, file.a), 1);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(h, 4);
  EXPECT_EQ(file.words(), words_of(want.rgba));
  // Not found: error 3; not an image: no error; the outputs untouched both ways.
  const std::string text = write_file("pixels.txt", {'x', 'y', 'z'});
  for (const std::string& name : {temp_folder() + "/none.png", text}) {
    w = h = -7;
    // Without this, the error 3 of the missing file would still be set when the text file is
    // expected to give 0.
    rt_clear_last_error();
    EXPECT_EQ(img_load_pixel_array(Text(name).s, w, h, file.a), 0) << name;
    EXPECT_EQ(g_last_error, name == text ? 0 : 3) << name;
    EXPECT_EQ(w, -7);
    EXPECT_EQ(file.a.count, 24);
  }
}
