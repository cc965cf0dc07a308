// Saves on a slow disk, as a USB stick is: a fresh ext4 on a loop device over
// an image on the machine's own disk, mounted in the test's own mount
// namespace, and a saving child whose writes to it a cgroup limits to a few a
// second (blkio's write_iops_device, or io.max's wiops), about a quarter to
// half a second a flushed file. The child saves many INI files and then ends
// through program end: every file is new after the end, which takes at most
// its bound. Or it saves and lists folders: the listings wait for no save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/rt_array.h"
#include "owned_text.h"
#include "services/file_system.h"
#include "services/ini.h"
#include "shell/program_end.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string save_name(int i) { return "s" + std::to_string(i) + ".ini"; }
const std::string OLD_TEXT = "[Game]\r\nlevel=old\r\n";
const std::string NEW_LEVEL = "new";

// A fresh ext4 on a loop device over an image in the temporary folder, and a
// cgroup whose writes to it are limited to `writes` a second.
class SlowDisk {
 public:
  explicit SlowDisk(int writes) {
    if (geteuid() != 0) {
      why_not_ = "needs root (a loop device, mounts and a cgroup)";
      return;
    }
    if (!runs("command -v mkfs.ext4") || !runs("command -v losetup")) {
      why_not_ = "needs mkfs.ext4 and losetup";
      return;
    }
    const std::string tag = "torvane-slow-" + std::to_string(getpid());
    image_ = fs::temp_directory_path() / (tag + ".img");
    folder_ = fs::temp_directory_path() / tag;
    fs::create_directories(folder_);
    FILE* found = nullptr;
    if (runs("truncate -s 64M " + image_.string()) && runs("mkfs.ext4 -q -F " + image_.string())) {
      found = popen(("losetup -f --show " + image_.string() + " 2>/dev/null").c_str(), "r");
    }
    char name[64] = {};
    if (found && fgets(name, sizeof name, found)) device_ = std::string(name, strcspn(name, "\n"));
    if (found) pclose(found);
    mounted_ = !device_.empty() && runs("mount -t ext4 " + device_ + " " + folder_.string());
    struct stat st {};
    if (!mounted_ || stat(device_.c_str(), &st) != 0) {
      why_not_ = "no loop device free, or the ext4 on it cannot be mounted";
      return;
    }
    const std::string device = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    if (fs::is_directory("/sys/fs/cgroup/blkio")) {
      group_ = "/sys/fs/cgroup/blkio/" + tag;
      limited_ = fs::create_directory(group_) &&
                 write_to(group_ / "blkio.throttle.write_iops_device", device + " " + std::to_string(writes));
    } else if (read_bytes("/sys/fs/cgroup/cgroup.controllers").find("io") != std::string::npos) {
      write_to("/sys/fs/cgroup/cgroup.subtree_control", "+io");
      group_ = "/sys/fs/cgroup/" + tag;
      limited_ = fs::create_directory(group_) && write_to(group_ / "io.max", device + " wiops=" + std::to_string(writes));
    }
    if (!limited_) {
      why_not_ = "no cgroup here can limit the writes to a device (blkio or io controller)";
    } else if (!slows(writes)) {
      why_not_ = "the cgroup's write limit does not slow the loop device's flushes here";
    }
  }
  ~SlowDisk() {
    if (!group_.empty()) rmdir(group_.c_str());
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (!device_.empty()) runs("losetup -d " + device_);
    if (!image_.empty()) fs::remove(image_);
    if (!folder_.empty()) fs::remove_all(folder_);
  }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;

  // Why the disk cannot be made here, or "" when it is there.
  const std::string& why_not() const { return why_not_; }
  const fs::path& folder() const { return folder_; }
  // Moves the calling process into the limited group.
  bool enter() const { return write_to(group_ / "cgroup.procs", std::to_string(getpid())); }
  // Mounts it again, so that what follows reads what the disk holds.
  bool mount_again() {
    mounted_ = umount(folder_.c_str()) == 0 && runs("mount -t ext4 " + device_ + " " + folder_.string());
    return mounted_;
  }

 private:
  // Whether flushes in the group really wait: 4 small files written and
  // flushed there take at least half the time the limit gives them.
  bool slows(int writes) const {
    constexpr int FILES = 4;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
      if (!enter()) _exit(1);
      for (int i = 0; i < FILES; ++i) {
        const int fd = open((folder_ / ("probe" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, "probe", 5) != 5 || fdatasync(fd) != 0) _exit(1);
        close(fd);
        unlink((folder_ / ("probe" + std::to_string(i))).c_str());
      }
      _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds >= 0.5 * FILES / writes;
  }

  static bool write_to(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << std::flush;
    return static_cast<bool>(out);
  }

  std::string why_not_, device_;
  fs::path image_, folder_, group_;
  bool mounted_ = false, limited_ = false;
};

// What a child printed on its standard output, and how long it ran from the
// line "ending" to its exit.
struct ChildRun {
  std::string output;
  double seconds_ending = -1;
  int status = -1;
};

// Runs this executable as a saving child in the disk's limited group, under
// strace writing to `trace` when one is named.
ChildRun run_child(const SlowDisk& disk, const std::string& what, int saves, const std::string& trace = "") {
  int out[2];
  if (pipe(out) != 0) return {};
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string driver = "--slow-disk-child=" + what + ":" + std::to_string(saves) + ":" + disk.folder().string();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (!disk.enter()) _exit(126);
    if (!trace.empty()) {
      // A leak check cannot run under a tracer: a sanitized build would fail for it.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
      execlp("strace", "strace", "-f", "-qq", "-y", "-o", trace.c_str(), "-e", "trace=fdatasync,fsync,rename,renameat2",
             self.c_str(), driver.c_str(), nullptr);
    }
    execl(self.c_str(), self.c_str(), driver.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  ChildRun run;
  Clock::time_point ending{};
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<size_t>(got));
    if (ending == Clock::time_point{} && run.output.find("ending\n") != std::string::npos) ending = Clock::now();
  }
  close(out[0]);
  waitpid(child, &run.status, 0);
  if (ending != Clock::time_point{}) run.seconds_ending = std::chrono::duration<double>(Clock::now() - ending).count();
  return run;
}

void save_all(int saves) {
  for (int i = 0; i < saves; ++i) {
    ini_open(Text(save_name(i)).s);
    ini_set(Text("Game").s, Text("level").s, Text(NEW_LEVEL).s);
  }
  ini_open(Text("").s);
}

// A listing of the current folder by the runtime's command, names joined by
// spaces, and the seconds it took.
std::string listed(const char* pattern, double& seconds) {
  RtArray listing{};
  const auto start = Clock::now();
  fs_list_dir(Text(pattern).s, listing);
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string names;
  for (int32_t i = 0; i < listing.dim0; ++i) names += std::string(arr_at1<RtString>(listing, i).buf) + " ";
  arr_release_string(listing);
  return names;
}

// The saving child: the saves, then program end, the end of main, or listings
// of the saves' folder and of another.
int child_main(const std::string& what, int saves, const fs::path& folder) {
  fs::current_path(folder / "saves");
  save_all(saves);
  if (what == "return") return 0;
  if (what == "crash") {
    // A kill a second after the crash: only what the crash placed before
    // waiting for the disk counts.
    const pid_t crashed = getpid();
    if (fork() == 0) {
      sleep(1);
      kill(crashed, SIGKILL);
      _exit(0);
    }
    raise(SIGSEGV);
  }
  if (what == "end") {
    std::printf("ending\n");
    std::fflush(stdout);
    app_end();
  }
  double seconds = 0;
  const std::string saved = listed("*.ini", seconds);
  std::printf("saves %.3f s: %s\n", seconds, saved.c_str());
  fs::current_path(folder / "other");
  const std::string other = listed("*", seconds);
  std::printf("other %.3f s: %s\n", seconds, other.c_str());
  std::fflush(stdout);
  // The saves themselves are not this run's question: no end waits for them.
  _exit(0);
}

class SlowDiskSaves : public ::testing::Test {
 protected:
  void make_files(const SlowDisk& disk, int old_files) {
    fs::create_directories(disk.folder() / "saves");
    fs::create_directories(disk.folder() / "other");
    for (int i = 0; i < old_files; ++i) std::ofstream(disk.folder() / "saves" / save_name(i)) << OLD_TEXT;
    for (int i = 0; i < 5; ++i) std::ofstream(disk.folder() / "other" / ("o" + std::to_string(i))) << "x";
    const int fd = open(disk.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncfs(fd);
    close(fd);
  }
};

// 70 files at 2 writes a second want 35 s of flushes: the end puts what it
// could not flush in place unflushed, within its one bound of 10 s.
TEST_F(SlowDiskSaves, ProgramEndPutsEverySaveInPlaceWithinItsBound) {
  constexpr int SAVES = 70;
  SlowDisk disk(2);
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  make_files(disk, SAVES);
  const ChildRun run = run_child(disk, "end", SAVES);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "the child failed: " << run.status;
  EXPECT_GE(run.seconds_ending, 0) << "the child never began its end: " << run.output;
  EXPECT_LT(run.seconds_ending, 10.5) << "program end waited past its bound";
  ASSERT_TRUE(disk.mount_again());
  int old_files = 0;
  for (int i = 0; i < SAVES; ++i) old_files += read_bytes(disk.folder() / "saves" / save_name(i)) == OLD_TEXT;
  EXPECT_EQ(old_files, 0) << "files still old after the end, of " << SAVES;
  int left_beside = 0;
  for (const auto& entry : fs::directory_iterator(disk.folder() / "saves")) {
    left_beside += entry.path().extension() == ".part";
  }
  EXPECT_EQ(left_beside, 0) << "files left beside their targets";
}

// A crash right after 20 saves at 2 writes a second, while the saver waits for
// the disk, and a kill a second later: every save is in its place.
TEST_F(SlowDiskSaves, ACrashPutsEverySaveInPlace) {
  constexpr int SAVES = 20;
  SlowDisk disk(2);
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  make_files(disk, SAVES);
  const ChildRun run = run_child(disk, "crash", SAVES);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "the child ended with " << run.status;
  ASSERT_TRUE(disk.mount_again());
  int old_files = 0;
  for (int i = 0; i < SAVES; ++i) old_files += read_bytes(disk.folder() / "saves" / save_name(i)) == OLD_TEXT;
  EXPECT_EQ(old_files, 0) << "files still old after the crash, of " << SAVES;
}

// 20 saves at 4 writes a second want 5 s of flushes; listings meanwhile answer
// at once, the saved names in them (10 of them new files), no file beside.
TEST_F(SlowDiskSaves, ListingsWaitForNoSave) {
  constexpr int SAVES = 20, OLD = 10;
  SlowDisk disk(4);
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  make_files(disk, OLD);
  const ChildRun run = run_child(disk, "list", SAVES);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "the child failed: " << run.status;
  double saves_seconds = -1, other_seconds = -1;
  char saves_names[4096] = {}, other_names[256] = {};
  const size_t other_at = run.output.find("other ");
  ASSERT_NE(other_at, std::string::npos) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str(), "saves %lf s: %4095[^\n]", &saves_seconds, saves_names), 2) << run.output;
  ASSERT_EQ(std::sscanf(run.output.c_str() + other_at, "other %lf s: %255[^\n]", &other_seconds, other_names), 2);
  EXPECT_LT(saves_seconds, 0.2) << "the listing of the saves' folder waited";
  EXPECT_LT(other_seconds, 0.2) << "the listing of another folder waited";
  std::vector<std::string> names;
  for (int i = 0; i < SAVES; ++i) names.push_back(save_name(i));
  std::sort(names.begin(), names.end());
  std::string expected = ". .. ";
  for (const std::string& name : names) expected += name + " ";
  EXPECT_EQ(std::string(saves_names), expected);
  EXPECT_EQ(std::string(other_names), ". .. o0 o1 o2 o3 o4 ");
}

// 20 saves while the first is flushed: the rest are made as one group, each
// file flushed before it takes its name and the folder flushed once for all.
TEST_F(SlowDiskSaves, SavesWaitingTogetherShareTheirFolderFlush) {
  constexpr int SAVES = 20;
  if (!runs("strace -V")) GTEST_SKIP() << "needs strace (package strace), which is not installed";
  SlowDisk disk(4);
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  make_files(disk, SAVES);
  const std::string trace = disk.folder().string() + "-trace";
  const ChildRun run = run_child(disk, "return", SAVES, trace);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "the child failed: " << run.status;
  const std::string saves = (disk.folder() / "saves").string();
  std::ifstream lines(trace);
  // strace pads a short call with spaces to a column before its result.
  const std::regex flush_file("(fdatasync|fsync)\\(\\d+<([^>]*\\.part)>\\) += 0");
  const std::regex flush_folder("fsync\\(\\d+<" + saves + ">\\) += 0");
  const std::regex named("rename(at2)?\\(.*\"([^\"]*\\.part)\".*\"" + saves + "/s\\d+\\.ini\".*= 0");
  std::set<std::string> flushed;
  int renames = 0, folder_flushes = 0;
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, flush_file)) flushed.insert(m[2]);
    folder_flushes += std::regex_search(line, flush_folder);
    if (std::regex_search(line, m, named)) {
      EXPECT_EQ(flushed.erase(m[2]), 1u) << "renamed before its flush: " << line;
      ++renames;
    }
  }
  fs::remove(trace);
  EXPECT_EQ(renames, SAVES);
  EXPECT_GE(folder_flushes, 1);
  EXPECT_LE(folder_flushes, 3) << "the folder was flushed for each save, not for each group";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char what[16] = {}, folder[4096] = {};
    int saves = 0;
    if (std::sscanf(argv[i], "--slow-disk-child=%15[^:]:%d:%4095s", what, &saves, folder) == 3) {
      return child_main(what, saves, folder);
    }
  }
  if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
