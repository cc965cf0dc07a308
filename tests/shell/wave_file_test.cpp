// The WAVE header walk on files written by Python's wave module, on chunk
// layouts that must load, and on a table of damaged files, each read from
// disk and from "mem://" blocks.
#include <gtest/gtest.h>

#include "shell/wave_file.h"
#include "wave_files.h"

using namespace wave_test;

namespace {

// What one read of a file gave. When the header is refused, data stays empty and ok false, but
// format holds whatever the header walk had stored by then.
struct Parsed {
  bool ok = false;
  WaveFormat format{};
  Bytes data;
};

// A failed open is recorded without stopping, so the header walk still runs on the channel and the
// close is reached on every path.
Parsed parse(const std::string& name) {
  Parsed p;
  FileChannel channel{};
  EXPECT_TRUE(chan_reader_open(channel, name.c_str())) << name;
  uint32_t bytes = 0;
  if (wave_read_header(channel, p.format, bytes)) {
    // The buffer is sized from the length the header walk reports, so an absurd length must be
    // refused there, before this allocation.
    p.data.resize(bytes);
    // An empty data chunk counts as a success without a read; otherwise the whole length has to
    // arrive.
    p.ok = bytes == 0 || wave_read(channel, p.data.data(), bytes);
  }
  chan_reader_close(channel);
  return p;
}

// Parses the same bytes from a "mem://" block and from a disk file; both must agree.
Parsed parse_both(const std::string& name, const Bytes& file) {
  // The temporary block lives to the end of this full expression, so it outlasts the parse.
  // Keeping just its name in a variable first would destroy the block before the read.
  Parsed from_memory = parse(MemBlock(file).name);
  Parsed from_disk = parse(write_file(name, file));
  EXPECT_EQ(from_memory.ok, from_disk.ok) << name;
  EXPECT_EQ(from_memory.data, from_disk.data) << name;
  return from_memory;
}

// Bytes 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so data
// read from a shifted offset does not compare equal.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(WaveFileTest, ReadsFilesOfAnIndependentWriter) {
  struct Case { int channels, width, rate; };
  for (Case c : {Case{1, 1, 8000}, Case{2, 1, 11025}, Case{1, 2, 22050}, Case{2, 2, 44100}}) {
    std::string name = "py_" + std::to_string(c.channels) + "_" + std::to_string(c.width * 8) + ".wav";
    // 101 frames make the mono 8-bit case an odd 101 bytes; the other cases hold 202, 202 and 404.
    Bytes frames = pattern(static_cast<size_t>(101 * c.channels * c.width));
    std::string path = python_wave(name, c.channels, c.width, c.rate, frames);
    ASSERT_FALSE(path.empty()) << "python3's wave module could not write " << name;
    Parsed p = parse(path);
    ASSERT_TRUE(p.ok) << name;
    EXPECT_EQ(p.format.format_tag, 1) << name;
    EXPECT_EQ(p.format.channels, c.channels) << name;
    EXPECT_EQ(p.format.samples_per_sec, static_cast<uint32_t>(c.rate)) << name;
    // For 44100 Hz, 2 channels and 2 bytes this is 176400 a second, with a block align of 4.
    EXPECT_EQ(p.format.avg_bytes_per_sec, static_cast<uint32_t>(c.rate * c.channels * c.width)) << name;
    EXPECT_EQ(p.format.block_align, c.channels * c.width) << name;
    EXPECT_EQ(p.format.bits_per_sample, c.width * 8) << name;
    EXPECT_EQ(p.data, frames) << name;
  }
}

TEST(WaveFileTest, ChunkLayoutsThatLoad) {
  Bytes fmt = fmt_body(2, 22050, 16);
  Bytes fmt18 = fmt;
  fmt18.insert(fmt18.end(), {0, 0});
  // 19 is odd, so chunk() adds a pad byte and the data header starts 20 bytes after the start of
  // the format body.
  Bytes fmt19 = fmt18;
  fmt19.push_back(9);
  Bytes data = pattern(64);
  struct Case { const char* name; Bytes file; };
  const Case cases[] = {
      {"plain", riff({chunk("fmt ", fmt), chunk("data", data)})},
      {"list before fmt, fact between",
       riff({chunk("LIST", pattern(12)), chunk("fmt ", fmt), chunk("fact", pattern(4)), chunk("data", data)})},
      // RIFF pads an odd chunk to an even length; the pad is not in the length.
      {"odd chunks with their pad bytes", riff({chunk("LIST", pattern(13)), chunk("fmt ", fmt),
                                                chunk("junk", pattern(3)), chunk("data", data)})},
      {"format chunk of 18 bytes", riff({chunk("fmt ", fmt18), chunk("data", data)})},
      {"format chunk of 19 bytes", riff({chunk("fmt ", fmt19), chunk("data", data)})},
      {"data not whole frames", riff({chunk("fmt ", fmt), chunk("data", pattern(63))})},
      {"data then more chunks", riff({chunk("fmt ", fmt), chunk("data", data), chunk("LIST", pattern(8))})},
  };
  for (const Case& c : cases) {
    Parsed p = parse_both("layout.wav", c.file);
    ASSERT_TRUE(p.ok) << c.name;
    EXPECT_EQ(p.format.channels, 2) << c.name;
    EXPECT_EQ(p.format.block_align, 4) << c.name;
    // 63 bytes are 15 frames of 4 and 3 bytes over; the reported length is neither rounded down to
    // 60 nor raised to 64 by the pad.
    EXPECT_EQ(p.data.size(), std::string(c.name) == "data not whole frames" ? 63u : 64u) << c.name;
  }
}

TEST(WaveFileTest, DamagedFilesFail) {
  Bytes fmt = fmt_body(1, 22050, 16);
  Bytes data = pattern(40);
  // 84 bytes: RIFF header 0 to 11, format header 12 to 19, format body 20 to 35, data header 36 to
  // 43, data 44 to 83. The cuts below are chosen from these offsets, and they leave the length
  // fields unchanged.
  Bytes good = simple_wave(1, 22050, 16, data);
  // Takes its bytes by value, so good and fmt stay whole for the later cases.
  auto cut = [](Bytes b, size_t n) { b.resize(n); return b; };
  struct Case { const char* name; Bytes file; };
  // The false lengths reach chunk() as 64-bit values, so 0xFFFFFFFF is 4294967295 there and not
  // the -1 that means the true size. The zero-channel case gives its block align of 2 explicitly,
  // since a computed one would be 0 as well.
  const Case cases[] = {
      {"empty", {}},
      {"shorter than the RIFF header", cut(good, 11)},
      {"not RIFF", [&] { Bytes b = good; b[0] = 'X'; return b; }()},
      {"not WAVE", riff({chunk("fmt ", fmt), chunk("data", data)}, "AVI ")},
      {"no format chunk", riff({chunk("data", data)})},
      {"data before the format chunk", riff({chunk("data", data), chunk("fmt ", fmt)})},
      {"no data chunk", riff({chunk("fmt ", fmt), chunk("LIST", pattern(6))})},
      {"cut inside a chunk header", cut(good, 16)},
      {"cut inside the format", cut(good, 30)},
      {"cut before the data header", cut(good, 38)},
      {"cut inside the data", cut(good, good.size() - 1)},
      {"format chunk of 14 bytes", riff({chunk("fmt ", cut(fmt, 14)), chunk("data", data)})},
      {"format length beyond the file", riff({chunk("fmt ", fmt, 0x7FFFFFF0)})},
      {"data length beyond the file", riff({chunk("fmt ", fmt), chunk("data", data, 41)})},
      {"data length absurd", riff({chunk("fmt ", fmt), chunk("data", data, 0xFFFFFFFF)})},
      {"skipped chunk beyond the file", riff({chunk("LIST", pattern(4), 0xFFFFFFF0), chunk("fmt ", fmt)})},
      {"zero channels", riff({chunk("fmt ", fmt_body(0, 22050, 16, 1, 2)), chunk("data", data)})},
      {"block align 0", riff({chunk("fmt ", fmt_body(1, 22050, 16, 1, 0)), chunk("data", data)})},
      {"block align too small", riff({chunk("fmt ", fmt_body(2, 22050, 16, 1, 2)), chunk("data", data)})},
      {"block align odd", riff({chunk("fmt ", fmt_body(1, 22050, 16, 1, 3)), chunk("data", data)})},
  };
  for (const Case& c : cases) {
    // Both sources must refuse the file, as parse_both also expects their results to agree.
    EXPECT_FALSE(parse_both("damaged.wav", c.file).ok) << c.name;
  }
}

}  // namespace
