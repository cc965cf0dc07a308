// PixelBuffer sizing and the pixel-buffer filters (see pixel_buffer.h), with
// the glyph words of the built-in font and the grab buffer's exit handler.
#include "gfx2d/pixel_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Sizes and frees 4-byte-per-pixel images and runs the filters that work on them between loading
// and upload. Storage comes from malloc and is released with free, because a record has no
// destructor and blocks pass between records as bare pointers. The filters that need their source
// intact build the result in a second block and hand it over through img_buffer_adopt, so a failed
// allocation leaves the old image alone; the bleed and the font work directly in the buffer given.
PixelBuffer g_grab_buffer;

void dev_grab_buffer_destroy() { img_buffer_reset(g_grab_buffer); }

namespace {

// The constant exists for its initialiser, which registers the handler at program start. An
// earlier reset does no harm, since the handler then frees a null pointer.
const int grab_buffer_exit_handler = std::atexit(dev_grab_buffer_destroy);

// Bit r * 5 + col is pixel (col, r) of a 5 x 6 glyph, for codes 32..127.
constexpr uint32_t kGlyphs[96] = {
    0x00000000, 0x08021080, 0x00002940, 0x15F57D40, 0x08E619C4, 0x14222140, 0x0ED114E0, 0x00001080,
    0x08210880, 0x04421040, 0x09575480, 0x08471080, 0x04400000, 0x00070000, 0x08000000, 0x04222100,
    0x00E5294E, 0x004210C4, 0x00E1390E, 0x00E4390E, 0x0084394A, 0x00E4384E, 0x00E5384E, 0x0042210E,
    0x00E5394E, 0x00E4394E, 0x00020080, 0x00220080, 0x00820888, 0x000701C0, 0x00222082, 0x0040310E,
    0x00E0B526, 0x00A5394E, 0x00E5194E, 0x00E5094E, 0x00E52946, 0x00E1384E, 0x0021384E, 0x00E5284E,
    0x00A5394A, 0x00E2108E, 0x00E5210C, 0x00A5194A, 0x00E10842, 0x015AD6BF, 0x00A5294E, 0x00E5294E,
    0x0021394E, 0x00F294A7, 0x00A5194E, 0x00E4384E, 0x0042108E, 0x00E5294A, 0x0045294A, 0x01FAD6B5,
    0x00A5114A, 0x0042394A, 0x00E1110E, 0x00610846, 0x01041041, 0x00621086, 0x00000144, 0x00E00000,
    0x00000082, 0x00E53000, 0x00E53842, 0x00E13800, 0x00E53908, 0x08273800, 0x00423888, 0x08873800,
    0x00A51842, 0x00421004, 0x04421004, 0x00A32842, 0x00421084, 0x015ABC00, 0x00A51800, 0x00E53800,
    0x04E51800, 0x10E53000, 0x00253800, 0x00E409C0, 0x00C23884, 0x00C52800, 0x00452800, 0x00EAD400,
    0x00A22800, 0x1C872800, 0x00E121C0, 0x00821888, 0x00421084, 0x00223082, 0x0002A800, 0x3F18C63F,
};

// The range tests must come before the shift: column 5 of row 0 would otherwise read bit 5, which
// is column 0 of row 1, and a negative row would shift by a negative count. Callers rely on this
// to probe just outside the glyph.
bool glyph_bit(uint32_t glyph, int col, int row) {
  return col >= 0 && col < 5 && row >= 0 && row < 6 && ((glyph >> (row * 5 + col)) & 1);
}

// No bounds check: x and y must lie inside the image.
uint8_t* pixel_at(PixelBuffer& image, int x, int y) { return image.pixels + (static_cast<size_t>(y) * image.width + x) * 4; }

uint8_t* allocate_like(const PixelBuffer& image) {
  return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(image.width) * image.height * 4));
}

}  // namespace

void img_buffer_reset(PixelBuffer& image) {
  std::free(image.pixels);
  image = PixelBuffer{};
}

bool img_buffer_size(PixelBuffer& image, int64_t w, int64_t h) {
  // Dividing the limit avoids overflow in w * h. INT32_MAX / 4 is 536870911, so w = 40000 allows h
  // up to 13421, and the byte count below then fits 32 bits.
  if (w < 0 || h < 0 || (w > 0 && h > INT32_MAX / 4 / w)) {
    img_buffer_reset(image);
    return false;
  }
  int32_t bytes = static_cast<int32_t>(w * h * 4);
  // A block that is large enough stays, with its capacity and own_alpha unchanged; only a new
  // block goes through the reset, which puts own_alpha back to 1.
  if (image.capacity < bytes) {
    img_buffer_reset(image);
    image.pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!image.pixels) return false;
    image.capacity = bytes;
  }
  image.width = static_cast<int32_t>(w);
  image.height = static_cast<int32_t>(h);
  if (bytes) std::memset(image.pixels, 0, static_cast<size_t>(bytes));
  return true;
}

// The block must not be the buffer's current one, which is freed first, and w * h * 4 must fit 32
// bits. own_alpha is kept.
void img_buffer_adopt(PixelBuffer& image, uint8_t* block, int32_t w, int32_t h) {
  std::free(image.pixels);
  image.pixels = block;
  image.width = w;
  image.height = h;
  image.capacity = w * h * 4;
}

void img_bleed_transparent(PixelBuffer& image) {
  const int w = image.width, h = image.height;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = pixel_at(image, x, y);
      if (p[3] != 0) continue;
      int sum[3] = {0, 0, 0};
      int count = 0;
      // Clamping to 1..h - 2 and 1..w - 2 leaves out the border, so pixel (0, 0) can only draw on
      // (1, 1), and an image under 3 pixels wide or high has no neighbours and gets black.
      for (int ny = std::max(y - 1, 1); ny <= std::min(y + 1, h - 2); ++ny) {
        for (int nx = std::max(x - 1, 1); nx <= std::min(x + 1, w - 2); ++nx) {
          const uint8_t* q = pixel_at(image, nx, ny);
          if ((nx == x && ny == y) || q[3] == 0) continue;
          for (int c = 0; c < 3; ++c) sum[c] += q[c];
          ++count;
        }
      }
      // Alpha stays 0, so a pixel filled here is never counted as a neighbour later and the
      // in-place scan does not spread colours further.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(count ? sum[c] / count : 0);
    }
  }
}

bool img_height_to_normal_map(PixelBuffer& image) {
  const int w = image.width, h = image.height;
  if (w == 0 || h == 0) return true;
  uint8_t* out = allocate_like(image);
  if (!out) return false;
  auto height = [&](int x, int y) { return static_cast<int>(pixel_at(image, x, y)[2]); };
  for (int y = 0; y < h; ++y) {
    // Adding h before the modulo keeps row -1 from giving a negative index: with h = 4, row 0 has
    // 3 above and 1 below.
    const int yp = (y - 1 + h) % h, yn = (y + 1) % h;
    for (int x = 0; x < w; ++x) {
      const int xl = (x - 1 + w) % w, xr = (x + 1) % w;
      // Slopes are weighted 1, 2, 1 across three neighbours on each side: left minus right here,
      // below minus above for ny.
      float nx = static_cast<float>(height(xl, yp) + 2 * height(xl, y) + height(xl, yn) - height(xr, yp) -
                                    2 * height(xr, y) - height(xr, yn)) / 255.0f;
      float ny = static_cast<float>(height(xl, yn) + 2 * height(x, yn) + height(xr, yn) - height(xl, yp) -
                                    2 * height(x, yp) - height(xr, yp)) / 255.0f;
      float n = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
      uint8_t* q = out + (static_cast<size_t>(y) * w + x) * 4;
      // Maps -1..1 to 0..255, truncating: flat ground has nx = ny = 0 and n = 1, giving 127, 127,
      // 255.
      q[0] = static_cast<uint8_t>((nx * n + 1.0f) * 0.5f * 255.0f);
      q[1] = static_cast<uint8_t>((ny * n + 1.0f) * 0.5f * 255.0f);
      q[2] = static_cast<uint8_t>((n + 1.0f) * 0.5f * 255.0f);
      q[3] = pixel_at(image, x, y)[3];
    }
  }
  img_buffer_adopt(image, out, w, h);
  return true;
}

bool img_upscale_2x(PixelBuffer& image) {
  PixelBuffer large;
  if (!img_buffer_size(large, static_cast<int64_t>(image.width) * 2, static_cast<int64_t>(image.height) * 2)) {
    return false;
  }
  for (int y = 0; y < large.height; ++y) {
    for (int x = 0; x < large.width; ++x) std::memcpy(pixel_at(large, x, y), pixel_at(image, x / 2, y / 2), 4);
  }
  // Ownership of the block passes to image, so large must not be reset afterwards.
  img_buffer_adopt(image, large.pixels, large.width, large.height);
  return true;
}

bool img_build_default_font(PixelBuffer& image) {
  // Sizing clears the buffer, so whatever is not drawn below stays transparent, including the two
  // cell rows of codes 0..31.
  if (!img_buffer_size(image, 128, 64)) return false;
  for (int code = 32; code < 128; ++code) {
    const uint32_t glyph = kGlyphs[code - 32];
    // Code 65 lands in column 1, row 4, at pixel (8, 32).
    const int cell_x = (code % 16) * 8, cell_y = (code / 16) * 8;
    for (int py = 0; py < 8; ++py) {
      for (int px = 0; px < 7; ++px) {
        // The glyph sits one pixel in from the cell's corner, leaving room for the outline on
        // every side; the cell's eighth column stays clear.
        const int col = px - 1, row = py - 1;
        uint8_t* p = pixel_at(image, cell_x + px, cell_y + py);
        if (glyph_bit(glyph, col, row)) {
          // Only direct neighbours count, so diagonal corners get no outline.
          std::memset(p, 255, 4);
        } else if (glyph_bit(glyph, col + 1, row) || glyph_bit(glyph, col - 1, row) ||
                   glyph_bit(glyph, col, row - 1) || glyph_bit(glyph, col, row + 1)) {
          p[0] = p[1] = p[2] = 8;
          p[3] = 255;
        }
      }
    }
  }
  return true;
}
