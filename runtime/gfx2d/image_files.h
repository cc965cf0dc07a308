// Image files: BMP, PNG and JPEG decoded into PixelBuffers, and PixelBuffers
// written as PNG, JPEG or 24-bit BMP. Names are disk paths ('/' or '\') or
// registered "mem://" blocks for reading; writers refuse "mem://" names.
// PNG rides on libpng 1.6, JPEG on libjpeg's 6b interface; their errors end
// only the load or save at hand and print nothing. A file shorter than its
// headers announce, or damaged, fails. Main thread only: the PNG reader state
// is process-wide.
#pragma once

#include <cstdint>

#include "gfx2d/pixel_buffer.h"
#include "platform/files.h"

// Loaders: true on success. BMP resets the buffer on failure; PNG and JPEG
// leave it as it was. own_alpha ends 0 for images without an alpha channel.
bool img_load_bmp(PixelBuffer& image, const char* name, int32_t colour_key);
bool img_load_png(PixelBuffer& image, const char* name, int32_t colour_key);
bool img_load_jpeg(PixelBuffer& image, const char* name);
// BMP, else PNG, else JPEG.
bool img_load_any(PixelBuffer& image, const char* name, int32_t colour_key);

// RGBA rows top-down as an 8-bit RGBA, non-interlaced PNG.
bool img_png_save(const char* name, const uint8_t* rgba, int32_t width, int32_t height);
// Pixels of 4 bytes B, G, R, unused, as a baseline JPEG of quality 80.
bool img_jpeg_save(const char* name, const uint8_t* bgrx, int32_t width, int32_t height);
// Writes the image as PNG for a ".png" name, JPEG for ".jpg" (either case),
// else as a 24-bit BMP in which every pixel that is not fully opaque becomes
// the colour key R 255, G 0, B 128. A JPEG save leaves the buffer's R and B
// bytes exchanged. What was under the name is replaced only by a whole file: a
// failed save keeps it and leaves nothing beside it.
bool img_save_image(const char* name, PixelBuffer& image);
// As img_save_image, written beside the name and put under it only while
// nothing is there: NAME_TAKEN, with the file there kept and nothing left
// beside it, when something appeared under the name meanwhile.
PlatPlaced img_save_new_image(const char* name, PixelBuffer& image);
