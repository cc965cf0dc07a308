// Image decoding into PixelBuffers: a BMP reader of our own (1, 4, 8, 16, 24
// and 32 bits, 12- and 40-byte headers, either row order, compression fields
// ignored), PNG through libpng and JPEG through libjpeg, all reading through a
// FileChannel so registered "mem://" blocks serve as files.
// Every length a header announces is checked against what the file holds
// before anything is allocated or read: a short file fails, also from a
// memory block (whose reads would otherwise succeed short). The libraries'
// errors return here through setjmp/longjmp and print nothing; a JPEG whose
// data runs out or is undecodable fails as a damaged PNG does, and a file too
// large for the memory left fails as a damaged one.
#include "gfx2d/image_files.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "gfx2d/image_codec.h"
#include "platform/memory.h"
#include "services/file_channel.h"
#include "services/log.h"
// After jpeglib.h, which the codec header brings.
#include <jerror.h>

namespace {

struct FreeBlock {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t[], FreeBlock>;

Block allocate(uint64_t n) { return Block(static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(n, 1)))); }

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

uint64_t remaining(const FileChannel& ch) {
  return ch.position < ch.size ? static_cast<uint64_t>(ch.size - ch.position) : 0;
}

// All n bytes or false: a memory block's read would deliver fewer.
bool read_exact(FileChannel& ch, void* destination, uint64_t n) {
  return n <= remaining(ch) && n <= UINT32_MAX && chan_reader_read(ch, destination, static_cast<uint32_t>(n));
}

// ---- BMP

bool bmp_decode(FileChannel& ch, PixelBuffer& image, int32_t colour_key) {
  uint8_t head[18];
  if (!read_exact(ch, head, sizeof head) || head[0] != 'B' || head[1] != 'M') return false;
  const uint32_t data_offset = le32(head + 10), info_size = le32(head + 14);
  uint8_t info[36];
  int64_t width, height;
  uint32_t bits;
  if (info_size == 12) {
    if (!read_exact(ch, info, 8)) return false;
    width = le16(info);
    height = le16(info + 2);
    bits = le16(info + 6);
  } else if (info_size == 40) {
    if (!read_exact(ch, info, 36)) return false;
    width = static_cast<int32_t>(le32(info));
    height = static_cast<int32_t>(le32(info + 4));
    bits = le16(info + 10);
  } else {
    return false;
  }
  if (width <= 0 || height == 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  const bool top_down = height < 0;
  const int64_t rows = top_down ? -height : height;

  // The palette is whatever lies between the information header and the pixel
  // data, in entries of 3 bytes (12-byte header) or 4; only 256 can be indexed.
  const uint64_t header_end = 14 + info_size;
  const uint64_t palette_bytes = data_offset > header_end ? data_offset - header_end : 0;
  const uint32_t entry_size = info_size == 12 ? 3 : 4;
  uint8_t palette[256 * 4];
  const uint64_t kept = std::min<uint64_t>(palette_bytes, 256 * entry_size);
  const uint32_t entries = static_cast<uint32_t>(kept / entry_size);
  if (palette_bytes > remaining(ch) || !read_exact(ch, palette, kept)) return false;
  chan_reader_seek(ch, static_cast<int64_t>(header_end + palette_bytes));
  if (bits <= 8 && entries == 0) return false;

  const uint64_t row_bytes = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  if (static_cast<uint64_t>(rows) > remaining(ch) / row_bytes) return false;
  if (!img_buffer_size(image, width, rows)) return false;
  Block data = allocate(row_bytes * rows);
  if (!data || !read_exact(ch, data.get(), row_bytes * rows)) return false;

  auto from_palette = [&](uint32_t index, uint8_t* out) {
    const uint8_t* e = palette + index * entry_size;
    if (index < entries) img_store_keyed(out, e[2], e[1], e[0], colour_key);
    else img_store_keyed(out, 0, 0, 0, colour_key);
  };
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* src = data.get() + (top_down ? r : rows - 1 - r) * row_bytes;
    uint8_t* out = image.pixels + r * width * 4;
    for (int64_t x = 0; x < width; ++x, out += 4) {
      switch (bits) {
        case 1: from_palette((src[x / 8] >> (7 - x % 8)) & 1, out); break;
        case 4: from_palette(x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4, out); break;
        case 8: from_palette(src[x], out); break;
        case 16: {
          const uint16_t w = le16(src + 2 * x);
          img_store_keyed(out, static_cast<uint8_t>(((w >> 10) & 31) * 255 / 31),
                          static_cast<uint8_t>(((w >> 5) & 31) * 255 / 31), static_cast<uint8_t>((w & 31) * 255 / 31),
                          colour_key);
          break;
        }
        default: {
          const uint8_t* p = src + x * (bits / 8);
          img_store_keyed(out, p[2], p[1], p[0], colour_key);
        }
      }
    }
  }
  image.own_alpha = 0;
  return true;
}

// ---- PNG

// The reader state of one load: libpng's structures and the stream.
struct PngReader {
  png_structp png;
  png_infop info;
  FileChannel stream;
};
PngReader g_png_reader;

void img_png_read_cb(png_structp png, png_bytep data, size_t n) {
  if (!read_exact(*static_cast<FileChannel*>(png_get_io_ptr(png)), data, n)) png_error(png, "short file");
}

void img_png_close() {
  if (g_png_reader.png) png_destroy_read_struct(&g_png_reader.png, g_png_reader.info ? &g_png_reader.info : nullptr, nullptr);
  chan_reader_close(g_png_reader.stream);
  g_png_reader = PngReader{};
}

// Opens the file and has libpng expand palettes, low-bit grey and transparency
// chunks and strip 16-bit samples; channels is what the image then holds: 1,
// 3 or 4 (grey with alpha is refused). libpng widens grey and RGB to RGBA as
// it reads, so every row comes out as 8-bit RGBA.
bool img_png_open(const char* name, int32_t& width, int32_t& height, size_t& row_bytes, int& channels) {
  img_png_close();
  PngReader& r = g_png_reader;
  uint8_t signature[4];
  if (!chan_reader_open(r.stream, name) || !read_exact(r.stream, signature, 4) ||
      std::memcmp(signature + 1, "PNG", 3) != 0) {
    return false;
  }
  chan_reader_seek(r.stream, 0);
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, img_png_error_cb, img_png_warning_cb);
  if (!r.png) return false;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return false;
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r.stream, img_png_read_cb);
  png_read_info(r.png, r.info);
  const int colour_type = png_get_color_type(r.png, r.info), depth = png_get_bit_depth(r.png, r.info);
  const bool transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  if (colour_type == PNG_COLOR_TYPE_PALETTE || (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) || transparency) {
    png_set_expand(r.png);
  }
  png_set_strip_16(r.png);
  if (depth < 8) png_set_packing(r.png);
  png_set_interlace_handling(r.png);
  channels = (colour_type == PNG_COLOR_TYPE_PALETTE ? 3 : png_get_channels(r.png, r.info)) + (transparency ? 1 : 0);
  if (channels != 1 && channels != 3 && channels != 4) return false;
  if (channels == 1) png_set_gray_to_rgb(r.png);
  if (channels != 4) png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(r.png, r.info);

  const int out_depth = png_get_bit_depth(r.png, r.info);
  if (out_depth != 8) {
    std::printf("File %s has bit depth %d.\n", name, out_depth);
    std::printf("Only bit depth of 8 is supported.\n");
    return false;
  }
  if (png_get_color_type(r.png, r.info) != PNG_COLOR_TYPE_RGB_ALPHA) {
    std::printf("File %s has unsupported color type.\n", name);
    std::printf("Types GRAY, RGB and RGB_ALPHA are supported.\n");
    return false;
  }
  const uint32_t w = png_get_image_width(r.png, r.info), h = png_get_image_height(r.png, r.info);
  if (static_cast<uint64_t>(w) * h * 4 > INT32_MAX) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  row_bytes = png_get_rowbytes(r.png, r.info);
  return true;
}

// Points the rows into the block and reads the whole image and the chunks
// after it up to the end chunk, so a file cut anywhere fails.
bool img_png_read_rows(uint8_t* block, png_bytep* rows) {
  PngReader& r = g_png_reader;
  const size_t row_bytes = png_get_rowbytes(r.png, r.info);
  const uint32_t height = png_get_image_height(r.png, r.info);
  for (uint32_t i = 0; i < height; ++i) rows[i] = block + i * row_bytes;
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  png_read_end(r.png, nullptr);
  return true;
}

bool png_decode(PixelBuffer& image, const char* name, int32_t colour_key) {
  int32_t width, height;
  size_t row_bytes;
  int channels;
  if (!img_png_open(name, width, height, row_bytes, channels)) return false;
  Block block = allocate(static_cast<uint64_t>(row_bytes) * height);
  std::unique_ptr<png_bytep[], FreeBlock> rows(
      static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::max(height, 1))));
  if (!block || !rows || !img_png_read_rows(block.get(), rows.get())) return false;
  // Only RGB images take the colour key; a negative key matches nothing.
  if (channels == 3 && colour_key >= 0) {
    uint8_t* p = block.get();
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i, p += 4) img_store_keyed(p, p[0], p[1], p[2], colour_key);
  }
  img_buffer_adopt(image, block.release(), width, height);
  image.own_alpha = channels == 4;
  return true;
}

// ---- JPEG

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  switch (cinfo->err->msg_code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
      jpeg_fail(cinfo);
    default:
      break;
  }
}

void jpeg_silent(j_common_ptr) {}

// The decoder reads from memory only; running out of data means a short file.
void img_jpeg_src_init(j_decompress_ptr) {}
boolean img_jpeg_src_fill(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EOF);
  return FALSE;
}
void img_jpeg_src_skip(j_decompress_ptr cinfo, long n) {
  jpeg_source_mgr* src = cinfo->src;
  if (n <= 0) return;
  if (static_cast<unsigned long>(n) > src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
  src->next_input_byte += n;
  src->bytes_in_buffer -= static_cast<size_t>(n);
}
void img_jpeg_src_term(j_decompress_ptr) {}

// Decodes into a new block of width x height pixels of 4 bytes: grey and
// colour images through libjpeg's own RGBA output, CMYK as its four bytes.
// components is the image's count; other counts than 1, 3 and 4 are logged
// and fail.
bool img_jpeg_decode_mem(const uint8_t* bytes, size_t count, int32_t& width, int32_t& height, int& components,
                         uint8_t*& pixels) {
  JpegErrors errors;
  jpeg_decompress_struct cinfo{};
  jpeg_source_mgr source{};
  uint8_t* volatile block = nullptr;
  cinfo.err = img_jpeg_errors(errors);
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(block);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  source.next_input_byte = bytes;
  source.bytes_in_buffer = count;
  source.init_source = img_jpeg_src_init;
  source.fill_input_buffer = img_jpeg_src_fill;
  source.skip_input_data = img_jpeg_src_skip;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = img_jpeg_src_term;
  cinfo.src = &source;
  jpeg_read_header(&cinfo, TRUE);
  const int n = cinfo.num_components;
  if (n != 1 && n != 3 && n != 4) {
    char line[64];
    std::snprintf(line, sizeof line, "JPEG: Channels: %d not supported!\n", n);
    log_error_append(line);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (n != 4) cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const uint64_t w = cinfo.output_width, h = cinfo.output_height;
  if (w * h * 4 > INT32_MAX) ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
  block = static_cast<uint8_t*>(std::malloc(std::max<uint64_t>(w * h * 4, 1)));
  if (!block) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = block + static_cast<size_t>(cinfo.output_scanline) * w * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  components = n;
  pixels = block;
  return true;
}

}  // namespace

void img_png_error_cb(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void img_png_warning_cb(png_structp, png_const_charp) {}

jpeg_error_mgr* img_jpeg_errors(JpegErrors& errors) {
  jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  errors.mgr.output_message = jpeg_silent;
  return &errors.mgr;
}

bool img_load_bmp(PixelBuffer& image, const char* name, int32_t colour_key) {
  FileChannel ch{};
  const bool loaded =
      plat_catch_out_of_memory(false, [&] { return chan_reader_open(ch, name) && bmp_decode(ch, image, colour_key); });
  chan_reader_close(ch);
  if (!loaded) img_buffer_reset(image);
  return loaded;
}

bool img_load_png(PixelBuffer& image, const char* name, int32_t colour_key) {
  const bool loaded = plat_catch_out_of_memory(false, [&] { return png_decode(image, name, colour_key); });
  img_png_close();
  return loaded;
}

bool img_load_jpeg(PixelBuffer& image, const char* name) {
  FileChannel ch{};
  Block bytes;
  uint64_t count = 0;
  const bool read = plat_catch_out_of_memory(false, [&] {
    if (!chan_reader_open(ch, name)) return false;
    count = static_cast<uint64_t>(ch.size);
    bytes = allocate(count + 1);
    return bytes && read_exact(ch, bytes.get(), count);
  });
  chan_reader_close(ch);
  int32_t width, height;
  int components;
  uint8_t* pixels = nullptr;
  if (!read || !img_jpeg_decode_mem(bytes.get(), count, width, height, components, pixels)) return false;
  img_buffer_adopt(image, pixels, width, height);
  image.own_alpha = components == 4;
  return true;
}

bool img_load_any(PixelBuffer& image, const char* name, int32_t colour_key) {
  return img_load_bmp(image, name, colour_key) || img_load_png(image, name, colour_key) ||
         img_load_jpeg(image, name);
}
