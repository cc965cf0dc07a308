// Image file output: PixelBuffers as PNG (8-bit RGBA through libpng), JPEG
// (quality 80, baseline, through libjpeg) and 24-bit BMP (our own writer),
// chosen by the name's extension. Every writer writes its file beside the name
// (a FileReplacement) and puts it in the name's place, or under the name while
// nothing is there, only when the whole image was written: a failed save keeps
// what was there and leaves nothing beside it. "mem://" names are refused.
#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gfx2d/image_codec.h"
#include "gfx2d/image_files.h"
#include "services/file_channel.h"
// After jpeglib.h, which the codec header brings.
#include <jerror.h>

namespace {

// ---- PNG

struct PngWriter {
  png_structp png;
  png_infop info;
  FileReplacement* file;
};

void img_png_write_cb(png_structp png, png_bytep data, size_t n) {
  auto* file = static_cast<FileReplacement*>(png_get_io_ptr(png));
  if (n > UINT32_MAX || !chan_replacement_write(*file, data, static_cast<uint32_t>(n))) png_error(png, "write failed");
}
void img_png_flush_cb(png_structp) {}

bool png_write(PngWriter& w, const uint8_t* rgba, int32_t width, int32_t height) {
  if (setjmp(png_jmpbuf(w.png))) return false;
  png_set_write_fn(w.png, w.file, img_png_write_cb, img_png_flush_cb);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  for (int32_t i = 0; i < height; ++i) png_write_row(w.png, rgba + static_cast<size_t>(i) * width * 4);
  png_write_end(w.png, w.info);
  return true;
}

// ---- JPEG

// A destination that writes libjpeg's output into the file being saved.
struct JpegDestination {
  jpeg_destination_mgr mgr;
  FileReplacement* file;
  JOCTET buffer[16384];
};

void jpeg_dest_init(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  d->mgr.next_output_byte = d->buffer;
  d->mgr.free_in_buffer = sizeof d->buffer;
}

boolean jpeg_dest_empty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  if (!chan_replacement_write(*d->file, d->buffer, sizeof d->buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
  jpeg_dest_init(cinfo);
  return TRUE;
}

void jpeg_dest_term(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
  const auto n = static_cast<uint32_t>(sizeof d->buffer - d->mgr.free_in_buffer);
  if (n && !chan_replacement_write(*d->file, d->buffer, n)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

bool jpeg_write(FileReplacement& file, const uint8_t* bgrx, int32_t width, int32_t height) {
  JpegErrors errors;
  jpeg_compress_struct cinfo{};
  auto destination = std::make_unique<JpegDestination>();
  JSAMPLE* volatile row = nullptr;
  cinfo.err = img_jpeg_errors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(row);
    return false;
  }
  jpeg_create_compress(&cinfo);
  destination->file = &file;
  destination->mgr.init_destination = jpeg_dest_init;
  destination->mgr.empty_output_buffer = jpeg_dest_empty;
  destination->mgr.term_destination = jpeg_dest_term;
  cinfo.dest = &destination->mgr;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(width) * 3));
  if (!row) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = bgrx + static_cast<size_t>(cinfo.next_scanline) * width * 4;
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = src[4 * x + 2];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(row);
  return true;
}

// ---- BMP

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// 24 bits, rows bottom-up; a pixel that is not fully opaque is written in the
// start colour key 0x8000FF, whatever key is current.
bool bmp_write(FileReplacement& file, const PixelBuffer& image) {
  const uint64_t width = static_cast<uint64_t>(std::max(image.width, 0));
  const uint64_t height = static_cast<uint64_t>(std::max(image.height, 0));
  const uint64_t row_bytes = (3 * width + 3) / 4 * 4;
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[std::max<uint64_t>(row_bytes * height, 1)]());
  if (!rows) return false;
  for (uint64_t k = 0; k < height; ++k) {
    const uint8_t* src = image.pixels + (height - 1 - k) * width * 4;
    uint8_t* out = rows.get() + k * row_bytes;
    for (uint64_t x = 0; x < width; ++x, src += 4, out += 3) {
      const bool opaque = src[3] == 255;
      out[0] = opaque ? src[2] : 128;
      out[1] = opaque ? src[1] : 0;
      out[2] = opaque ? src[0] : 255;
    }
  }
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, static_cast<uint32_t>(row_bytes * height + 54));
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, static_cast<uint32_t>(width));
  put32(header + 22, static_cast<uint32_t>(height));
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 38, 10000);
  put32(header + 42, 10000);
  return chan_replacement_write(file, header, sizeof header) &&
         chan_replacement_write(file, rows.get(), static_cast<uint32_t>(row_bytes * height));
}

bool png_file_write(FileReplacement& file, const uint8_t* rgba, int32_t width, int32_t height) {
  PngWriter w{};
  w.file = &file;
  bool saved = false;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, img_png_error_cb, img_png_warning_cb);
  if (w.png) w.info = png_create_info_struct(w.png);
  if (w.info) saved = png_write(w, rgba, width, height);
  png_destroy_write_struct(&w.png, &w.info);
  return saved;
}

enum class ImageFormat { BMP, PNG, JPEG };

// Only a three-letter extension after the fourth character from the end counts.
ImageFormat format_of(const char* name) {
  const size_t n = std::strlen(name);
  if (n < 5 || name[n - 4] != '.') return ImageFormat::BMP;
  auto extension_is = [&](const char* ext) {
    for (int i = 0; i < 3; ++i) {
      if (std::tolower(static_cast<unsigned char>(name[n - 3 + i])) != ext[i]) return false;
    }
    return true;
  };
  if (extension_is("png")) return ImageFormat::PNG;
  if (extension_is("jpg")) return ImageFormat::JPEG;
  return ImageFormat::BMP;
}

// The image in the format its name asks for, into the file being saved.
bool image_write(FileReplacement& file, const char* name, PixelBuffer& image) {
  switch (format_of(name)) {
    case ImageFormat::PNG:
      return png_file_write(file, image.pixels, image.width, image.height);
    case ImageFormat::JPEG:
      for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        std::swap(image.pixels[4 * i], image.pixels[4 * i + 2]);
      }
      return jpeg_write(file, image.pixels, image.width, image.height);
    case ImageFormat::BMP:
      break;
  }
  return bmp_write(file, image);
}

// The file write makes, beside name, put in name's place when it is whole.
template <typename Write>
bool save_replacing(const char* name, Write write) {
  FileReplacement file{};
  return chan_replacement_begin(file, name) && chan_replacement_finish(file, name, write(file));
}

}  // namespace

bool img_png_save(const char* name, const uint8_t* rgba, int32_t width, int32_t height) {
  return save_replacing(name, [&](FileReplacement& file) { return png_file_write(file, rgba, width, height); });
}

bool img_jpeg_save(const char* name, const uint8_t* bgrx, int32_t width, int32_t height) {
  return save_replacing(name, [&](FileReplacement& file) { return jpeg_write(file, bgrx, width, height); });
}

bool img_save_image(const char* name, PixelBuffer& image) {
  return save_replacing(name, [&](FileReplacement& file) { return image_write(file, name, image); });
}

PlatPlaced img_save_new_image(const char* name, PixelBuffer& image) {
  FileReplacement file{};
  if (!chan_replacement_begin(file, name)) return PlatPlaced::FAILED;
  return chan_replacement_place_new(file, name, image_write(file, name, image));
}
