// Saves that replace a file, on a small file system: with room they write what
// they always wrote and keep the file's permission bits; on a nearly full one
// the old file stays whole, nothing is left beside it, and the saves that
// answer say that they failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/rt_error.h"
#include "engine3d/mox.h"
#include "engine3d/mox_files.h"
#include "gfx2d/image_files.h"
#include "gfx2d/image_fixtures.h"
#include "owned_text.h"
#include "platform/files.h"
#include "saves_in_place.h"
#include "services/file_system.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "small_file_system.h"

namespace {

constexpr uint64_t FILE_SYSTEM_BYTES = 1 << 20;
// Free room of a nearly full disk: seven pages, less than any new file below
// and the old one together.
constexpr uint64_t ROOM_LEFT = 28672;

void write_bytes(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

// What the disk holds once the saves handed to the saver thread are in place.
std::string read_bytes(const std::string& name) {
  saves_in_place();
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t bits_of(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A game's settings: a [Player] section and 1000 keys, 19 KB.
std::string settings(const std::string& player_extra = "") {
  std::string text = "[Player]\r\nname=Ayla\r\nlevel=12\r\ngold=3400\r\n" + player_extra + "[Keys]\r\n";
  char line[32];
  for (int i = 0; i < 1000; ++i) {
    std::snprintf(line, sizeof line, "k%04d=%011d\r\n", i, i * 7919);
    text += line;
  }
  return text;
}

const std::string BIO(40 * 1024, 'x');

void give_the_player_a_bio() {
  ini_open(Text("game.ini").s);
  ini_set(Text("Player").s, Text("bio").s, Text(BIO).s);
}

// The held INI document let go without a save.
void forget_the_document() {
  ini_global().changed = 0;
  ini_open(Text("").s);
}

std::string numbered_line(int i) { return std::string(1000, static_cast<char>('a' + i % 26)); }

void write_sixty_lines() {
  for (int i = 0; i < 60; ++i) fs_linefile_write_line("lines.dat", i, Text(numbered_line(i)).s);
}

std::string sixty_lines() {
  std::string text;
  for (int i = 0; i < 60; ++i) text += numbered_line(i) + "\r\n";
  return text;
}

// A model of 2000 nodes in two frames, 72 KB, written from the format's layout.
Bytes large_model() {
  FrameV2 a, b;
  std::vector<std::pair<float, float>> uv;
  for (int i = 0; i < 2000; ++i) {
    const uint8_t normal = static_cast<uint8_t>(i % MOX_NORMAL_COUNT), colour = static_cast<uint8_t>(i % 2);
    a.nodes.push_back({i * 0.5f, -i * 0.25f, 1.0f, normal, colour});
    b.nodes.push_back({-i * 1.0f, i * 2.0f, 7.0f, normal, colour});
    uv.push_back({i / 2000.0f, -i / 1000.0f});
  }
  return mox_v2({2.0, {0x0000FF, 0xFFFFFF}, uv}, {a, b});
}

Bytes small_model() { return mox_v2({2.0, {0xFFFFFF}, {}}, {FrameV2{{{1, 2, 3, 0, 0}, {4, 5, 6, 1, 0}}}}); }

const std::string COPY_SOURCE = [] {
  std::string bytes;
  for (int i = 0; i < 60000; ++i) bytes.push_back(static_cast<char>(i * 31 + i / 256));
  return bytes;
}();

// w x w pixels of noise, which no format packs small, saved by the image save.
bool save_noise(const std::string& name, int w) {
  image_test::Image image;
  if (!img_buffer_size(image.b, w, w)) return false;
  const image_test::Bytes grain = image_test::noise(static_cast<size_t>(w) * w * 4, static_cast<uint32_t>(w));
  std::memcpy(image.b.pixels, grain.data(), grain.size());
  return img_save_image(name.c_str(), image.b);
}

// What save_noise writes under a name where nothing was.
std::string noise_file(const std::string& name, int w) {
  const std::string path = image_test::temp_folder() + "/" + name;
  return save_noise(path, w) ? read_bytes(path) : "";
}

struct Save {
  std::string what;
  std::string replaced;                        // the file the save replaces
  std::map<std::string, std::string> files;    // what the folder holds first, the replaced file among them
  std::function<std::optional<bool>()> run;    // the save's answer, or none when it gives none
  std::string written;                         // what the save writes where it has room
};

std::vector<Save> saves() {
  const std::string old_settings = settings(), old_lines = "first\r\nsecond\r\n";
  const std::string new_settings = settings("bio=" + BIO + "\r\n");
  std::vector<Save> table = {
      {"the INI save", "game.ini", {{"game.ini", old_settings}},
       [] {
         give_the_player_a_bio();
         ini_save(ini_global());
         forget_the_document();
         return std::nullopt;
       },
       new_settings},
      {"the INI save when another file is opened", "game.ini", {{"game.ini", old_settings}},
       [] {
         give_the_player_a_bio();
         ini_open(Text("other.ini").s);
         forget_the_document();
         return std::nullopt;
       },
       new_settings},
      {"the INI save at program end", "game.ini", {{"game.ini", old_settings}},
       [] {
         give_the_player_a_bio();
         ini_global_save_at_exit();
         return std::nullopt;
       },
       new_settings},
      {"the line-file write-back when another file is named", "lines.dat", {{"lines.dat", old_lines}},
       [] {
         write_sixty_lines();
         RtString line;
         str_init(line);
         fs_linefile_read_line("other.dat", 0, line);
         str_release(line);
         fs_linefile_destroy_at_exit();
         return std::nullopt;
       },
       sixty_lines()},
      {"the line-file write-back at program end", "lines.dat", {{"lines.dat", old_lines}},
       [] {
         write_sixty_lines();
         fs_linefile_destroy_at_exit();
         return std::nullopt;
       },
       sixty_lines()},
      {"the object save", "model.mox", {{"model.mox", as_text(small_model())}},
       [] {
         MemBlock block(large_model());
         MeshObjectX mesh;
         if (!mox_load(mesh, block.name.c_str())) return std::optional<bool>();
         return std::optional<bool>(mox_save(mesh, "model.mox"));
       },
       as_text(large_model())},
      {"the copy", "copy.bin", {{"copy.bin", "old copy"}, {"source.bin", COPY_SOURCE}},
       [] {
         g_last_error = 9;
         fs_copy_file(Text("source.bin").s, Text("copy.bin").s);
         return std::optional<bool>(g_last_error == 0);
       },
       COPY_SOURCE},
  };
  for (const char* name : {"shot.png", "shot.bmp", "shot.jpg"}) {
    table.push_back({std::string("the image save of ") + name, name, {{name, noise_file(name, 8)}},
                     [name] { return std::optional<bool>(save_noise(name, 320)); }, noise_file(name, 320)});
  }
  return table;
}

std::set<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

TEST(ReplacingSaves, KeepTheOldFileWholeOnANearlyFullDiskAndWriteTheirBytesWithRoom) {
  for (const Save& save : saves()) {
    for (bool nearly_full : {true, false}) {
      SCOPED_TRACE(save.what + (nearly_full ? " on a nearly full disk" : " with room"));
      SmallFileSystem fs(FILE_SYSTEM_BYTES);
      REQUIRE_SMALL_FILE_SYSTEM(fs);
      for (const auto& [name, bytes] : save.files) write_bytes(name, bytes);
      ASSERT_EQ(chmod(save.replaced.c_str(), 0604), 0);
      std::set<std::string> names = names_of(save.files);
      const std::string& old_bytes = save.files.at(save.replaced);
      if (nearly_full) {
        ASSERT_TRUE(SmallFileSystem::fill_leaving(ROOM_LEFT));
        ASSERT_GT(save.written.size(), ROOM_LEFT + old_bytes.size()) << "the new file fits";
        names.insert("filler");
      }
      std::optional<bool> answer = save.run();
      if (answer) {
        EXPECT_EQ(*answer, !nearly_full) << "the save's answer";
      }
      const std::string now = read_bytes(save.replaced);
      if (nearly_full) {
        EXPECT_TRUE(now == old_bytes) << "the old file was cut to " << now.size() << " bytes";
      } else {
        EXPECT_TRUE(now == save.written) << "the saved file differs";
      }
      EXPECT_EQ(bits_of(save.replaced), 0604u);
      EXPECT_EQ(SmallFileSystem::entries(), names) << "a file left beside";
    }
  }
}

// A save killed part-way left its file beside game.ini, on a disk it nearly
// fills: the next save removes it before it writes, and so has the room.
TEST(ReplacingSaves, RemoveWhatAKilledSaveLeftBeforeTheyWrite) {
  SmallFileSystem fs(FILE_SYSTEM_BYTES);
  REQUIRE_SMALL_FILE_SYSTEM(fs);
  write_bytes("game.ini", settings());
  const std::string new_settings = settings("bio=" + BIO + "\r\n");
  std::string part;
  PlatFile killed = plat_file_create_beside("game.ini", part);
  ASSERT_NE(killed, 0);
  const auto size = static_cast<uint32_t>(new_settings.size());
  ASSERT_EQ(plat_file_write(killed, new_settings.data(), size), size);
  plat_file_close(killed);  // its lock goes with it, as with a killed process
  ASSERT_TRUE(SmallFileSystem::fill_leaving(ROOM_LEFT));
  ASSERT_GT(new_settings.size(), ROOM_LEFT) << "the new file needs the leftover's room";

  give_the_player_a_bio();
  ini_save(ini_global());
  forget_the_document();
  EXPECT_TRUE(read_bytes("game.ini") == new_settings) << "the save did not land";
  EXPECT_EQ(SmallFileSystem::entries(), (std::set<std::string>{"filler", "game.ini"})) << "the leftover stayed";
}

}  // namespace
