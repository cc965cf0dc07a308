// Saves into a folder that cannot be written, by a user without write
// permission there, on a read-only mount or on a full file system: each fails
// at once with the system's cause in the log, none waits as for a file
// another program holds, and the program's end is quick. The program runs in
// a child, which ends through program end.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "owned_text.h"
#include "services/ini.h"
#include "services/log.h"
#include "services/saved_environment.h"
#include "shell/program_end.h"
#include "small_file_system.h"

namespace {

constexpr int SAVES = 5;

std::string ini_name(int i) { return "game/save" + std::to_string(i) + ".ini"; }
const std::string OLD_INI = "[Player]\r\nlevel=1\r\n";

// Takes every capability from this process: root becomes a user whom the
// folders' permission bits bind as any other.
bool drop_capabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  return syscall(SYS_capset, &header, none) == 0;
}

// Changes each INI file and names the next, which saves it, then ends the
// program.
void save_each_and_end() {
  for (int i = 0; i < SAVES; ++i) {
    ini_open(Text(ini_name(i)).s);
    ini_set(Text("Player").s, Text("level").s, Text("2").s);
  }
  ini_open(Text("").s);
  app_end();
}

std::string read_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh TMPDIR, where the log goes, off the file system the saves meet
// (which may be full); removed with the log at its end.
class LogFolder {
 public:
  LogFolder() : path_((std::filesystem::temp_directory_path() / "torvane-log-XXXXXX").string()) {
    made_ = mkdtemp(path_.data()) != nullptr;
    if (made_) setenv("TMPDIR", path_.c_str(), 1);
  }
  ~LogFolder() {
    std::error_code ignored;
    if (made_) std::filesystem::remove_all(path_, ignored);
  }
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

struct Folder {
  const char* what;
  int cause;  // the errno the saves meet
};

TEST(UnwritableFolderSaves, FailAtOnceWithTheCauseLoggedAndTheEndIsQuick) {
  for (const Folder& folder : {Folder{"a folder the user cannot write", EACCES},
                               Folder{"a full file system", ENOSPC}, Folder{"a read-only mount", EROFS}}) {
    SCOPED_TRACE(folder.what);
    SavedEnvironment environment;
    SmallFileSystem fs(1 << 20);
    REQUIRE_SMALL_FILE_SYSTEM(fs);
    LogFolder logs;
    ASSERT_TRUE(logs.made());
    std::filesystem::create_directory("game");
    for (int i = 0; i < SAVES; ++i) std::ofstream(ini_name(i), std::ios::binary) << OLD_INI;
    const bool read_only_mount = folder.cause == EROFS;
    if (read_only_mount) {
      if (mount("game", "game", nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, "game", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "a read-only bind mount cannot be made here: " << std::strerror(errno);
      }
    } else if (folder.cause == EACCES) {
      ASSERT_EQ(chmod("game", 0555), 0);
    } else {
      ASSERT_TRUE(SmallFileSystem::fill_leaving(0));
    }

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          if (folder.cause == EACCES && !drop_capabilities()) _exit(3);
          save_each_and_end();
        },
        ::testing::ExitedWithCode(0), "")
        << "3: the capabilities could not be dropped";
    const auto took = std::chrono::steady_clock::now() - begun;
    if (read_only_mount) umount2("game", MNT_DETACH);
    chmod("game", 0755);

    EXPECT_LT(took, std::chrono::seconds(1));
    const std::string log = read_text(log_error_path());
    for (int i = 0; i < SAVES; ++i) {
      EXPECT_NE(log.find("INI file \"" + ini_name(i) + "\" not saved: the file could not be written (" +
                         std::strerror(folder.cause) + ")\n"),
                std::string::npos)
          << ini_name(i) << "; the log holds:\n" << log;
      EXPECT_EQ(read_text(ini_name(i)), OLD_INI);
    }
    EXPECT_EQ(log.find("held open"), std::string::npos) << log;
    EXPECT_EQ(log.find("not all in place"), std::string::npos) << log;
  }
}

}  // namespace
