// The INI document and the line file beside other processes: a file another
// process holds is read and saved once it is let go; one still held after the
// wait, held by this process or met with no descriptor free is never written
// back (the log says why); a file made under the name of a missing one is kept;
// two processes saving one file in turns never lose what it held.
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "held_by_another_process.h"
#include "owned_text.h"
#include "scratch_folder.h"
#include "services/file_channel.h"
#include "services/file_channel_turns.h"
#include "services/ini.h"
#include "services/line_data.h"
#include "services/log.h"
#include "services/pack_archive.h"

namespace {

constexpr int USER_ENTRIES = 100;

// The two caches written back whole, driven the same way: a file of user
// entries, loaded, read entry by entry, changed by an entry of one writer's own
// and saved.
enum class Kind { INI, LINES };

const char* label(Kind kind) { return kind == Kind::INI ? "INI file" : "line file"; }
std::string file_of(Kind kind) { return kind == Kind::INI ? "game.ini" : "data.txt"; }

std::string user_value(int i) { return "value " + std::to_string(i); }

std::string user_file(Kind kind) {
  std::string text = kind == Kind::INI ? "[User]\r\n" : "";
  for (int i = 0; i < USER_ENTRIES; ++i) text += (kind == Kind::INI ? "u" + std::to_string(i) + "=" : "") + user_value(i) + "\r\n";
  return text;
}

// What the cache holds of entry i (INI: key i of section), loading the line
// file when it is not loaded.
std::string entry(Kind kind, int i, const char* section = "User", const char* key = "u") {
  if (kind == Kind::INI) {
    RtString value = ini_global_read(Text(section).s, Text(key + std::to_string(i)).s, Text("missing").s);
    std::string text(value.buf, value.length);
    str_release(value);
    return text;
  }
  Text result("missing");
  fs_linefile_read_str(Text(file_of(kind)).s, i, result.s);
  return result.str();
}

std::string user_entry(Kind kind, int i) { return entry(kind, i); }

// The own entry of writer who: a key of section Own, or a line after the user's.
std::string own_entry(Kind kind, int who) { return entry(kind, kind == Kind::INI ? who : USER_ENTRIES + who, "Own", "w"); }

// Loads the file: what the cache then holds of the first user entry.
std::string load(Kind kind) {
  if (kind == Kind::INI) ini_open(Text(file_of(kind)).s);
  return user_entry(kind, 0);
}

// What a load of a file that could not be read answers.
std::string unread(Kind kind) { return kind == Kind::INI ? "missing" : "NO_FILE"; }

void set_own(Kind kind, int who, const std::string& value) {
  if (kind == Kind::INI) {
    ini_set(Text("Own").s, Text("w" + std::to_string(who)).s, Text(value).s);
  } else {
    fs_linefile_write_str(Text(file_of(kind)).s, USER_ENTRIES + who, Text(value).s);
  }
}

// Saves as the runtime does when another file is named: the held file is
// written back (the line file is then held by the fixture's elsewhere.txt).
void save(Kind kind) {
  if (kind == Kind::INI) {
    ini_open(Text("").s);
  } else {
    Text ignored;
    fs_linefile_read_str(Text("elsewhere.txt").s, 0, ignored.s);
  }
}

// The user entries a load found wrong, as "i=what" texts; "" when all are right.
std::string wrong_user_entries(Kind kind) {
  std::string wrong;
  for (int i = 0; i < USER_ENTRIES; ++i) {
    std::string got = user_entry(kind, i);
    if (got != user_value(i)) wrong += " " + std::to_string(i) + "=" + got;
  }
  return wrong;
}

class WholeFileTurnsTest : public ScratchFolder, public ::testing::WithParamInterface<Kind> {
 protected:
  Kind kind = GetParam();
  std::string file = file_of(kind);

  void SetUp() override {
    ScratchFolder::SetUp();
    setenv("TMPDIR", root.c_str(), 1);
    write_file("elsewhere.txt", "another file\n");
  }
  void TearDown() override {
    ini_global_save_at_exit();
    fs_linefile_destroy_at_exit();
    pak_release_lookups();
    ScratchFolder::TearDown();
  }
  static std::string log_text() { return read_file(log_error_path()); }
  // The log's line about the file, "" when there is none.
  std::string logged_line() const {
    std::string log = log_text();
    size_t at = log.find(std::string(label(kind)) + " \"" + file + "\" not saved: ");
    return at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  }
};

TEST_P(WholeFileTurnsTest, ReadAndSaveWaitForAnotherProcessToLetGo) {
  write_file(file, user_file(kind));
  {
    HeldByAnotherProcess holder(file, 300);
    ASSERT_TRUE(holder.holding());
    load(kind);
    EXPECT_EQ(wrong_user_entries(kind), "") << "the load waits for the holder to let go";
  }
  set_own(kind, 0, "mine");
  {
    HeldByAnotherProcess holder(file, 300);
    ASSERT_TRUE(holder.holding());
    save(kind);
  }
  EXPECT_EQ(read_file(file), user_file(kind) + (kind == Kind::INI ? "[Own]\r\nw0=mine\r\n" : "mine\r\n"))
      << "the save waits for the holder to let go";
  EXPECT_EQ(logged_line(), "");
}

// Held past the wait: the load gives up, and the save after the holder let go
// keeps the file.
TEST_P(WholeFileTurnsTest, AFileStillHeldAfterTheWaitIsNeverWrittenBack) {
  write_file(file, user_file(kind));
  HeldByAnotherProcess holder(file);
  ASSERT_TRUE(holder.holding());
  EXPECT_EQ(load(kind), unread(kind));
  set_own(kind, 0, "mine");
  holder.let_go();
  save(kind);
  EXPECT_EQ(read_file(file), user_file(kind));
  EXPECT_EQ(logged_line(), std::string(label(kind)) + " \"" + file +
                               "\" not saved: it could not be read when it was opened, and is kept as it is");
}

TEST_P(WholeFileTurnsTest, ASaveStillRefusedAfterTheWaitIsLogged) {
  write_file(file, user_file(kind));
  load(kind);
  set_own(kind, 0, "mine");
  HeldByAnotherProcess holder(file);
  ASSERT_TRUE(holder.holding());
  save(kind);
  saves_in_place();
  holder.let_go();
  EXPECT_EQ(read_file(file), user_file(kind));
  EXPECT_EQ(logged_line(), std::string(label(kind)) + " \"" + file + "\" not saved: the file is held open by another program or a channel");
}

// The program's own channel on the file: no turn of another process to wait
// for, so the load gives up at once, and the save keeps the file.
TEST_P(WholeFileTurnsTest, AFileThisProcessHoldsIsNotWaitedFor) {
  write_file(file, user_file(kind));
  FileChannel own{};
  ASSERT_TRUE(chan_reader_open(own, file.c_str()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(load(kind), unread(kind));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the two seconds' wait is not taken";
  set_own(kind, 0, "mine");
  save(kind);
  chan_reader_close(own);
  EXPECT_EQ(read_file(file), user_file(kind));
}

// No descriptor free when the file is loaded (the descriptors below a lowered
// limit all in use), in a child process of its own; free again for the save.
TEST_P(WholeFileTurnsTest, AFileLoadedWithNoDescriptorFreeIsNeverWrittenBack) {
  write_file(file, user_file(kind));
  std::string failed = ChildProcess([this] {
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit lowered = limit;
    lowered.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return std::string("setrlimit failed");
    std::vector<int> filler;
    for (int fd; (fd = dup(0)) >= 0;) filler.push_back(fd);
    std::string first = load(kind);
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
    set_own(kind, 0, "mine");
    save(kind);
    if (first != unread(kind)) return "the load read " + first;
    return std::string();
  }).result();
  EXPECT_EQ(failed, "");
  EXPECT_EQ(read_file(file), user_file(kind));
  EXPECT_EQ(logged_line(), std::string(label(kind)) + " \"" + file +
                               "\" not saved: it could not be read when it was opened, and is kept as it is");
}

TEST_P(WholeFileTurnsTest, AFileMadeUnderTheNameOfAMissingOneIsKept) {
  load(kind);
  set_own(kind, 0, "mine");
  write_file(file, user_file(kind));
  save(kind);
  EXPECT_EQ(read_file(file), user_file(kind));
  EXPECT_EQ(logged_line(), std::string(label(kind)) + " \"" + file +
                               "\" not saved: a file was made under its name after it was opened, and is kept");
}

// Two processes, each loading the file, setting an entry of its own and saving,
// many times over: every load finds every user entry, every save lands.
TEST_P(WholeFileTurnsTest, TwoProcessesSavingInTurnsLoseNothing) {
  constexpr int ROUNDS = 200;
  write_file(file, user_file(kind));
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<std::string> failed;
  {
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int who = 0; who < 2; ++who) {
      writers.push_back(std::make_unique<ChildProcess>([&, who] {
        char go;
        if (read(start[0], &go, 1) != 1) return std::string("no start");
        for (int round = 0; round < ROUNDS; ++round) {
          load(kind);
          std::string wrong = wrong_user_entries(kind);
          if (!wrong.empty()) return "round " + std::to_string(round) + " read" + wrong;
          set_own(kind, who, "round " + std::to_string(round));
          save(kind);
        }
        return std::string();
      }));
    }
    EXPECT_EQ(write(start[1], "gg", 2), 2);
    for (auto& writer : writers) failed.push_back(writer->result());
  }
  close(start[0]);
  close(start[1]);
  for (int who = 0; who < 2; ++who) EXPECT_EQ(failed[who], "") << "writer " << who;
  load(kind);
  EXPECT_EQ(wrong_user_entries(kind), "");
  EXPECT_EQ(log_text(), "") << "no save failed";
  // Each save writes back the document it read, so one writer's entry may be
  // gone with the other's later save; the last save's own entry is there.
  int landed = 0;
  for (int who = 0; who < 2; ++who) landed += own_entry(kind, who).rfind("round ", 0) == 0;
  EXPECT_GE(landed, 1) << "neither writer's own entry is in the file";
}

INSTANTIATE_TEST_SUITE_P(Caches, WholeFileTurnsTest, ::testing::Values(Kind::INI, Kind::LINES),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param == Kind::INI ? "Ini" : "LineFile");
                         });

}  // namespace
