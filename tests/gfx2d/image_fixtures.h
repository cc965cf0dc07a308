// Image fixtures the tests make themselves: BMP files built byte by byte (every
// header size, depth and row order), PNG and JPEG files encoded with libpng
// and libjpeg, and PIL's decoding of any of them as the independent reference.
// Files live in one folder per test process, removed at exit.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "gfx2d/pixel_buffer.h"
#include "mem_block.h"

namespace image_test {

using Bytes = std::vector<uint8_t>;

// A PixelBuffer reset at scope end.
struct Image {
  PixelBuffer b;
  ~Image() { img_buffer_reset(b); }
  Bytes pixels() const { return b.pixels ? Bytes(b.pixels, b.pixels + size_t(b.width) * b.height * 4) : Bytes(); }
};

// Deterministic bytes (a linear congruential sequence).
inline Bytes noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& byte : out) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

inline const std::string& temp_folder() {
  static std::string folder = [] {
    std::string pattern = ::testing::TempDir() + "torvane_image_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    static std::string removal = "rm -rf '" + pattern + "'";
    if (made) std::atexit([] { (void)std::system(removal.c_str()); });
    return pattern;
  }();
  return folder;
}

inline std::string write_file(const std::string& name, const Bytes& bytes) {
  std::string path = temp_folder() + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}


// PIL's decoding: width, height and RGBA bytes.
struct Decoded {
  int32_t width = 0, height = 0;
  Bytes rgba;
};

// Runs PIL once over all the paths; a file PIL could not read is missing.
inline std::map<std::string, Decoded> pil_decode(const std::vector<std::string>& paths) {
  std::string command = "/usr/bin/python3 '" TORVANE_SOURCE_DIR "/tests/gfx2d/pil_decode.py'";
  for (const auto& p : paths) command += " '" + p + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << "PIL failed on some file: " << command;
  std::map<std::string, Decoded> out;
  for (const auto& p : paths) {
    Bytes raw = read_file(p + ".pil");
    if (raw.size() < 8) continue;
    Decoded d;
    std::memcpy(&d.width, raw.data(), 4);
    std::memcpy(&d.height, raw.data() + 4, 4);
    d.rgba.assign(raw.begin() + 8, raw.end());
    out[p] = d;
  }
  return out;
}

// ---- BMP

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

struct BmpForm {
  uint32_t header;  // 12 or 40
  uint16_t bits;
  bool top_down;
  int32_t width, height;
  int32_t palette_entries = -1;  // -1: 2^bits for up to 8 bits
};

inline uint64_t bmp_row_bytes(int32_t width, uint16_t bits) { return (uint64_t(width) * bits + 31) / 32 * 4; }

// A BMP file with noise pixel bytes and a noise palette.
inline Bytes bmp_file(const BmpForm& f, uint32_t seed, const Bytes* pixel_rows = nullptr) {
  const int entries = f.palette_entries >= 0 ? f.palette_entries : (f.bits <= 8 ? 1 << f.bits : 0);
  const uint32_t entry = f.header == 12 ? 3 : 4;
  const Bytes rows = pixel_rows ? *pixel_rows : noise(bmp_row_bytes(f.width, f.bits) * f.height, seed);
  const uint32_t offset = 14 + f.header + entries * entry;
  Bytes b = {'B', 'M'};
  put32(b, static_cast<uint32_t>(offset + rows.size()));
  put32(b, 0);
  put32(b, offset);
  put32(b, f.header);
  if (f.header == 12) {
    put16(b, f.width);
    put16(b, f.height);
    put16(b, 1);
    put16(b, f.bits);
  } else {
    put32(b, f.width);
    put32(b, f.top_down ? -f.height : f.height);
    put16(b, 1);
    put16(b, f.bits);
    for (int i = 0; i < 6; ++i) put32(b, 0);
  }
  Bytes palette = noise(entries * entry, seed + 1);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), rows.begin(), rows.end());
  return b;
}

// ---- PNG

struct PngForm {
  int colour_type;  // PNG_COLOR_TYPE_*
  int depth;
  bool interlaced;
  bool trns;
  int32_t width, height;
};

inline int png_channels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
  }
}

inline void png_append(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// A PNG of noise samples; with a transparency chunk the first pixel's value is
// the transparent one (palette: entries alternate 0, 255 and 128, and the
// chunk covers only half the palette).
inline Bytes png_file(const PngForm& f, uint32_t seed) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, f.width, f.height, f.depth, f.colour_type,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const size_t row_bytes = (size_t(f.width) * png_channels(f.colour_type) * f.depth + 7) / 8;
  Bytes samples = noise(row_bytes * f.height, seed);
  if (f.colour_type == PNG_COLOR_TYPE_PALETTE) {
    const int entries = 1 << f.depth;
    Bytes colours = noise(entries * 3, seed + 1);
    std::vector<png_color> palette(entries);
    for (int i = 0; i < entries; ++i) palette[i] = {colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]};
    png_set_PLTE(png, info, palette.data(), entries);
    if (f.trns) {
      Bytes alpha(std::max(entries / 2, 1));
      for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 128;
      png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
  } else if (f.trns) {
    // The first pixel's samples (8- or 16-bit, big-endian); packed grey keeps
    // its top bits.
    auto sample = [&](int i) -> png_uint_16 {
      if (f.depth == 16) return png_uint_16(samples[2 * i] << 8 | samples[2 * i + 1]);
      if (f.depth == 8) return samples[i];
      return png_uint_16(samples[0] >> (8 - f.depth));
    };
    png_color_16 colour{};
    colour.gray = sample(0);
    colour.red = sample(0);
    colour.green = sample(1);
    colour.blue = sample(2);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  std::vector<png_bytep> rows(f.height);
  for (int32_t y = 0; y < f.height; ++y) rows[y] = samples.data() + y * row_bytes;
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- JPEG

struct JpegForm {
  J_COLOR_SPACE colour_space;  // of the input samples
  int components;
  int quality;
  int sampling;  // of the first component, across and down: 1 or 2
  bool progressive;
  int restart_rows;
  int32_t width, height;
};

struct JpegFixtureErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// A JPEG of a smooth picture with some noise, so every coefficient band is used.
inline Bytes jpeg_file(const JpegForm& f, uint32_t seed) {
  JpegFixtureErrors errors;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFixtureErrors*>(c->err)->jump, 1); };
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    ADD_FAILURE() << "libjpeg could not write the fixture";
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &memory, &size);
  cinfo.image_width = f.width;
  cinfo.image_height = f.height;
  cinfo.input_components = f.components;
  cinfo.in_color_space = f.colour_space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, f.quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = f.sampling;
  cinfo.comp_info[0].v_samp_factor = f.sampling;
  if (f.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = f.restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  Bytes grain = noise(size_t(f.width) * f.height * f.components, seed);
  Bytes row(size_t(f.width) * f.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < f.width; ++x) {
      for (int c = 0; c < f.components; ++c) {
        const size_t i = size_t(x) * f.components + c;
        row[i] = static_cast<uint8_t>((x * 7 + y * 3 + c * 60) % 200 + grain[y * row.size() + i] % 48);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(memory, memory + size);
  std::free(memory);
  return out;
}

}  // namespace image_test
