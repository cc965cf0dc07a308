// Files written beside their target and put in its place. This executable's own
// fdatasync, fsync, close and flock stand in for the C library's: a flush of a
// file notes what the file and the target held at the flush (and can fail), the
// close of a file made beside a target can fail, flock can refuse the lock.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/files.h"
#include "scoped_umask.h"
#include "services/scratch_folder.h"

namespace {

// What one flush saw: the file flushed, its size, and what the target held.
struct Flush {
  std::string path;
  off_t size;
  std::string target_bytes;
};

std::string watched_target;
std::vector<Flush> flushes;
bool fail_flush = false;
bool fail_close = false;
bool refuse_lock = false;

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string path_of(int fd) {
  char link[64];
  char path[4096] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

}  // namespace

namespace {

// Notes a flush of a file (a folder's is not noted); false when it is to fail.
bool noted_flush(int fd) {
  struct stat st {};
  fstat(fd, &st);
  if (!S_ISREG(st.st_mode)) return true;
  flushes.push_back({path_of(fd), st.st_size, bytes_of(watched_target)});
  if (!fail_flush) return true;
  errno = EIO;
  return false;
}

}  // namespace

extern "C" int fsync(int fd) { return noted_flush(fd) ? static_cast<int>(syscall(SYS_fsync, fd)) : -1; }
extern "C" int fdatasync(int fd) { return noted_flush(fd) ? static_cast<int>(syscall(SYS_fdatasync, fd)) : -1; }

// A failed close still lets the descriptor go, as the system's does.
extern "C" int close(int fd) {
  const bool made_beside = fail_close && path_of(fd).find("/.torvane-") != std::string::npos;
  int closed = static_cast<int>(syscall(SYS_close, fd));
  if (closed != 0 || !made_beside) return closed;
  errno = EIO;
  return -1;
}

extern "C" int flock(int fd, int operation) {
  if (refuse_lock) {
    errno = ENOLCK;
    return -1;
  }
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace {

class FileBeside : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    std::filesystem::create_directory("out");
    watched_target = path("out/target");
    flushes.clear();
  }
  void TearDown() override {
    fail_flush = false;
    fail_close = false;
    refuse_lock = false;
    watched_target.clear();
    ScratchFolder::TearDown();
  }

  static std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  static mode_t mode_of(const std::string& name) {
    struct stat st {};
    stat(name.c_str(), &st);
    return st.st_mode & 07777;
  }

  // Writes the bytes beside target and puts them in its place.
  static bool replace(const char* target, const std::string& bytes) {
    std::string part;
    PlatFile f = plat_file_create_beside(target, part);
    if (!f) return false;
    EXPECT_EQ(plat_file_write(f, bytes.data(), static_cast<uint32_t>(bytes.size())), int64_t(bytes.size()));
    return plat_file_replace(f, part, target);
  }
};

// Over a file or under a new name, the file is flushed whole before it takes
// the name.
TEST_F(FileBeside, AFileIsFlushedWholeBeforeItTakesItsName) {
  struct Placing {
    const char* target;
    bool over;
  };
  for (Placing placing : {Placing{"out/target", true}, Placing{"out/new", false}}) {
    if (placing.over) write_file(placing.target, "old");
    watched_target = path(placing.target);
    flushes.clear();
    std::string part;
    PlatFile f = plat_file_create_beside(placing.target, part);
    ASSERT_NE(f, 0);
    EXPECT_EQ(plat_file_write(f, "new bytes", 9), 9);
    if (placing.over) {
      ASSERT_TRUE(plat_file_replace(f, part, placing.target));
    } else {
      ASSERT_EQ(plat_file_place_new(f, part, placing.target), PlatPlaced::PLACED);
    }
    ASSERT_EQ(flushes.size(), 1u) << placing.target << ": the file was never flushed";
    EXPECT_EQ(std::filesystem::path(flushes[0].path).filename(), std::filesystem::path(part).filename());
    EXPECT_EQ(flushes[0].size, 9) << "flushed whole";
    EXPECT_EQ(flushes[0].target_bytes, placing.over ? "old" : "") << "flushed before the move";
    EXPECT_EQ(read_file(placing.target), "new bytes");
  }
  EXPECT_EQ(entries("out"), (std::set<std::string>{"new", "target"}));
}

TEST_F(FileBeside, TheReplacementKeepsTheTargetsPermissionBits) {
  ScopedUmask mask(022);
  for (mode_t bits : {0600, 0640, 0755, 0604}) {
    write_file("out/target", "old");
    std::filesystem::permissions("out/target", static_cast<std::filesystem::perms>(bits));
    ASSERT_TRUE(replace("out/target", "new")) << std::oct << bits;
    EXPECT_EQ(mode_of("out/target"), bits) << std::oct << "expected " << bits << ", got " << mode_of("out/target");
  }
  write_file("out/set-id", "old");
  chmod("out/set-id", 04755);
  ASSERT_TRUE(replace("out/set-id", "new"));
  EXPECT_EQ(mode_of("out/set-id"), 0755u) << "set-id bits are not carried over";

  // A link is replaced by a file with the bits of the file it named.
  write_file("out/named", "old");
  chmod("out/named", 0600);
  symlink("named", "out/link");
  ASSERT_TRUE(replace("out/link", "new"));
  EXPECT_FALSE(std::filesystem::is_symlink("out/link"));
  EXPECT_EQ(mode_of("out/link"), 0600u) << std::oct << "got " << mode_of("out/link");
  EXPECT_EQ(read_file("out/named"), "old");

  std::string part;
  write_file("out/target", "old");
  chmod("out/target", 0600);
  PlatFile f = plat_file_create_beside("out/target", part);
  ASSERT_NE(f, 0);
  EXPECT_EQ(mode_of(part), 0600u) << "nobody else opens the new contents before they take the place";
  plat_file_discard(f, part);
}

TEST_F(FileBeside, ANewTargetGetsTheModeOfACreatedFile) {
  for (mode_t mask : {022, 077, 0277}) {
    ScopedUmask scoped(mask);
    std::filesystem::remove("out/new");
    ASSERT_TRUE(replace("out/new", "new")) << std::oct << mask;
    EXPECT_EQ(mode_of("out/new"), 0666 & ~mask) << std::oct << "under the umask " << mask;
  }
}

TEST_F(FileBeside, AFileThatCannotTakeThePlaceIsRemovedByItsOwnPath) {
  write_file("out/target", "old");
  std::filesystem::create_directories("out/folder/inside");
  {
    ScopedUmask mask(0277);  // the file made beside a new target is read-only
    std::string part;
    PlatFile f = plat_file_create_beside("out/new", part);
    ASSERT_NE(f, 0);
    plat_file_discard(f, part);
    EXPECT_FALSE(exists(part)) << "discarded, though read-only";
  }
  std::string part;
  PlatFile f = plat_file_create_beside("out/new", part);
  ASSERT_NE(f, 0);
  fail_flush = true;
  EXPECT_EQ(plat_file_place_new(f, part, "out/new"), PlatPlaced::FAILED) << "a failed flush";
  EXPECT_FALSE(replace("out/target", "new")) << "a failed flush";
  EXPECT_EQ(read_file("out/target"), "old");
  fail_flush = false;
  fail_close = true;
  EXPECT_FALSE(replace("out/target", "new")) << "a failed close";
  EXPECT_EQ(read_file("out/target"), "old");
  f = plat_file_create_beside("out/new", part);
  ASSERT_NE(f, 0);
  EXPECT_EQ(plat_file_place_new(f, part, "out/new"), PlatPlaced::FAILED) << "a failed close";
  fail_close = false;
  EXPECT_FALSE(replace("out/folder", "new")) << "a folder is not replaced";
  EXPECT_EQ(entries("out"), (std::set<std::string>{"folder", "target"})) << "no file left beside";
}

// A process that another one kills when the test ends, whatever way it ends.
struct KilledAtEnd {
  pid_t pid;
  ~KilledAtEnd() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A save killed part-way leaves its file beside the target: the next save of
// that target removes it, but never one a process still writes, nor what a
// save of another target left.
TEST_F(FileBeside, ASaveRemovesWhatAKilledSaveOfItsTargetLeft) {
  write_file("out/target", "old");
  write_file("out/other", "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  KilledAtEnd saver{fork()};
  ASSERT_GE(saver.pid, 0);
  if (saver.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string part;
    const char made = plat_file_create_beside("out/target", part) && plat_file_create_beside("out/other", part);
    (void)!write(ready[1], &made, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char made = 0;
  EXPECT_EQ(read(ready[0], &made, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(made) << "the saver made nothing beside";
  const std::set<std::string> while_saving = entries("out");
  ASSERT_EQ(while_saving.size(), 4u) << "the targets and a file beside each";
  ASSERT_TRUE(replace("out/target", "beside a save"));
  EXPECT_EQ(entries("out"), while_saving) << "a file another process still writes was removed";

  kill(saver.pid, SIGKILL);
  waitpid(saver.pid, nullptr, 0);
  saver.pid = 0;
  ASSERT_TRUE(replace("out/target", "new"));
  EXPECT_EQ(read_file("out/target"), "new");
  std::set<std::string> left = entries("out");
  EXPECT_EQ(left.size(), 3u) << "the killed save of target left its file, or the other's went";
  ASSERT_TRUE(replace("OUT/OTHER", "new"));
  EXPECT_EQ(entries("out"), (std::set<std::string>{"OTHER", "target"})) << "a killed save's file stayed";
}

TEST_F(FileBeside, ATargetThatCannotBeReplacedIsRefusedFirst) {
  write_file("out/read-only", "kept");
  std::filesystem::permissions("out/read-only", std::filesystem::perms::owner_read);
  write_file("out/held", "kept");
  PlatFile holder = plat_file_open_read("out/held");
  ASSERT_NE(holder, 0);
  std::string part = "stale";
  for (const char* target : {"out/read-only", "out/held", "OUT/HELD"}) {
    EXPECT_EQ(plat_file_create_beside(target, part), 0) << target;
    EXPECT_EQ(part, "") << target;
  }
  plat_file_close(holder);
  refuse_lock = true;
  EXPECT_EQ(plat_file_create_beside("out/new", part), 0) << "the lock was refused";
  refuse_lock = false;
  EXPECT_EQ(entries("out"), (std::set<std::string>{"held", "read-only"})) << "nothing made beside";
}

}  // namespace
