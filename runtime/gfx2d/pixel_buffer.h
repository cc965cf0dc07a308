// PixelBuffer: an image in memory, 4-byte pixels R, G, B, A with rows
// top-down, and the operations that run on one between loading and upload:
// sizing, the bleed into colour-keyed pixels, the height-to-normal-map filter,
// the 2x enlargement and the built-in font image. Buffers are plain records:
// the owner resets one when done. Sizes whose w x h x 4 bytes do not fit the
// 32-bit capacity are refused. Main thread only.
#pragma once

#include <cstdint>

struct PixelBuffer {
  uint8_t own_alpha = 1;  // 0: the image had no alpha of its own; bleed before upload
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
  int32_t capacity = 0;  // bytes allocated at pixels
};

// The read-back buffer of the screen grab; reset by an exit handler.
extern PixelBuffer g_grab_buffer;
void dev_grab_buffer_destroy();

// Frees the pixels; sizes and capacity 0, own_alpha 1.
void img_buffer_reset(PixelBuffer& image);
// Makes room for w x h pixels (reusing a block large enough, else a new block
// of exactly w x h x 4 bytes) and clears them to 0. False for negative sizes,
// sizes beyond the capacity's range and failed allocations (the buffer is then
// reset).
bool img_buffer_size(PixelBuffer& image, int64_t w, int64_t h);
// Gives the buffer a malloc'd block of w x h pixels in place of its own, which
// is freed: decoders fill a block of their own and hand it over whole.
void img_buffer_adopt(PixelBuffer& image, uint8_t* block, int32_t w, int32_t h);

// A colour-keyed pixel (R | G << 8 | B << 16 equal to the key) becomes
// 0, 0, 0, 0; key -1 never matches.
inline void img_store_keyed(uint8_t* pixel, uint8_t r, uint8_t g, uint8_t b, int32_t colour_key) {
  bool keyed = (r | g << 8 | b << 16) == colour_key;
  pixel[0] = keyed ? 0 : r;
  pixel[1] = keyed ? 0 : g;
  pixel[2] = keyed ? 0 : b;
  pixel[3] = keyed ? 0 : 255;
}

// Gives every transparent pixel the average colour of its opaque neighbours
// (the outermost rows and columns never count as neighbours), in place.
void img_bleed_transparent(PixelBuffer& image);
// Replaces the pixels by the normal map of the heights in their B bytes,
// neighbours wrapping around the edges; alpha is kept. False (image unchanged)
// when the new block cannot be allocated.
bool img_height_to_normal_map(PixelBuffer& image);
// Every pixel becomes a 2 x 2 block. False (image unchanged) when the larger
// image does not fit or cannot be allocated.
bool img_upscale_2x(PixelBuffer& image);
// The 128 x 64 built-in font: 16 x 8 cells of 8 x 8 pixels for codes 32..127,
// white glyphs with a dark outline. False when the buffer cannot be allocated.
bool img_build_default_font(PixelBuffer& image);
