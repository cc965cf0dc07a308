// Font images the tests make themselves: a grid of 16 columns of glyph cells
// with ink in chosen columns, written as PNG (alpha as given) or as 24-bit BMP
// on opaque black, which the fonts' colour key 0 turns transparent again; and
// the text read back from the window in the built-in font.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx2d/image_files.h"
#include "gfx2d/pixel_buffer.h"
#include "image_fixtures.h"

namespace font_test {

struct Colour {
  uint8_t r, g, b, a;
};

// Ink in columns first..last of a glyph's cell, in every row of the cell or
// only in the given one.
struct Ink {
  int glyph, first, last;
  Colour colour;
  int row = -1;
};

// The cell grid of a w x h font image: 8 rows when it is at least as wide as high.
inline int cell_rows(int w, int h) { return w >= h ? 8 : 16; }

// Writes the font image under the name (PNG or BMP by its ending) in the test
// folder and returns the path.
inline std::string font_file(const std::string& name, int w, int h, const std::vector<Ink>& inks) {
  const bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
  PixelBuffer image;
  img_buffer_size(image, w, h);
  for (int i = 0; i < w * h; ++i) image.pixels[4 * i + 3] = bmp ? 255 : 0;
  const int rows = cell_rows(w, h), cw = w >> 4, ch = rows == 8 ? h >> 3 : h >> 4;
  for (const Ink& ink : inks) {
    const int x0 = (ink.glyph % 16) * cw, y0 = (ink.glyph / 16) * ch;
    for (int y = 0; y < ch; ++y) {
      if (ink.row >= 0 && y != ink.row) continue;
      for (int x = ink.first; x <= ink.last; ++x) {
        uint8_t* p = image.pixels + (static_cast<size_t>(y0 + y) * w + x0 + x) * 4;
        p[0] = ink.colour.r, p[1] = ink.colour.g, p[2] = ink.colour.b, p[3] = ink.colour.a;
      }
    }
  }
  const std::string path = image_test::temp_folder() + "/" + name;
  EXPECT_TRUE(img_save_image(path.c_str(), image)) << path;
  img_buffer_reset(image);
  return path;
}

// Reads text drawn in the built-in font at scale 1 from (x, y) on: each 8 x 8
// cell must equal one glyph cell of the built-in image, where a white or dark
// texel shows as itself and a transparent one as the background. The text ends
// at the first cell that shows no glyph (a space too). 0 and O, 5 and S, l and
// | share their glyphs: the lower code is read.
inline std::string read_builtin_text(const std::function<uint32_t(int, int)>& window_rgb, int x, int y,
                                     uint32_t background, int max_cells) {
  PixelBuffer font;
  img_build_default_font(font);
  auto expected = [&](int code, int cx, int cy) {
    const uint8_t* p = font.pixels + ((code / 16 * 8 + cy) * font.width + code % 16 * 8 + cx) * 4;
    return p[3] == 0 ? background : uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  };
  std::string text;
  for (int cell = 0; cell < max_cells; ++cell) {
    int found = 0;
    for (int code = 33; code < 128 && found == 0; ++code) {
      bool same = true;
      for (int cy = 0; cy < 8 && same; ++cy)
        for (int cx = 0; cx < 8 && same; ++cx) same = window_rgb(x + 8 * cell + cx, y + cy) == expected(code, cx, cy);
      if (same) found = code;
    }
    if (found == 0) break;
    text += static_cast<char>(found);
  }
  img_buffer_reset(font);
  return text;
}

}  // namespace font_test
