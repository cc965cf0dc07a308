// Numbered channel tests: opens and their error codes, binary values as bytes
// in the file, seeks and positions beyond 4 GiB, reads from archived blocks,
// and the fatal paths (error code and program end with exit code 1).
#include <cstring>
#include <fstream>
#include <string>

#include "archive_builder.h"
#include "core/rt_error.h"
#include "scratch_folder.h"
#include "services/file_channels.h"
#include "services/pack_archive.h"

namespace {

// An RtString that releases itself at the end of its scope. The bytes are copied by count and the
// length is set by hand, so a text with a zero byte in it stays whole, and str() reads it back by
// length for the same reason.
struct Text {
  RtString s;
  explicit Text(const std::string& t = "") {
    str_init(s);
    std::memcpy(str_buffer_for_write(s, static_cast<uint32_t>(t.size())), t.data(), t.size());
    s.length = static_cast<uint32_t>(t.size());
    if (s.length) s.buf[s.length] = 0;
  }
  ~Text() { str_release(s); }
  std::string str() const { return std::string(s.buf, s.length); }
};

class FileChannelsTest : public ScratchFolder {
 protected:
  // The numbered channels and the archive lookups belong to the process, not to the fixture, so
  // anything left open would reach the next test. Both are ended while the scratch folder is still
  // there.
  void TearDown() override {
    chan_close_all();
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  // Opens a channel that the test needs to have: mode 1 reads, 0 writes a new file and -1 appends.
  // A failed ASSERT leaves only this helper, so the test itself goes on after it.
  void open_ok(int32_t channel, const std::string& name, int32_t mode) {
    Text n(name);
    ASSERT_EQ(chan_open(channel, n.s, mode), 1) << name << " mode " << mode;
    ASSERT_EQ(g_last_error, 0);
  }
};

using FileChannelsDeathTest = FileChannelsTest;

TEST_F(FileChannelsTest, FindFreeAnswersTheLowestClosedChannel) {
  write_file("f", "x");
  EXPECT_EQ(chan_find_free(), 0);
  open_ok(0, "a", 0);
  open_ok(1, "b", 0);
  EXPECT_EQ(chan_find_free(), 2);
  // There are eight channels, 0 to 7. With all of them open the answer is -1, and closing one in
  // the middle makes just that number free again.
  for (int32_t c = 2; c < 8; ++c) open_ok(c, std::to_string(c), 0);
  EXPECT_EQ(chan_find_free(), -1);
  chan_close(5);
  EXPECT_EQ(chan_find_free(), 5);
}

TEST_F(FileChannelsTest, OpenFailuresSetTheirCodes) {
  Text missing("missing.txt"), block(archive_test::as_block("data")), name("x.txt");
  struct Case {
    const char* what;
    int32_t channel;
    const RtString& name;
    int32_t mode;
    int32_t error;
  };
  for (const Case& c : {Case{"channel 8", 8, name.s, 0, 7}, Case{"channel -1", -1, name.s, 1, 7},
                        Case{"missing file", 0, missing.s, 1, 3}, Case{"write to a block", 0, block.s, 0, 3},
                        Case{"append to a block", 0, block.s, -1, 3}}) {
    // A value that none of the cases expects, so each code must have been set by the open that
    // follows and cannot be left from the case before. 7 stands for a channel number outside 0 to
    // 7, 3 for an open that failed.
    g_last_error = 99;
    EXPECT_EQ(chan_open(c.channel, c.name, c.mode), 0) << c.what;
    EXPECT_EQ(g_last_error, c.error) << c.what;
  }
  open_ok(0, block.str(), 1);
  EXPECT_EQ(chan_at_end(9), 1);
  EXPECT_EQ(g_last_error, 7);
}

TEST_F(FileChannelsTest, BinaryValuesAreLittleEndianBytes) {
  open_ok(0, "values.bin", 0);
  chan_write_u32(0, 258);
  chan_write_s32(0, -2);
  // Only the low bits are stored: 258 + 65536 keeps its low 16 bits and becomes 02 01, and 0x1FF
  // below keeps FF. The six integers take 4 + 4 + 2 + 2 + 1 + 1 = 14 bytes, the count given to the
  // expected string because it contains zeros.
  chan_write_u16(0, 258 + 65536);
  chan_write_s16(0, -2);
  chan_write_u8(0, 0x1FF);
  chan_write_s8(0, -1);
  chan_write_f32(0, 0.1);
  chan_write_f64(0, -2.5);
  chan_close(0);
  float f = 0.1f;
  double d = -2.5;
  std::string expected("\x02\x01\x00\x00\xFE\xFF\xFF\xFF\x02\x01\xFE\xFF\xFF\xFF", 14);
  expected.append(reinterpret_cast<const char*>(&f), 4).append(reinterpret_cast<const char*>(&d), 8);
  EXPECT_EQ(read_file("values.bin"), expected);

  open_ok(0, "values.bin", 1);
  int32_t i = 0;
  double x = 0;
  chan_read_u32(0, i);
  EXPECT_EQ(i, 258);
  chan_read_s32(0, i);
  EXPECT_EQ(i, -2);
  chan_read_u16(0, i);
  EXPECT_EQ(i, 258);
  chan_read_u16(0, i);
  EXPECT_EQ(i, 65534);
  // Steps back two bytes from the current position to read FE FF again, this time as signed: 65534
  // turns into -2. The one-byte step further down does the same for FF, 255 and then -1.
  chan_seek(0, -2, 1);
  chan_read_s16(0, i);
  EXPECT_EQ(i, -2);
  chan_read_u8(0, i);
  EXPECT_EQ(i, 255);
  chan_seek(0, -1, 1);
  chan_read_s8(0, i);
  EXPECT_EQ(i, -1);
  chan_read_s8(0, i);
  EXPECT_EQ(i, -1);
  chan_read_f32(0, x);
  // 0.1 was rounded to a float when it was written, so the value read back equals the float
  // widened to double and not the double 0.1. -2.5 is exact in both forms.
  EXPECT_EQ(x, static_cast<double>(0.1f));
  chan_read_f64(0, x);
  EXPECT_EQ(x, -2.5);
  EXPECT_EQ(chan_at_end(0), 1);
}

TEST_F(FileChannelsTest, LinesAndTexts) {
  open_ok(0, "lines.txt", 0);
  Text empty, hello("hello"), zero(std::string("a\0b", 3));
  chan_write_line(0, empty.s);
  chan_write_line(0, hello.s);
  chan_write_str(0, zero.s);
  chan_close(0);
  chan_write_str(0, empty.s);
  EXPECT_EQ(g_last_error, 0) << "an empty text on a closed channel does nothing";
  EXPECT_EQ(read_file("lines.txt"), std::string("\r\nhello\r\na\0b", 12));

  write_file("numbers.txt", "12abc\n2.5\nlast");
  open_ok(0, "numbers.txt", 1);
  int32_t i = 0;
  double d = 0;
  Text line;
  // The number ends at the first character that does not belong to it, so "12abc" gives 12. The
  // whole line is still used up, and the next read starts at "2.5".
  chan_read_line_int(0, i);
  chan_read_line_double(0, d);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(chan_at_end(0), 0);
  chan_read_line(0, line.s);
  EXPECT_EQ(line.str(), "last") << "a last line without a newline";
  EXPECT_EQ(chan_at_end(0), 1);

  std::string full(1024, 'f');
  write_file("full.txt", full + "\r\nnext\n" + full + "!\n");
  // Channel 0 still has numbers.txt open here; opening it for another file works without a close
  // in between.
  open_ok(0, "full.txt", 1);
  for (const std::string& expected : {full, std::string("next"), full, std::string("!")}) {
    chan_read_line(0, line.s);
    EXPECT_EQ(line.str(), expected) << "a line of 1024 characters is one line, a longer one comes in pieces";
  }
  EXPECT_EQ(chan_at_end(0), 1);
}

TEST_F(FileChannelsTest, ReadBytesPadsShortBlocksWithZeros) {
  Text block(archive_test::as_block("abcdef"));
  open_ok(3, block.str(), 1);
  // From position 3 the block has only "def" left. Five bytes are asked for, so two zeros fill the
  // rest and the text's length is the full count.
  chan_seek(3, 3, 0);
  Text out("previous");
  chan_read_bytes(3, out.s, 5);
  EXPECT_EQ(out.str(), std::string("def\0\0", 5));
  chan_read_bytes(3, out.s, 0);
  EXPECT_EQ(out.str(), "");
  chan_read_bytes(12, out.s, -1);
  EXPECT_EQ(out.str(), "") << "a count of 0 or less does not look at the channel";
}

TEST_F(FileChannelsTest, SeekTellAndAppend) {
  write_file("hundred.bin", std::string(100, 'h'));
  open_ok(0, "hundred.bin", 1);
  chan_seek(0, -10, -1);
  EXPECT_EQ(chan_tell(0), 90);
  chan_seek(0, 0, 0);
  int32_t v;
  chan_read_u32(0, v);
  // The four-byte read before this moved the position to 4, and six more from there give 10.
  // Origin 0 counts from the start, 1 from the current position and -1 from the end.
  chan_seek(0, 6, 1);
  EXPECT_EQ(chan_tell(0), 10);
  chan_close(0);

  write_file("log.txt", "0123456789");
  open_ok(1, "log.txt", -1);
  EXPECT_EQ(chan_tell(1), 0);
  EXPECT_EQ(chan_at_end(1), 1);
  Text more("ab");
  chan_write_str(1, more.s);
  // An append channel starts with a size of 0, so its end counts as 0 although the file is longer.
  // Seeking there puts the file pointer on the first byte, and the next "ab" overwrites "01".
  chan_seek(1, 0, -1);
  chan_write_str(1, more.s);
  chan_close(1);
  EXPECT_EQ(read_file("log.txt"), "ab23456789ab") << "the seek moved the file pointer to the start";

  chan_seek(2, 5, 0);
  EXPECT_EQ(chan_tell(2), 0) << "a closed channel ignores seeks";
  g_last_error = 0;
  EXPECT_EQ(chan_at_end(2), 1);
  EXPECT_EQ(g_last_error, 3);
}

TEST_F(FileChannelsTest, PositionsBeyondFourGigabytes) {
  const int64_t six_gb = int64_t{6} << 30;
  {
    std::ofstream out("big.bin", std::ios::binary);
    out.seekp(six_gb - 4);
    out.write("\x78\x56\x34\x12", 4);
  }
  open_ok(0, "big.bin", 1);
  // Four bytes before the end is 6442450940, which 32 bits cannot hold. The four bytes stored
  // there are in little-endian order and read back as 0x12345678.
  chan_seek(0, -4, -1);
  EXPECT_EQ(chan_tell(0), six_gb - 4);
  int32_t v = 0;
  chan_read_u32(0, v);
  EXPECT_EQ(v, 0x12345678);
  EXPECT_EQ(chan_at_end(0), 1);
}

TEST_F(FileChannelsTest, TwoArchivedFilesReadAtOnce) {
  std::string archive = archive_test::as_block(archive_test::build({
      {"one.txt", archive_test::pack_with_codec("first file\n")},
      {"two.txt", archive_test::pack_with_codec("second file\n")},
  }));
  Text path(archive);
  pak_set_lookup_paths(path.s, path.s);
  // The archive lists plain "one.txt", yet the name with a folder in front finds it. Both files
  // are opened before either is read, so the second lookup runs while the first block is in use.
  open_ok(0, "data/one.txt", 1);
  open_ok(1, "data/two.txt", 1);
  Text a, b;
  chan_read_line(0, a.s);
  chan_read_line(1, b.s);
  EXPECT_EQ(a.str(), "first file") << "the first block must outlive the second lookup while a channel reads it";
  EXPECT_EQ(b.str(), "second file");
}

// Each block runs in a child process, so the exit ends only the child. The cases are a read of
// four bytes from a file of two, a line read on a channel that is not open, a write on one opened
// for reading, and channel numbers out of range. The empty pattern accepts any message on stderr.
TEST_F(FileChannelsDeathTest, FailedTransfersEndTheProgram) {
  write_file("short.bin", "ab");
  EXPECT_EXIT(
      {
        open_ok(0, "short.bin", 1);
        int32_t v;
        chan_read_u32(0, v);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        Text line;
        chan_read_line(4, line.s);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        open_ok(0, "short.bin", 1);
        Text hello("hello");
        chan_write_line(0, hello.s);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EXIT(chan_close(8), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(chan_tell(-3), testing::ExitedWithCode(1), "");
}

}  // namespace
