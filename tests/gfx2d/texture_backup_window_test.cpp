// The texture backup file on a real OpenGL context, in a scratch temporary
// folder: the file's records parsed here byte by byte, restores that bring
// the pixels back and delete the file, files that are missing, truncated,
// planted as links or hold absurd records (refused without touching a slot
// they do not fully describe), a failed write, and the device deleting the
// file when it is built and destroyed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_fixture.h"
#include "gfx2d/device.h"
#include "gfx2d/pixel_buffer.h"
#include "gfx2d/texture_backup.h"
#include "gfx2d/texture_slots.h"
#include "services/log.h"
#include "services/saved_environment.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image of w x h pixels, each byte telling the image's seed and its place.
Bytes pattern(int w, int h, int seed) {
  // Every sum wraps to a byte, and the alpha bytes get 200 more, so alpha varies instead of
  // staying at 255: seed 1 starts 37, 44, 51 and then 37 + 21 + 200 = 258, which is 2. A backup
  // that lost alpha or swapped channels would show.
  Bytes p(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(seed * 37 + i * 7 + (i % 4 == 3 ? 200 : 0));
  return p;
}

struct Record {
  int32_t slot, width, height;
  Bytes pixels;
  bool operator==(const Record&) const = default;
};

// Lets a failed comparison print a record's header and byte count instead of its raw contents.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{slot " << r.slot << ", " << r.width << " x " << r.height << ", " << r.pixels.size() << " bytes}";
}

// Lowest byte first. The cast to unsigned makes the shifts plain bit moves for negative values
// too: -1 gives FF FF FF FF, 65536 gives 00 00 01 00.
void put_i32(Bytes& out, int32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
}

// The inverse of parse() for well-formed records. The pixel count is not checked against width and
// height.
Bytes encode(const std::vector<Record>& records) {
  Bytes out;
  for (const Record& r : records) {
    put_i32(out, r.slot);
    put_i32(out, r.width);
    put_i32(out, r.height);
    out.insert(out.end(), r.pixels.begin(), r.pixels.end());
  }
  return out;
}

// A file that cannot be opened gives an empty result just as an empty file does, so a test that
// means the latter checks exists() first.
Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file's records as the format gives them: i32 slot, width, height
// (little-endian), then width x height x 4 bytes; false when it does not
// divide into whole records.
bool parse(const Bytes& file, std::vector<Record>& records) {
  // Records are appended, so a caller that parses twice into one vector clears it in between. On
  // failure the records read so far stay in it.
  size_t at = 0;
  auto i32 = [&] {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t{file[at + k]} << (8 * k);
    at += 4;
    return static_cast<int32_t>(v);
  };
  while (at < file.size()) {
    if (file.size() - at < 12) return false;
    Record r;
    r.slot = i32();
    r.width = i32();
    r.height = i32();
    const size_t n = static_cast<size_t>(r.width) * r.height * 4;
    // The signs are tested first: a negative side has already turned into a huge unsigned factor
    // in n, which means nothing then.
    if (r.width < 0 || r.height < 0 || file.size() - at < n) return false;
    r.pixels.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    records.push_back(r);
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat looks at the name itself, so a dangling link counts as existing, where stat would report
  // nothing there.
  return lstat(path.c_str(), &st) == 0;
}

class TextureBackupTest : public DeviceTest {
 protected:
  SavedEnvironment environment;
  std::string base;
  std::string name;  // the backup file's path

  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/torvane-backup-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    base = folder;
    // Must come before the base SetUp, which builds the device: the device deletes any leftover
    // backup file when built, so it has to see the scratch folder by then.
    setenv("TMPDIR", base.c_str(), 1);
    DeviceTest::SetUp();
    name = device->backup_file_name();
  }
  void TearDown() override {
    // The device goes first, since its destructor still deletes its backup file in this folder.
    // The error code overload keeps a failed removal from throwing.
    DeviceTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

  // Fills a slot with pattern(w, h, seed). The image stays the caller's after the upload, so it is
  // released here. A failed ASSERT ends only this helper, not the test that called it.
  void put(int32_t slot, int w, int h, int seed) {
    const Bytes p = pattern(w, h, seed);
    PixelBuffer image;
    ASSERT_TRUE(img_buffer_size(image, w, h));
    std::memcpy(image.pixels, p.data(), p.size());
    ASSERT_TRUE(device->set_sprite_from_image(slot, image, -1, false));
    img_buffer_reset(image);
  }

  // The slot as a record, its pixels read back from OpenGL; an empty record
  // for a free slot.
  Record slot_record(int32_t slot) {
    // A free slot has width 0 and skips the read. If the read fails, the sizes remain but the
    // pixels are empty, so a comparison with a complete record fails.
    Record r{slot, device->texture_slots[slot].width, device->texture_slots[slot].height, {}};
    PixelBuffer image;
    if (r.width > 0 && device->read_sprite_pixels(slot, image))
      r.pixels.assign(image.pixels, image.pixels + static_cast<size_t>(image.width) * image.height * 4);
    img_buffer_reset(image);
    return r;
  }

  std::string log_text() {
    std::ifstream in(log_error_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool log_ends_with(const std::string& tail) {
    const std::string text = log_text();
    // The size test comes first because the subtraction is unsigned and would wrap for a log
    // shorter than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
};

TEST_F(TextureBackupTest, TheNameLiesInThePrivateFolderAndStaysForTheProcess) {
  const std::string folder = base + "/torvane-" + std::to_string(geteuid()) + "/";
  EXPECT_TRUE(std::regex_match(name, std::regex(folder + "tvntxs[0-9a-f]+\\.bin"))) << name;
  // Skips the six letters of "tvntxs" to reach the first hex digit.
  EXPECT_NE(name.substr(folder.size() + 6, 1), "0") << "no leading zeros";
  OpenGLPrisms other;
  EXPECT_EQ(other.backup_file_name(), name);
}

TEST_F(TextureBackupTest, WritesOneRecordPerOccupiedSlotInSlotOrder) {
  // Filled out of order, so slot order in the file cannot come from the order of the uploads.
  // Sizes such as 3 x 2 and 20 x 17 also show that records hold the image alone, without texture
  // padding.
  put(65535, 16, 8, 4);  // a font slot
  put(7, 1, 1, 2);
  put(0, 3, 2, 1);
  put(SCRATCH_SPRITE_SLOT, 20, 17, 3);
  ASSERT_EQ(rt_textures_to_temp(0), 1);

  std::vector<Record> records;
  ASSERT_TRUE(parse(file_bytes(name), records)) << "the file is not whole records";
  const std::vector<Record> expected = {{0, 3, 2, pattern(3, 2, 1)},
                                        {7, 1, 1, pattern(1, 1, 2)},
                                        {SCRATCH_SPRITE_SLOT, 20, 17, pattern(20, 17, 3)},
                                        {65535, 16, 8, pattern(16, 8, 4)}};
  EXPECT_EQ(records, expected);
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slot_record(7), expected[1]) << "the textures stay";
  EXPECT_TRUE(log_ends_with("move textures from mem to temp file\n   \"" + name + "\"\n   ...done\n")) << log_text();

  device->delete_sprite(7);
  ASSERT_EQ(rt_textures_to_temp(0), 1) << "writing again replaces the file";
  records.clear();
  ASSERT_TRUE(parse(file_bytes(name), records));
  EXPECT_EQ(records.size(), 3u);
}

TEST_F(TextureBackupTest, RestoreBringsThePixelsBackAndDeletesTheFile) {
  put(0, 3, 2, 1);
  put(7, 5, 5, 2);
  put(65504, 16, 16, 3);
  device->set_anim_frame_size(7, 5, 1);
  ASSERT_EQ(device->backup_textures(0), 1);
  // Taken before the slots are changed below, as the state the restore has to bring back.
  const Record zero = slot_record(0), seven = slot_record(7), font = slot_record(65504);

  // The restore meets two emptied slots, one holding an image of another size, and one slot in use
  // that the file does not name.
  device->delete_sprite(0);
  put(7, 30, 2, 9);
  device->delete_sprite(65504);
  put(9, 4, 4, 5);  // not in the file
  const Record nine = slot_record(9);
  ASSERT_EQ(rt_textures_to_temp(1), 1);
  EXPECT_EQ(slot_record(0), zero);
  EXPECT_EQ(slot_record(7), seven);
  EXPECT_EQ(slot_record(65504), font);
  EXPECT_EQ(slot_record(9), nine) << "a slot the file does not name";
  EXPECT_EQ(device->texture_slots[7].frame_width, 5) << "the frame size is the slot's own";
  EXPECT_NE(device->texture_slots[7].twin_name, 0) << "the upload makes the twin again";
  EXPECT_EQ(device->texture_slots[65504].twin_name, 0) << "fonts have none";
  EXPECT_FALSE(exists(name));
  EXPECT_TRUE(log_ends_with("restoring textures from temp file\n   ...done\n")) << log_text();
  EXPECT_EQ(rt_textures_to_temp(1), 0) << "the file is gone";
}

TEST_F(TextureBackupTest, NoSlotsInUseGiveAnEmptyFileThatRestoresNothing) {
  ASSERT_EQ(device->backup_textures(0), 1);
  ASSERT_TRUE(exists(name));
  EXPECT_TRUE(file_bytes(name).empty());
  // An empty file is a success with nothing to do, unlike a missing one, which returns 0.
  EXPECT_EQ(device->backup_textures(1), 1);
  EXPECT_FALSE(exists(name));
}

TEST_F(TextureBackupTest, AMissingFileIsRefusedWithOnlyTheFirstLogLine) {
  EXPECT_EQ(device->backup_textures(1), 0);
  // The text has to end right after the heading, so a "...done" or "...stopped" line would break
  // the match.
  EXPECT_TRUE(log_ends_with("init [OK]\nrestoring textures from temp file\n")) << log_text();
}

TEST_F(TextureBackupTest, DamagedRecordsStopTheRestoreWithoutHalfWrittenSlots) {
  const Record good{6, 2, 2, pattern(2, 2, 8)};
  const Record later{5, 2, 2, pattern(2, 2, 9)};
  auto header = [](int32_t slot, int32_t w, int32_t h) {
    Bytes b;
    put_i32(b, slot);
    put_i32(b, w);
    put_i32(b, h);
    return b;
  };
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A valid 2 x 2 record for slot 5. If the restore went on past a damaged record, slot 5 would
  // change and the check below would notice.
  const Bytes after = encode({later});  // never reached
  // Each case breaks one rule. The 32768 cases bring all their pixels, so only the side can be the
  // reason to refuse. 32767 x 32767 needs 4294705156 bytes where 28 are left. 65536 x 65536 is 0
  // in 32 bits, so a 32-bit product would seem to need no pixels at all.
  const struct {
    const char* what;
    Bytes bad;
  } cases[] = {
      {"pixels cut short", join(header(5, 4, 4), Bytes(10, 0xEE))},
      {"header cut short", Bytes(6, 0)},
      {"slot -1", join(header(-1, 1, 1), Bytes(4, 1))},
      {"slot 65536", join(join(header(65536, 1, 1), Bytes(4, 1)), after)},
      {"negative width", join(header(5, -1, 1), after)},
      {"width 32768", join(header(5, 32768, 1), Bytes(32768 * 4, 1))},
      {"height 32768", join(header(5, 1, 32768), Bytes(32768 * 4, 1))},
      {"32767 x 32767 in a small file", join(header(5, 32767, 32767), after)},
      {"sizes whose product overflows 32 bits", join(header(5, 65536, 65536), after)},
      // Four bytes a pixel would overflow 64 bits: the sides are checked first.
      {"the largest sides", join(header(5, INT32_MAX, INT32_MAX), after)},
      {"the smallest sides", join(header(5, INT32_MIN, INT32_MIN), after)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Slot 5 starts as 3 x 3, unlike any record in the file, and slot 6 is emptied because the
    // previous round restored it.
    put(5, 3, 3, 1);
    device->delete_sprite(6);
    const Record five = slot_record(5);
    write_file(name, join(encode({good}), c.bad));
    EXPECT_EQ(device->backup_textures(1), 0);
    EXPECT_EQ(slot_record(6), good) << "the record before the damaged one is restored";
    EXPECT_EQ(slot_record(5), five) << "slot 5 is left as it was";
    EXPECT_FALSE(exists(name));
    EXPECT_TRUE(log_ends_with("restoring textures from temp file\n   ...stopped at a damaged record\n"))
        << log_text();
  }
}

TEST_F(TextureBackupTest, LinksInTheFilesPlaceAreNeitherFollowedNorHarmed) {
  put(5, 2, 2, 1);
  const Record five = slot_record(5);
  const std::string outside = base + "/outside.bin";
  // A valid record for slot 5, so a restore that followed the link would succeed and visibly
  // change the slot.
  const Bytes planted = encode({{5, 1, 1, pattern(1, 1, 7)}});
  write_file(outside, planted);

  ASSERT_EQ(symlink(outside.c_str(), name.c_str()), 0);
  EXPECT_EQ(device->backup_textures(1), 0) << "a restore through a link";
  EXPECT_EQ(slot_record(5), five);
  EXPECT_EQ(file_bytes(outside), planted);

  EXPECT_EQ(device->backup_textures(0), 1) << "a write replaces the link";
  EXPECT_EQ(file_bytes(outside), planted) << "the link's target is untouched";
  struct stat st;
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::vector<Record> records;
  ASSERT_TRUE(parse(file_bytes(name), records));
  EXPECT_EQ(records, std::vector<Record>{five});

  // symlink does not overwrite, so the file just written has to go first.
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(symlink((base + "/nowhere").c_str(), name.c_str()), 0);
  EXPECT_EQ(device->backup_textures(0), 1) << "a dangling link";
  EXPECT_FALSE(exists(base + "/nowhere")) << "nothing made where the link pointed";
}

TEST_F(TextureBackupTest, AFailedWriteIsReportedAndLeavesNoFile) {
  // 12 bytes of header and 64 x 64 x 4 = 16384 of pixels, well past the 1000 allowed below.
  put(5, 64, 64, 1);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error instead.
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int32_t result = device->backup_textures(0);
  // Lifted before any check, because the limit holds for every file the process writes, test
  // output included.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(result, 0) << "a backup cut off at 1000 bytes";
  EXPECT_FALSE(exists(name));
}

TEST_F(TextureBackupTest, TheDeviceDeletesTheFileWhenBuiltAndWhenDestroyed) {
  write_file(name, Bytes(5, 1));
  // On the heap, so that the test chooses when the destructor runs.
  OpenGLPrisms* other = new OpenGLPrisms;
  EXPECT_FALSE(exists(name)) << "a leftover file";
  ASSERT_TRUE(std::filesystem::create_directory(name));
  delete other;
  EXPECT_FALSE(exists(name)) << "an empty folder of that name";

  put(5, 2, 2, 1);
  ASSERT_EQ(device->backup_textures(0), 1);
  delete device;
  // The fixture's teardown still runs after this, so neither pointer may keep pointing at the
  // destroyed device.
  device = nullptr;
  g_device = nullptr;
  EXPECT_FALSE(exists(name)) << "after a normal end";
}

}  // namespace
