// Fonts on a real window: glyph tables measured from font images made here,
// text in a loaded and in the built-in font read back where it lands (every
// orientation, with and without a virtual screen), text at 3D points, the
// width and size queries and the font commands' errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/rt_error.h"
#include "device_fixture.h"
#include "engine3d/engine.h"
#include "font_fixtures.h"
#include "gfx2d/device.h"
#include "gfx2d/fonts.h"
#include "gfx2d/render_state.h"
#include "owned_text.h"

using font_test::Colour;
using font_test::font_file;
using font_test::Ink;

namespace {

// Draws text and compares single window pixels with colours that follow from a cell's ink columns,
// its advance and the scale. FontTest puts the built-in font in slot 0 and a font image with known
// ink in slot INK_FONT. The text cases form a table that is drawn whole in each screen setup
// before any pixel is read. The other tests look at the glyph records, the width and size queries
// and the error code the commands leave. The current font and the scene matrix source are globals,
// which TearDown resets.
const Rgba CLEAR = {0x10, 0x20, 0x30, 0xFF};
const Rgba RED = {255, 0, 0, 255}, GREEN = {0, 255, 0, 255}, WHITE = {255, 255, 255, 255};
const Rgba DARK = {8, 8, 8, 255};
constexpr Colour INK_RED = {255, 0, 0, 255}, INK_GREEN = {0, 255, 0, 255}, INK_WHITE = {255, 255, 255, 255};

// Font 1: "A" red in columns 2..4 with a white top row, "B" green over the
// whole cell, "j" in columns 1..3 (so the space advances 4); 8 x 8 cells.
constexpr int32_t INK_FONT = 1;
// font_file paints the inks in list order, so the white row 0 of A has to follow its red cell or
// red would cover it.
std::vector<Ink> ink_font() {
  return {{'A', 2, 4, INK_RED}, {'A', 2, 4, INK_WHITE, 0}, {'B', 0, 7, INK_GREEN}, {'j', 1, 3, INK_WHITE}};
}

struct Probe {
  int x, y;  // user pixel
  Rgba colour;
};

// One drawing and the pixels it must leave. All cases are drawn before the first probe is read, so
// a new case needs an area that no other case paints.
struct TextCase {
  std::string what;
  std::function<void(OpenGLPrisms&)> draw;
  std::vector<Probe> probes;
};

std::vector<TextCase> text_cases() {
  // In the first case (10.2, 19.5) rounds up to (11, 20). A starts with its first ink column and
  // shows at 11..13, its advance 4 puts the space at 15, and the space's 4 puts B at 19..26. The
  // fixed case keeps whole cells: from 10, A's ink column 2 lands on 12 and B starts at 18.
  return {
      {"proportional from (10.2, 19.5): A 4 wide with its spacing column, the space as wide as j",
       [](OpenGLPrisms& d) { d.draw_text(INK_FONT, "A B", 10.2f, 19.5f, 0, 1, 0); },
       {{10, 21, CLEAR}, {11, 20, WHITE}, {13, 20, WHITE}, {11, 21, RED}, {13, 27, RED}, {14, 21, CLEAR},
        {16, 21, CLEAR}, {19, 21, GREEN}, {26, 27, GREEN}, {27, 21, CLEAR}, {11, 19, CLEAR}, {11, 28, CLEAR}}},
      {"fixed cells",
       [](OpenGLPrisms& d) { d.draw_text(INK_FONT, "AB", 10, 40, 0, 0, 0); },
       {{11, 41, CLEAR}, {12, 40, WHITE}, {12, 41, RED}, {14, 47, RED}, {15, 41, CLEAR}, {18, 41, GREEN},
        {25, 47, GREEN}, {26, 41, CLEAR}}},
      {"proportional at the font's scale 2",
       [](OpenGLPrisms& d) {
         d.font_scale[INK_FONT] = 2;
         // A's 3 ink columns become 6 pixels, 40..45, and its advance 8, so B covers 48..63. The
         // scale stays in the device, so it is put back for the later cases and setups.
         d.draw_text(INK_FONT, "AB", 40, 20, 0, 1, 1);
         d.font_scale[INK_FONT] = 1;
       },
       {{40, 20, WHITE}, {45, 21, WHITE}, {40, 22, RED}, {45, 35, RED}, {46, 30, CLEAR}, {47, 22, CLEAR},
        {48, 22, GREEN}, {63, 35, GREEN}, {64, 22, CLEAR}, {40, 36, CLEAR}}},
      {"a line feed is a glyph (empty here) and byte 128 ends the text",
       [](OpenGLPrisms& d) { d.draw_text(INK_FONT, "B\nB\x80" "B", 10, 60, 0, 1, 0); },
       {{10, 61, GREEN}, {17, 61, GREEN}, {18, 61, CLEAR}, {25, 61, CLEAR}, {26, 61, GREEN}, {33, 61, GREEN},
        {34, 61, CLEAR}, {38, 61, CLEAR}}},
      {"byte 193 draws glyph 65",
       [](OpenGLPrisms& d) { d.draw_text(INK_FONT, "\xC1", 40, 60, 0, 1, 0); },
       {{40, 60, WHITE}, {42, 61, RED}, {43, 61, CLEAR}}},
      {"built-in font through font_print",
       [](OpenGLPrisms&) {
         font_select(0, 1);
         Text t("AA");
         font_print(t.s, 60, 40, 1);
       },
       {{60, 40, CLEAR}, {61, 41, DARK}, {62, 41, WHITE}, {64, 41, WHITE}, {69, 41, DARK}, {70, 41, WHITE}}},
      {"built-in font at scale 2",
       [](OpenGLPrisms&) {
         font_select(0, 2);
         Text t("A");
         font_print(t.s, 80, 40, 0);
       },
       {{80, 40, CLEAR}, {82, 42, DARK}, {83, 43, DARK}, {84, 42, WHITE}, {85, 43, WHITE}}},
  };
}

}  // namespace

class FontTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    device->build_default_font(0);
    ASSERT_TRUE(device->load_font(INK_FONT, font_file("ink.png", 128, 64, ink_font()).c_str()));
  }
  // The matrix source and the current font are not part of the device; left set, they would reach
  // the next test.
  void TearDown() override {
    dev_set_scene_matrix_source(nullptr);
    g_current_font = 0;
    DeviceTest::TearDown();
  }
};

TEST_F(FontTest, GlyphColumnsAndWidthsAreMeasuredFromTheImagesAlpha) {
  // Higher than wide, so 16 rows of 8 x 16 cells and 256 glyphs of its own. Glyph 200 lies in
  // column 8, and its ink starts at 8 * 8 + 1 = 65.
  const std::string tall = font_file("tall.png", 128, 256, {{200, 1, 2, INK_WHITE, 15}});
  const std::string square = font_file("square.png", 128, 128, {{'A', 2, 4, INK_WHITE, 15}});
  const std::string narrow = font_file("narrow.bmp", 96, 48, {{'A', 0, 5, INK_WHITE}, {'B', 1, 3, INK_WHITE}});
  const std::string glyphs = font_file("glyphs.png", 128, 64,
                                       {{'A', 2, 6, INK_WHITE},
                                        {'B', 3, 7, INK_WHITE},
                                        {'D', 0, 0, INK_WHITE, 7},
                                        {'E', 0, 7, INK_WHITE},
                                        {'H', 4, 5, INK_WHITE},
                                        {'j', 1, 3, INK_WHITE}});
  ASSERT_TRUE(device->load_font(2, glyphs.c_str()));
  ASSERT_TRUE(device->load_font(3, tall.c_str()));
  ASSERT_TRUE(device->load_font(4, narrow.c_str()));
  ASSERT_TRUE(device->load_font(5, square.c_str()));
  // left is the first ink column, advance the ink's width plus one spacing column where the cell
  // has room, u0 the cell's x plus left, and u1 is u0 plus advance. A in column 1 with ink 2..6
  // has left 2, advance 5 + 1 = 6, u0 8 + 2 = 10 and u1 16. An empty cell keeps advance 8, but its
  // u0 equals u1.
  struct Case {
    const char* what;
    int32_t font, glyph;
    int left, advance;
    int u0, u1;  // texture columns: u times the padded width, 128 in each font
  } cases[] = {
      {"ink in 2..6 of 8: one spacing column", 2, 'A', 2, 6, 10, 16},
      {"ink touching the right edge: no spacing", 2, 'B', 3, 5, 19, 24},
      {"empty cell: the whole cell, no texture width", 2, 'C', 0, 8, 24, 24},
      {"ink only in the cell's last row", 2, 'D', 0, 2, 32, 34},
      {"full cell", 2, 'E', 0, 8, 40, 48},
      {"j", 2, 'j', 1, 4, 81, 85},
      {"the space is as wide as j", 2, ' ', 0, 4, 0, 4},
      {"128 glyphs: record 160 repeats the space as measured", 2, 160, 0, 8, 0, 0},
      {"128 glyphs: record 200 repeats 72", 2, 200, 4, 3, 68, 71},
      {"128 glyphs: record 234 repeats j", 2, 234, 1, 4, 81, 85},
      {"256 glyphs in a taller image, 16-row cells", 3, 200, 1, 3, 65, 68},
      {"256 glyphs: 72 is its own empty cell", 3, 72, 0, 8, 64, 64},
      {"BMP on black, keyed out; 6-pixel cells in a 128 texture", 4, 'A', 0, 6, 6, 12},
      {"BMP, 6-pixel cells", 4, 'B', 1, 4, 13, 17},
      {"a square image: 8 rows of 16-pixel cells, ink in the last row", 5, 'A', 2, 4, 10, 14},
  };
  for (const Case& c : cases) {
    const FontGlyph& g = device->glyphs[c.font][c.glyph];
    EXPECT_EQ(g.left, c.left) << c.what;
    EXPECT_EQ(g.advance, c.advance) << c.what;
    EXPECT_EQ(g.u0, c.u0 / 128.0f) << c.what;
    EXPECT_EQ(g.u1, c.u1 / 128.0f) << c.what;
  }
  const TextureSlot& s = device->texture_slots[FONT_SLOT_BASE + 4];
  EXPECT_EQ(s.width, 96);
  EXPECT_EQ(s.padded_width, 128);
  EXPECT_EQ(s.twin_name, 0) << "font slots have no twin";
  EXPECT_EQ(device->font_scale[4], 1.0f);

  // The built-in font: fixed 8-pixel cells in a 128 x 64 texture at scale 4.
  const TextureSlot& b = device->texture_slots[FONT_SLOT_BASE];
  EXPECT_EQ(b.width, 128);
  EXPECT_EQ(b.padded_height, 64);
  EXPECT_EQ(b.u_scale, 1.0f);
  EXPECT_EQ(device->font_scale[0], 4.0f);
  for (int32_t i : {0, 65, 127, 128 + 65, 255}) {
    const FontGlyph& g = device->glyphs[0][i];
    EXPECT_EQ(g.advance, 8) << "built-in glyph " << i;
    EXPECT_EQ(g.u0, (i % 16) * 8 / 128.0f) << "built-in glyph " << i;
    EXPECT_EQ(g.u1, ((i % 16) * 8 + 8) / 128.0f) << "built-in glyph " << i;
  }

  // A file neither loader reads frees the font's slot.
  const std::string junk = image_test::write_file("junk.png", image_test::noise(300, 7));
  // A scale other than 1 beforehand shows that the failed load resets it; the slot still holds the
  // texture loaded above.
  device->font_scale[2] = 3;
  EXPECT_FALSE(device->load_font(2, junk.c_str()));
  EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE + 2].width, 0);
  EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE + 2].name, 0);
  EXPECT_EQ(device->font_scale[2], 1.0f);
}

TEST_F(FontTest, TextLandsWhereItIsDrawnInEveryOrientationAndOnAVirtualScreen) {
  const std::vector<TextCase> cases = text_cases();
  in_every_screen_setup([&](const std::string& setup, int, const UserPixel& user_pixel) {
    for (const TextCase& c : cases) c.draw(*device);
    for (const TextCase& c : cases)
      for (const Probe& p : c.probes)
        EXPECT_EQ(user_pixel(p.x, p.y), p.colour) << setup << ", " << c.what << ": user pixel (" << p.x << ", "
                                                  << p.y << ")";
  });
}

// The steps share one frame with no clear between them, so each one that draws needs an area of
// its own.
TEST_F(FontTest, TextAtThreeDPointsProjectsOrFacesTheCamera) {
  const auto probe_all = [&](const std::vector<Probe>& probes, const std::string& what) {
    glFinish();
    for (const Probe& p : probes)
      EXPECT_EQ(pixel(p.x, p.y), p.colour) << what << ": pixel (" << p.x << ", " << p.y << ")";
  };
  draw_set_clear_colour(0x302010);
  // Nothing may appear yet. An AB centred over (160, 120) would put A's white row on (156, 112)
  // and B on (160, 115).
  device->draw_text_3d(INK_FONT, "AB", 0, 0, 0, 0, 0);
  probe_all({{156, 112, CLEAR}, {160, 115, CLEAR}}, "without a 3D engine");

  // The view moves x by 0.25; the projection is the identity.
  static const float VIEW[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};
  // Static, so that the callback below reads it without a capture and sees later changes. The copy
  // restores the identity on a repeated run, since the w = 0 step leaves the last element at 0.
  static float projection[16];
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::copy(identity, identity + 16, projection);
  dev_set_scene_matrix_source([](const Prisms3D&, float* view, float* proj) {
    std::copy(VIEW, VIEW + 16, view);
    std::copy(projection, projection + 16, proj);
  });
  Prisms3D engine(device);

  // (0.25, -0.5) in view space is (240, 180) on the 320 x 240 screen: the text
  // is centred by its fixed cells and stands on the point.
  device->draw_text_3d(INK_FONT, "AB", 0.25f, -0.5f, 0, 0, 0);
  // The view makes x 0.25 + 0.25 = 0.5, and (0.5 + 1) / 2 * 320 = 240; y is (1 + 0.5) / 2 * 240 =
  // 180. Two cells of 8 centred on 240 span 232..247, so A's ink is at 234..236 and B at 240..247,
  // in rows 172..179.
  probe_all({{233, 172, CLEAR}, {234, 172, WHITE}, {234, 173, RED}, {236, 179, RED}, {237, 175, CLEAR},
             {240, 173, GREEN}, {247, 179, GREEN}, {248, 175, CLEAR}, {234, 180, CLEAR}},
            "size 0, at the projected point");

  // A point that projects to w = 0 draws nothing; culling and lighting come back on.
  projection[15] = 0;
  // Both states are on before the call, so an early return at w = 0 that skipped restoring them
  // would show.
  dev_state_enable(RS_CULL_FACE);
  dev_state_enable(RS_LIGHTING);
  device->draw_text_3d(INK_FONT, "AB", 0, 0, 0, 0, 0);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  probe_all({{156, 112, CLEAR}, {160, 115, CLEAR}}, "w = 0");
  dev_state_disable(RS_CULL_FACE);
  dev_state_disable(RS_LIGHTING);

  // Facing the camera, drawn through the current (2D) matrices: the glyphs are
  // 8 x 2 high, the eye's up (+y) runs down the screen, so the top row is last.
  device->draw_text_3d(INK_FONT, "AB", 100, 150, 0, 2, 0);
  // Two cells of 8 * 2 pixels centred on 100 span 84..115: A's ink starts at 84 + 2 * 2 = 88, B at
  // 100. The rows run from 150 to 165, the last two of them white on A.
  probe_all({{87, 152, CLEAR}, {88, 152, RED}, {93, 152, RED}, {94, 152, CLEAR}, {88, 165, WHITE},
             {100, 152, GREEN}, {115, 152, GREEN}, {116, 152, CLEAR}, {88, 149, CLEAR}, {88, 166, CLEAR}},
            "size 2, fixed");
  // (4 + 8) * 2 = 24 pixels centred on 100 start at 88; after 6 ink and 2 spacing pixels of A, B
  // starts at 96.
  device->draw_text_3d(INK_FONT, "AB", 100, 200, 0, 2, 1);
  probe_all({{87, 202, CLEAR}, {88, 202, RED}, {93, 202, RED}, {94, 202, CLEAR}, {95, 202, CLEAR},
             {96, 202, GREEN}, {111, 202, GREEN}, {112, 202, CLEAR}},
            "size 2, proportional: centred on its total advance");
}

TEST_F(FontTest, WidthAndCellSizeQueries) {
  // "A B" is 4 + 4 + 8 = 16 wide proportional and 3 * 8 = 24 fixed; 16 * 0.7 = 11.2 gives 11. Byte
  // 128 ends a drawn text but counts here as an empty cell of 8: 4 + 8 + 8 = 20. Byte 160 is 8
  // wide although the space is 4.
  struct Width {
    const char* text;
    int32_t proportional;
    float scale;
    int32_t width;
  } widths[] = {
      {"A B", 1, 1, 16},   {"A B", 0, 1, 24},     {"A B", 1, 2, 32}, {"A B", 0, 1.5f, 36},
      {"A B", 1, 0.7f, 11}, {"\xC8", 1, 1, 8},     {"\xA0", 1, 1, 8}, {"A\x80" "B", 1, 1, 20},
      {"", 1, 1, 0},
  };
  for (const Width& w : widths) {
    font_select(INK_FONT, w.scale);
    Text t(w.text);
    EXPECT_EQ(font_text_width(t.s, w.proportional), w.width) << '"' << w.text << "\" at scale " << w.scale;
    EXPECT_EQ(font_text_width_2(t.s, w.proportional), w.width);
  }

  struct Cell {
    int w, h;
    int32_t cell_w, cell_h;
  } cells[] = {{128, 64, 8, 8}, {96, 48, 6, 6}, {256, 128, 16, 16}, {128, 256, 8, 16}, {256, 256, 16, 32}};
  for (const Cell& c : cells) {
    const std::string name = "cells" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    ASSERT_TRUE(device->load_font(5, font_file(name, c.w, c.h, {}).c_str()));
    EXPECT_EQ(device->font_cell_size(5), std::make_pair(c.cell_w, c.cell_h)) << c.w << " x " << c.h;
  }
  // Slot 5 still holds the last image of the loop, with cells of 16 x 32; times 1.5 that is 24 x
  // 48.
  font_select(5, 1.5);
  double fw = 0, fh = 0;
  font_char_size_f(fw, fh);
  EXPECT_EQ(fw, 24.0);
  EXPECT_EQ(fh, 48.0);

  device->build_default_font(0);
  // Assigned directly, because font_select would replace the scale 4 that the next query expects:
  // 8 * 4 = 32.
  g_current_font = 0;
  int32_t w = 0, h = 0;
  font_char_size(w, h);
  EXPECT_EQ(w, 32) << "the built-in font at scale 4";
  EXPECT_EQ(h, 32);
  EXPECT_EQ(font_current(), 0);
}

TEST_F(FontTest, FontCommandsCheckTheirSlotAndFallBackOnTheBuiltInFont) {
  draw_set_clear_colour(0x302010);
  font_select(INK_FONT, 1);
  for (int32_t slot : {32, -1, 1 << 30}) {
    g_last_error = 0;
    font_select(slot, 2);
    EXPECT_EQ(g_last_error, 7) << "font_select " << slot;
    Text name("ink.png");
    font_load(name.s, slot);
    EXPECT_EQ(g_last_error, 7) << "font_load " << slot;
    EXPECT_EQ(font_current(), INK_FONT);
    // The device calls take a bad slot quietly, with no text and width 0. A drawn B would cover
    // the pixel (12, 12) read below.
    device->draw_text(slot, "B", 10, 10, 0, 1, 0);
    EXPECT_EQ(device->text_width(slot, "B", 1), 0);
  }
  glFinish();
  EXPECT_EQ(pixel(12, 12), CLEAR);

  // The highest free slot is returned: SetUp filled 0 and 1, which leaves 31, and 30 once 31 is
  // taken.
  EXPECT_EQ(font_find_free(), 31);
  Text missing("no such font.png");
  font_load(missing.s, 31);
  EXPECT_EQ(g_last_error, 3);
  EXPECT_EQ(font_current(), 31);
  EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE + 31].width, 128) << "the built-in font takes its place";
  EXPECT_EQ(device->font_scale[31], 4.0f);
  EXPECT_EQ(font_find_free(), 30);

  font_select(INK_FONT, 1);
  Text empty;
  font_load(empty.s, 31);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(font_current(), INK_FONT) << "an empty name leaves the current font";
  EXPECT_EQ(device->texture_slots[FONT_SLOT_BASE + 31].width, 0);
  EXPECT_EQ(device->font_scale[31], 1.0f);

  // SetUp wrote this file. The space's advance of 4 shows that slot 7 was measured from it, as the
  // built-in font has 8.
  Text ink(image_test::temp_folder() + "/ink.png");
  font_load(ink.s, 7);
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(font_current(), 7);
  EXPECT_EQ(device->glyphs[7][static_cast<uint8_t>(' ')].advance, 4);
}
