// Image decoders against PIL on fixtures made here: BMP in every depth, header
// size and row order; PNG in every colour type and depth, interlaced or not,
// with and without transparency chunks; JPEG grey, colour and CMYK, sequential
// and progressive. Then what must fail (refused forms, short and damaged
// files, every prefix of a valid file, sizes too large to hold) and the exact
// pixels of the colour key, 16-bit BMP and short palettes.
#include <zlib.h>

#include <fstream>
#include <iterator>

#include "gfx2d/image_files.h"
#include "image_fixtures.h"
#include "services/scratch_tmpdir.h"

namespace {

using namespace image_test;

// Feeds small BMP, PNG and JPEG files to the three loaders and checks the pixels, the return value
// and the own_alpha flag. DecodeAgainstPil builds the fixtures once, writes them to disk and has
// PIL decode them as the reference; its tests then share that set whole, cut short or with one
// byte changed. The later tests patch headers or give exact row bytes instead, where the wanted
// result is known without PIL. A loader takes either a path or the name of a MemBlock, so the same
// bytes can be read from disk and from memory.
enum class Format { BMP, PNG, JPEG };

// own_alpha is the flag the loader must leave in the buffer: 1 for RGBA and tRNS PNG and for CMYK
// JPEG, 0 for the rest. The name is the file's name in the test folder and part of the key to
// PIL's result, so it has to be unique.
struct Fixture {
  std::string name;
  Format format;
  Bytes bytes;
  uint8_t own_alpha;
};

// Picks the loader by the stated format, not by name or content, so a test can hand a PNG to the
// JPEG loader. A key of -1 hides no colour; JPEG loads take no key.
bool load(Format format, PixelBuffer& image, const std::string& name, int32_t key = -1) {
  switch (format) {
    case Format::BMP: return img_load_bmp(image, name.c_str(), key);
    case Format::PNG: return img_load_png(image, name.c_str(), key);
    case Format::JPEG: return img_load_jpeg(image, name.c_str());
  }
  return false;
}

// The loops give three forms for each depth: the 12-byte header, and the 40-byte header bottom-up
// and top-down. The last fixture gets its gap from the form's sixth field, 3 palette entries of 4
// bytes, which 24-bit pixels do not use.
std::vector<Fixture> bmp_fixtures() {
  std::vector<Fixture> out;
  struct Row {
    uint16_t bits;
    int32_t width;
  };
  // Widths that leave padding at the row end (1 bit x 33: rows of 8 bytes; 4 and 24 bits x 3: rows of 4 and 12).
  for (Row r : {Row{1, 33}, Row{4, 3}, Row{8, 5}, Row{16, 3}, Row{24, 3}, Row{32, 2}}) {
    for (uint32_t header : {12u, 40u}) {
      for (bool top_down : {false, true}) {
        if (header == 12 && top_down) continue;  // unsigned height: no top-down form
        BmpForm form{header, r.bits, top_down, r.width, 4};
        std::string name = "bmp" + std::to_string(r.bits) + "_h" + std::to_string(header) + (top_down ? "_td" : "") + ".bmp";
        out.push_back({name, Format::BMP, bmp_file(form, r.bits * 100 + header), 0});
      }
    }
  }
  // 24 bits with 12 bytes between the header and the pixel data (masks, say).
  out.push_back({"bmp24_gap.bmp", Format::BMP, bmp_file(BmpForm{40, 24, false, 5, 3, 3}, 7), 0});
  return out;
}

// 13 x 11 is no multiple of 8, so interlaced images end in partial blocks, and below 8 bits the
// last byte of a row is partly unused: 13 pixels of 4 bits take 6.5 bytes.
std::vector<Fixture> png_fixtures() {
  std::vector<Fixture> out;
  struct Row {
    int type;
    std::vector<int> depths;
  };
  const std::vector<Row> rows = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
                                 {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
                                 {PNG_COLOR_TYPE_RGB, {8, 16}},
                                 {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  for (const Row& row : rows) {
    for (int depth : row.depths) {
      for (bool interlaced : {false, true}) {
        // Transparency chunks: palette and 8-bit RGB (grey with one becomes grey+alpha, refused).
        for (bool trns : {false, true}) {
          if (trns && !(row.type == PNG_COLOR_TYPE_PALETTE || (row.type == PNG_COLOR_TYPE_RGB && depth == 8))) continue;
          PngForm form{row.type, depth, interlaced, trns, 13, 11};
          std::string name = "png_t" + std::to_string(row.type) + "_d" + std::to_string(depth) +
                             (interlaced ? "_i" : "") + (trns ? "_trns" : "") + ".png";
          uint8_t own_alpha = row.type == PNG_COLOR_TYPE_RGB_ALPHA || trns;
          out.push_back({name, Format::PNG, png_file(form, row.type * 50 + depth), own_alpha});
        }
      }
    }
  }
  return out;
}

// 37 x 21 leaves cut blocks at the right and bottom edges, both for 8-pixel blocks and for the
// 16-pixel units of subsampled colour.
std::vector<Fixture> jpeg_fixtures() {
  return {
      {"jpeg_grey.jpg", Format::JPEG, jpeg_file({JCS_GRAYSCALE, 1, 90, 1, false, 0, 37, 21}, 1), 0},
      {"jpeg_colour_420.jpg", Format::JPEG, jpeg_file({JCS_RGB, 3, 75, 2, false, 0, 37, 21}, 2), 0},
      {"jpeg_colour_444.jpg", Format::JPEG, jpeg_file({JCS_RGB, 3, 95, 1, false, 0, 37, 21}, 3), 0},
      {"jpeg_colour_progressive.jpg", Format::JPEG, jpeg_file({JCS_RGB, 3, 80, 2, true, 0, 37, 21}, 4), 0},
      {"jpeg_colour_restart.jpg", Format::JPEG, jpeg_file({JCS_RGB, 3, 80, 2, false, 1, 37, 21}, 5), 0},
      {"jpeg_grey_progressive.jpg", Format::JPEG, jpeg_file({JCS_GRAYSCALE, 1, 70, 1, true, 0, 37, 21}, 6), 0},
      {"jpeg_cmyk.jpg", Format::JPEG, jpeg_file({JCS_CMYK, 4, 90, 1, false, 0, 37, 21}, 7), 1},
  };
}

class DecodeAgainstPil : public ::testing::Test {
 protected:
  static std::vector<Fixture> fixtures;
  static std::map<std::string, Decoded> reference;

  static void SetUpTestSuite() {
    for (auto make : {bmp_fixtures, png_fixtures, jpeg_fixtures}) {
      for (Fixture& f : make()) fixtures.push_back(std::move(f));
    }
    std::vector<std::string> paths;
    for (const Fixture& f : fixtures) paths.push_back(write_file(f.name, f.bytes));
    reference = pil_decode(paths);
  }

  // Must build the same string as the path handed to pil_decode, or the lookup in reference yields
  // an empty image.
  static std::string path(const Fixture& f) { return temp_folder() + "/" + f.name; }
};
std::vector<Fixture> DecodeAgainstPil::fixtures;
std::map<std::string, Decoded> DecodeAgainstPil::reference;

// The first pixel that differs, or "" when the images are equal.
std::string difference(const PixelBuffer& got, const Decoded& want) {
  // The sizes come first because the loop below walks the length of PIL's pixels and would run
  // past a smaller buffer.
  if (got.width != want.width || got.height != want.height) {
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", PIL " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  }
  for (size_t i = 0; i < want.rgba.size(); i += 4) {
    if (std::memcmp(got.pixels + i, want.rgba.data() + i, 4) != 0) {
      auto text = [](const uint8_t* p) {
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
      };
      // i counts bytes, so i / 4 is the pixel number: with width 13, byte 60 is pixel 15, at x 15
      // % 13 = 2 and y 15 / 13 = 1.
      return "pixel " + std::to_string(i / 4 % want.width) + "," + std::to_string(i / 4 / want.width) + ": got " +
             text(got.pixels + i) + ", PIL " + text(want.rgba.data() + i);
    }
  }
  return "";
}

// JPEG included: PIL decodes through the same libjpeg-turbo with the same
// default (accurate integer) IDCT and fancy upsampling, so no difference is
// allowed.
TEST_F(DecodeAgainstPil, EveryFixtureFromDiskAndFromMemory) {
  ASSERT_EQ(reference.size(), fixtures.size()) << "PIL could not read every fixture";
  for (const Fixture& f : fixtures) {
    MemBlock block(f.bytes);
    for (const std::string& name : {path(f), block.name}) {
      Image image;
      // 7 is neither of the wanted values, so a loader that does not set the flag is caught.
      image.b.own_alpha = 7;
      ASSERT_TRUE(load(f.format, image.b, name)) << f.name << " from " << name;
      EXPECT_EQ(difference(image.b, reference[path(f)]), "") << f.name << " from " << name;
      EXPECT_EQ(image.b.own_alpha, f.own_alpha) << f.name;
    }
  }
}

// Every prefix of every fixture, from a block of exactly that many bytes.
TEST_F(DecodeAgainstPil, EveryPrefixFails) {
  for (const Fixture& f : fixtures) {
    // n stops one short of the full size, so even a file lacking just its last byte has to be
    // refused.
    for (size_t n = 0; n < f.bytes.size(); ++n) {
      MemBlock block(Bytes(f.bytes.begin(), f.bytes.begin() + n));
      Image image;
      ASSERT_FALSE(load(f.format, image.b, block.name)) << f.name << " cut to " << n << " of " << f.bytes.size();
    }
  }
}

TEST_F(DecodeAgainstPil, ShortDiskFilesFail) {
  for (const Fixture& f : fixtures) {
    for (size_t n : {f.bytes.size() / 2, f.bytes.size() - 1}) {
      // The prefix keeps the cut copy from overwriting the fixture file that the other tests load.
      std::string name = write_file("short_" + f.name, Bytes(f.bytes.begin(), f.bytes.begin() + n));
      Image image;
      EXPECT_FALSE(load(f.format, image.b, name)) << f.name << " cut to " << n;
    }
  }
}

// Any one byte changed: the loaders may succeed or fail, but never read or
// write outside their buffers (the sanitizer build checks that).
TEST_F(DecodeAgainstPil, EveryByteDamagedRunsClean) {
  for (const char* name : {"bmp8_h40.bmp", "bmp4_h12.bmp", "png_t3_d4_i_trns.png", "png_t2_d16.png",
                           "jpeg_colour_420.jpg", "jpeg_colour_progressive.jpg"}) {
    const Fixture* f = nullptr;
    // f stays null when no fixture has the name, so renaming a fixture means changing this list
    // too.
    for (const Fixture& g : fixtures) f = g.name == name ? &g : f;
    ASSERT_NE(f, nullptr) << name;
    for (size_t i = 0; i < f->bytes.size(); ++i) {
      for (uint8_t x : {0x01, 0x80, 0xFF}) {
        Bytes damaged = f->bytes;
        damaged[i] ^= x;
        MemBlock block(damaged);
        Image image;
        load(f->format, image.b, block.name);
      }
    }
  }
}

// ---- Forms that must fail

void set_png_chunk_crc(Bytes& png, size_t chunk_start) {
  // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a CRC over type and
  // data. Hence the checksum starts at offset 4, covers length + 4 bytes and is stored at 8 +
  // length.
  uint32_t length = uint32_t(png[chunk_start]) << 24 | png[chunk_start + 1] << 16 | png[chunk_start + 2] << 8 |
                    png[chunk_start + 3];
  uLong crc = crc32(0, png.data() + chunk_start + 4, length + 4);
  for (int i = 0; i < 4; ++i) png[chunk_start + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// The header alone changes; the pixel data remain those of a 4 x 4 image. IHDR starts at 8, after
// the signature, which puts the width at 16 and the height at 20. Without the new CRC the file
// would fail on its checksum and the size would go untested.
Bytes png_with_size(uint32_t w, uint32_t h) {
  Bytes png = png_file({PNG_COLOR_TYPE_RGB, 8, false, false, 4, 4}, 1);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    png[20 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  set_png_chunk_crc(png, 8);
  return png;
}

// The offset of the first marker 0xFF code in a JPEG.
size_t jpeg_marker(const Bytes& jpeg, uint8_t code) {
  // The search begins after the two-byte start marker, so no hit can be at 0, which stands for not
  // found.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  }
  return 0;
}

Bytes jpeg_with_size(uint16_t w, uint16_t h) {
  Bytes jpeg = jpeg_file({JCS_RGB, 3, 75, 2, false, 0, 16, 16}, 1);
  // After the marker and length (4 bytes) and the sample precision (1 byte) come the height at 5
  // and the width at 7, high byte first. 0xC0 marks a baseline frame, so the file must not be made
  // progressive.
  size_t sof = jpeg_marker(jpeg, 0xC0);
  jpeg[sof + 5] = static_cast<uint8_t>(h >> 8);
  jpeg[sof + 6] = static_cast<uint8_t>(h);
  jpeg[sof + 7] = static_cast<uint8_t>(w >> 8);
  jpeg[sof + 8] = static_cast<uint8_t>(w);
  return jpeg;
}

// Entropy-coded data after the scan header replaced by ones (0xFF with its
// stuffed 0x00), which no Huffman code is.
Bytes jpeg_with_garbage_scan() {
  Bytes jpeg = jpeg_file({JCS_RGB, 3, 75, 2, false, 0, 64, 64}, 1);
  size_t sos = jpeg_marker(jpeg, 0xDA);
  // The segment length counts its own two bytes but not the marker, hence the 2. The first 8 data
  // bytes stay real, and the bound i + 3 spares the end marker in the last two bytes, so the file
  // is damaged but not cut short.
  size_t data = sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
  for (size_t i = data + 8; i + 3 < jpeg.size(); i += 2) jpeg[i] = 0xFF, jpeg[i + 1] = 0;
  return jpeg;
}

Bytes png_with_bad_idat_crc() {
  Bytes png = png_file({PNG_COLOR_TYPE_RGB, 8, false, false, 8, 8}, 1);
  png[png.size() - 12 - 1] ^= 1;  // last byte of the IDAT CRC before IEND
  return png;
}

// Overwrites bytes of a valid BMP at a file offset, numbers low byte first: 10 is the pixel data
// offset, 14 the header size, 18 the width, 22 the height and 28 the bit depth. {0, 0, 0, 0x40} at
// 18 makes the width 2^30.
Bytes bmp_patched(BmpForm form, size_t at, std::vector<uint8_t> bytes) {
  Bytes bmp = bmp_file(form, 3);
  std::copy(bytes.begin(), bytes.end(), bmp.begin() + at);
  return bmp;
}

// A JPEG with two components and no colour-space marker, which libjpeg
// decodes as two channels of unknown meaning.
Bytes jpeg_two_components() { return jpeg_file({JCS_UNKNOWN, 2, 75, 1, false, 0, 8, 8}, 1); }

TEST(ImageDecode, RefusedFormsFail) {
  const BmpForm bmp8{40, 8, false, 4, 4};
  struct Case {
    const char* what;
    Format format;
    Bytes bytes;
  };
  // The large sizes differ in byte count: 40000 * 40000 * 4 = 6.4e9 passes 2^32, while 600000000 *
  // 4 = 2.4e9 and 30000 * 30000 * 4 = 3.6e9 fit in 32 unsigned bits but not in a signed 32-bit
  // integer.
  const std::vector<Case> cases = {
      {"PNG grey+alpha", Format::PNG, png_file({PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 4, 4}, 1)},
      {"PNG grey 16 + alpha", Format::PNG, png_file({PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 4, 4}, 1)},
      {"PNG grey with tRNS", Format::PNG, png_file({PNG_COLOR_TYPE_GRAY, 8, false, true, 4, 4}, 1)},
      {"PNG 2-bit grey with tRNS", Format::PNG, png_file({PNG_COLOR_TYPE_GRAY, 2, false, true, 4, 4}, 1)},
      {"PNG signature without 'PNG' in bytes 2..4", Format::PNG, [] {
         Bytes png = png_file({PNG_COLOR_TYPE_RGB, 8, false, false, 4, 4}, 1);
         png[2] = 'X';
         return png;
       }()},
      {"PNG IDAT CRC broken", Format::PNG, png_with_bad_idat_crc()},
      {"PNG 40000 x 40000 (w*h*4 beyond 32 bits)", Format::PNG, png_with_size(40000, 40000)},
      {"PNG 1 x 600000000", Format::PNG, png_with_size(1, 600000000)},
      {"BMP magic BA", Format::BMP, bmp_patched(bmp8, 0, {'B', 'A'})},
      {"BMP header 108", Format::BMP, bmp_patched(bmp8, 14, {108, 0, 0, 0})},
      {"BMP 2 bits", Format::BMP, bmp_patched(bmp8, 28, {2, 0})},
      {"BMP 8 bits, no palette", Format::BMP, bmp_file({40, 8, false, 4, 4, 0}, 1)},
      {"BMP 4 bits, 12-byte header, no palette", Format::BMP, bmp_file({12, 4, false, 4, 4, 0}, 1)},
      {"BMP width 0", Format::BMP, bmp_patched(bmp8, 18, {0, 0, 0, 0})},
      {"BMP width -4", Format::BMP, bmp_patched(bmp8, 18, {0xFC, 0xFF, 0xFF, 0xFF})},
      {"BMP height 0", Format::BMP, bmp_patched(bmp8, 22, {0, 0, 0, 0})},
      {"BMP height INT32_MIN", Format::BMP, bmp_patched(bmp8, 22, {0, 0, 0, 0x80})},
      {"BMP 2^30 x 4", Format::BMP, bmp_patched(bmp8, 18, {0, 0, 0, 0x40})},
      {"BMP pixel offset past the end", Format::BMP, bmp_patched(bmp8, 10, {0, 0, 0, 0x10})},
      {"JPEG 30000 x 30000 (w*h*4 beyond 32 bits)", Format::JPEG, jpeg_with_size(30000, 30000)},
      {"JPEG height 0", Format::JPEG, jpeg_with_size(16, 0)},
      {"JPEG entropy data no table decodes", Format::JPEG, jpeg_with_garbage_scan()},
      {"JPEG that is a PNG", Format::JPEG, png_file({PNG_COLOR_TYPE_RGB, 8, false, false, 4, 4}, 1)},
      {"empty file as BMP", Format::BMP, {}},
      {"empty file as PNG", Format::PNG, {}},
      {"empty file as JPEG", Format::JPEG, {}},
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    MemBlock block(c.bytes);
    std::string disk = write_file("refused.bin", c.bytes);
    for (const std::string& name : {block.name, disk}) {
      Image image;
      // Earlier contents with a known first byte let the checks tell a buffer left alone from one
      // that was reset: a failed BMP load drops them, a failed PNG or JPEG load keeps them.
      ASSERT_TRUE(img_buffer_size(image.b, 3, 2));
      image.b.pixels[0] = 42;
      EXPECT_FALSE(load(c.format, image.b, name)) << c.what << " from " << name;
      if (c.format == Format::BMP) {
        EXPECT_EQ(image.b.pixels, nullptr) << c.what << ": a failed BMP load resets the buffer";
      } else {
        EXPECT_TRUE(image.b.width == 3 && image.b.height == 2 && image.b.pixels[0] == 42)
            << c.what << ": a failed load leaves the buffer as it was";
      }
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the libraries' messages stay quiet";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the libraries' messages stay quiet";
}

// A warning about bytes between markers loses no pixel data: the image loads
// as without them.
TEST(ImageDecode, JpegStrayBytesBeforeAMarkerStillLoad) {
  Bytes jpeg = jpeg_file({JCS_RGB, 3, 75, 2, false, 0, 16, 16}, 1);
  Bytes stray = jpeg;
  // The three bytes go in front of the frame marker and hold no 0xFF, so they cannot be taken for
  // a marker. libjpeg reports them as a warning, as it does bad Huffman codes, so the loader
  // cannot treat all warnings alike.
  stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(jpeg_marker(jpeg, 0xC0)), {0x00, 0x01, 0x02});
  MemBlock plain(jpeg), with_stray(stray);
  Image a, b;
  ASSERT_TRUE(img_load_jpeg(a.b, plain.name.c_str()));
  ASSERT_TRUE(img_load_jpeg(b.b, with_stray.name.c_str()));
  EXPECT_EQ(a.pixels(), b.pixels());
}

TEST(ImageDecode, NamesThatOpenNothingFail) {
  char forged[MEM_NAME_ROOM];
  // Readable memory that begins like a BMP, but no MemBlock was made for it: the name has the
  // memory form and must still open nothing.
  static const uint8_t bytes[64] = {'B', 'M'};
  std::snprintf(forged, sizeof forged, "mem://%8x.%8lx", 64u, reinterpret_cast<unsigned long>(bytes));
  for (const std::string& name : {std::string(forged), temp_folder() + "/missing.bmp", std::string()}) {
    for (Format format : {Format::BMP, Format::PNG, Format::JPEG}) {
      Image image;
      EXPECT_FALSE(load(format, image.b, name)) << "format " << int(format) << ", name '" << name << "'";
    }
  }
}

using JpegLogTest = ScratchTmpdir;

TEST_F(JpegLogTest, UnsupportedChannelCountIsLoggedAndFails) {
  MemBlock block(jpeg_two_components());
  Image image;
  EXPECT_FALSE(img_load_jpeg(image.b, block.name.c_str()));
  // The whole log is compared, so the message must be there once and nothing else with it.
  std::ifstream in(folder + "ErrorLog.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "JPEG: Channels: 2 not supported!\n");
}

// ---- Exact pixels

std::string rgba_text(const Bytes& p) {
  std::string s;
  for (size_t i = 0; i < p.size(); ++i) s += (i % 4 ? "," : i ? " " : "") + std::to_string(p[i]);
  return s;
}

TEST(ImageDecode, ExactBmpPixels) {
  // rows holds the file's raw pixel bytes, padding included; want is RGBA from the top row down.
  // In 0x0421 each 5-bit field is 1 and becomes 8; in 0x7FFF each is 31 and becomes 255. The key
  // 0x8000FF is blue 128, green 0, red 255, stored in that order; a match loses colour and alpha,
  // while red 254 stays.
  struct Case {
    const char* what;
    BmpForm form;
    Bytes rows;
    int32_t key;
    Bytes want;
  };
  const std::vector<Case> cases = {
      {"16 bits: 0x7FFF white, 0x0421 grey 8", {40, 16, false, 2, 1}, {0xFF, 0x7F, 0x21, 0x04}, -1,
       {255, 255, 255, 255, 8, 8, 8, 255}},
      {"key 0x8000FF hides R 255 G 0 B 128", {40, 24, false, 2, 1}, {128, 0, 255, 128, 0, 254, 0, 0}, 0x8000FF,
       {0, 0, 0, 0, 254, 0, 128, 255}},
      {"key -1 hides nothing", {40, 24, false, 1, 1}, {128, 0, 255, 0}, -1, {255, 0, 128, 255}},
      {"32 bits: the fourth byte is ignored", {40, 32, false, 1, 1}, {1, 2, 3, 0}, -1, {3, 2, 1, 255}},
      {"bottom-up rows: the last file row is the top", {40, 24, false, 1, 2}, {1, 1, 1, 0, 2, 2, 2, 0}, -1,
       {2, 2, 2, 255, 1, 1, 1, 255}},
      {"top-down rows", {40, 24, true, 1, 2}, {1, 1, 1, 0, 2, 2, 2, 0}, -1, {1, 1, 1, 255, 2, 2, 2, 255}},
  };
  for (const Case& c : cases) {
    MemBlock block(bmp_file(c.form, 1, &c.rows));
    Image image;
    ASSERT_TRUE(img_load_bmp(image.b, block.name.c_str(), c.key)) << c.what;
    EXPECT_EQ(rgba_text(image.pixels()), rgba_text(c.want)) << c.what;
    EXPECT_EQ(image.b.own_alpha, 0) << c.what;
  }
}

// Indices past a short palette give black, never bytes beyond the palette.
TEST(ImageDecode, IndicesPastTheBmpPaletteAreBlack) {
  const Bytes rows = {0, 1, 2, 255};
  Bytes bmp = bmp_file({40, 8, false, 4, 1, 2}, 1, &rows);
  // The palette follows the 14-byte file header and the 40-byte info header. Its 4-byte entries
  // run blue, green, red, unused, so want takes bytes 2, 1, 0 and then 6, 5, 4; indices 2 and 255
  // have no entry.
  const uint8_t* palette = bmp.data() + 54;
  MemBlock block(bmp);
  Image image;
  ASSERT_TRUE(img_load_bmp(image.b, block.name.c_str(), -1));
  const Bytes want = {palette[2], palette[1], palette[0], 255, palette[6], palette[5], palette[4], 255,
                      0, 0, 0, 255, 0, 0, 0, 255};
  EXPECT_EQ(rgba_text(image.pixels()), rgba_text(want));
}

// The key applies to RGB PNG pixels only: grey and RGBA images keep theirs.
TEST(ImageDecode, PngColourKeyOnlyForRgb) {
  struct Case {
    const char* what;
    PngForm form;
    bool keyed;
  };
  for (const Case& c : {Case{"RGB", {PNG_COLOR_TYPE_RGB, 8, false, false, 4, 4}, true},
                        Case{"grey", {PNG_COLOR_TYPE_GRAY, 8, false, false, 4, 4}, false},
                        Case{"RGBA", {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 4, 4}, false}}) {
    MemBlock block(png_file(c.form, 9));
    Image plain, keyed;
    ASSERT_TRUE(img_load_png(plain.b, block.name.c_str(), -1)) << c.what;
    // Taking the key from the image's own first pixel makes sure that it matches at least one, in
    // the grey and RGBA images too, where it must change nothing.
    const uint8_t* first = plain.b.pixels;
    const int32_t key = first[0] | first[1] << 8 | first[2] << 16;
    ASSERT_TRUE(img_load_png(keyed.b, block.name.c_str(), key)) << c.what;
    Bytes want = plain.pixels();
    for (size_t i = 0; c.keyed && i < want.size(); i += 4) {
      if ((want[i] | want[i + 1] << 8 | want[i + 2] << 16) == key) std::fill(want.begin() + i, want.begin() + i + 4, 0);
    }
    EXPECT_EQ(rgba_text(keyed.pixels()), rgba_text(want)) << c.what;
  }
}

// The BMP reader reuses a buffer large enough; a load needing more gets a
// block of exactly its size.
TEST(ImageDecode, BmpLoadsReuseALargeEnoughBuffer) {
  MemBlock small(bmp_file({40, 24, false, 3, 3}, 1));
  MemBlock large(bmp_file({40, 24, false, 5, 4}, 1));
  Image image;
  ASSERT_TRUE(img_load_bmp(image.b, large.name.c_str(), -1));
  // Capacity is in bytes: 5 * 4 pixels of 4 make 80. The second image needs 3 * 3 * 4 = 36, so
  // block and capacity stay while width and height shrink; capacity does not tell the current
  // image's size.
  EXPECT_EQ(image.b.capacity, 5 * 4 * 4);
  uint8_t* block = image.b.pixels;
  ASSERT_TRUE(img_load_bmp(image.b, small.name.c_str(), -1));
  EXPECT_EQ(image.b.pixels, block);
  EXPECT_EQ(image.b.capacity, 5 * 4 * 4);
  EXPECT_EQ(image.b.width * image.b.height, 9);
}

}  // namespace
