// A delete, append, move or create of a file right after its INI document was
// handed over to be saved: the save comes first and the act after it, so the
// deleted file stays deleted, the appended line is kept, the moved file holds
// the save under its new name and the created file is what was written.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/rt_error.h"
#include "owned_text.h"
#include "scratch_folder.h"
#include "services/file_channels.h"
#include "services/file_system.h"
#include "services/ini.h"
#include "services/pack_archive.h"

namespace {

constexpr int KEYS = 2000;
// Each act is tried in several rounds: the save's flush must still be under way
// when the act comes, which one round may miss.
constexpr int ROUNDS = 10;

// The document as the runtime writes it back, 2000 keys in one section, the
// first with the value given.
std::string settings(const std::string& first) {
  std::string text = "[Keys]\r\nk0=" + first + "\r\n";
  for (int i = 1; i < KEYS; ++i) text += "k" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  return text;
}

void write_line(const char* name, int32_t mode, const char* line) {
  ASSERT_EQ(chan_open(0, Text(name).s, mode), 1) << name;
  chan_write_line(0, Text(line).s);
  chan_close(0);
}

struct Act {
  const char* what;
  std::function<void()> run;
  std::map<std::string, std::string> after;  // every file then in the folder
};

class ActsAfterASaveTest : public ScratchFolder {
 protected:
  void TearDown() override {
    chan_close_all();
    ini_global_save_at_exit();
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  static std::map<std::string, std::string> files() {
    saves_in_place();
    std::map<std::string, std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      const std::string name = e.path().filename().string();
      found[name] = read_file(name);
    }
    return found;
  }
};

TEST_F(ActsAfterASaveTest, TheActComesAfterTheSaveItFollows) {
  const std::string saved = settings("saved");
  const Act acts[] = {
      {"delete", [] { EXPECT_EQ(fs_delete(Text("game.ini").s), 1); }, {}},
      {"append", [] { write_line("game.ini", -1, "appended"); }, {{"game.ini", saved + "appended\r\n"}}},
      {"move",
       [] {
         fs_rename(Text("game.ini").s, Text("moved.ini").s);
         EXPECT_EQ(g_last_error, 0);
       },
       {{"moved.ini", saved}}},
      {"create", [] { write_line("game.ini", 0, "created"); }, {{"game.ini", "created\r\n"}}},
  };
  for (const Act& act : acts) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(std::string(act.what) + ", round " + std::to_string(round));
      write_file("game.ini", settings("old"));
      std::filesystem::remove("moved.ini");
      ini_open(Text("game.ini").s);
      ini_set(Text("Keys").s, Text("k0").s, Text("saved").s);
      ini_open(Text("").s);
      act.run();
      const std::map<std::string, std::string> found = files();
      EXPECT_TRUE(found == act.after) << found.size() << " files; game.ini of "
                                      << (found.count("game.ini") ? found.at("game.ini").size() : 0) << " bytes";
      if (found != act.after) break;
    }
  }
}

}  // namespace
