// Replacing saves against the end of the machine. Each saving program is a
// child of the test: the INI document saved with 100 keys of one generation,
// the line file written back with 64 lines of one, a download alternating
// between two files of the test's HTTP server (Python's http.server on
// loopback). Under strace, every file is seen flushed before the rename that
// gives it its name, and the folder flushed after. On a fresh ext4 (Debian's
// defaults, and with noauto_da_alloc for file systems without ext4's rule for
// renames over a file) on a loop device over an image in /dev/shm, in a mount
// namespace of the test's own, the power is cut by `xfs_io -x -c shutdown`
// (the journal aborted: nothing after its last commit reaches the disk) while
// the child saves in a loop, or seconds after one save, with another process
// writing and flushing meanwhile; after a new mount the file holds one whole
// version, and the newest after the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/rt_error.h"
#include "net/http_download.h"
#include "owned_text.h"
#include "services/file_channel_turns.h"
#include "services/ini.h"
#include "services/line_data.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int KEYS = 100;
constexpr int LINES = 64;
constexpr int DOWNLOAD_BYTES = 256 * 1024;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

bool runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The bytes of download version v (1 or 2), the version 0 being the first file.
std::string download_version(int v) {
  std::string bytes(DOWNLOAD_BYTES, '\0');
  for (int i = 0; i < DOWNLOAD_BYTES; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + v * 3) % 26);
  return bytes;
}

// One kind of save: its file, the file's first version, a save of generation
// g (1, 2, ...) in the current folder, and the generation a file's bytes hold
// whole (-1 for anything else).
struct Saving {
  const char* what;
  const char* file;
  std::function<void(int generation, int port)> save;
  std::function<int(const std::string& bytes)> generation;
};

std::string ini_text(int g) {
  std::string text = "[Game]\r\n";
  for (int k = 0; k < KEYS; ++k) text += "key" + std::to_string(k) + "=" + std::to_string(g) + "\r\n";
  return text;
}

std::string lines_text(int g) {
  std::string text;
  for (int i = 0; i < LINES; ++i) text += "line " + std::to_string(i) + " of " + std::to_string(g) + "\r\n";
  return text;
}

// The generation g whose text equals bytes, g < 100000.
int whole_generation(const std::string& bytes, std::string (*text)(int)) {
  static const std::regex number("=(\\d+)\\r|of (\\d+)\\r");
  std::smatch m;
  if (!std::regex_search(bytes, m, number)) return -1;
  const int g = std::stoi(m[1].matched ? m[1].str() : m[2].str());
  return text(g) == bytes ? g : -1;
}

const std::vector<Saving>& savings() {
  static const std::vector<Saving> table = {
      {"INI", "game.ini",
       [](int g, int) {
         ini_open(Text("game.ini").s);
         for (int k = 0; k < KEYS; ++k) ini_set(Text("Game").s, Text("key" + std::to_string(k)).s, Text(std::to_string(g)).s);
         ini_save(ini_global());
       },
       [](const std::string& bytes) { return whole_generation(bytes, ini_text); }},
      {"line file", "lines.dat",
       [](int g, int) {
         for (int i = 0; i < LINES; ++i) {
           fs_linefile_write_str(Text("lines.dat").s, i, Text("line " + std::to_string(i) + " of " + std::to_string(g)).s);
         }
         Text ignored;
         fs_linefile_read_str(Text("other.dat").s, 0, ignored.s);  // the switch writes lines.dat back
       },
       [](const std::string& bytes) { return whole_generation(bytes, lines_text); }},
      {"download", "got.bin",
       [](int g, int port) {
         const std::string path = "/v" + std::to_string(2 - g % 2) + ".bin";
         http_get("127.0.0.1", path, port, "got.bin", nullptr, 0, 5000);
       },
       [](const std::string& bytes) {
         for (int v = 0; v < 3; ++v) {
           if (bytes == download_version(v)) return v;
         }
         return -1;
       }},
  };
  return table;
}

// The first version each file holds: generation 0.
void write_first_versions(const fs::path& folder) {
  write_bytes(folder / "game.ini", ini_text(0));
  write_bytes(folder / "lines.dat", lines_text(0));
  write_bytes(folder / "other.dat", "other\r\n");
  write_bytes(folder / "got.bin", download_version(0));
}

// A child process, killed and reaped when the object goes.
struct Child {
  pid_t pid = -1;
  explicit Child(const std::function<void()>& body) {
    pid = fork();
    if (pid != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    body();
    _exit(0);
  }
  Child(Child&& other) noexcept : pid(other.pid) { other.pid = -1; }
  Child(const Child&) = delete;
  ~Child() { end(); }
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// Another process writing the same file system: 1 MB appended and flushed
// every 50 ms, as a download or a log does.
Child other_writer(const fs::path& folder) {
  return Child([folder] {
    const int fd = open((folder / "busy").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(1 << 20, 'x');
    for (;;) {
      if (write(fd, block.data(), block.size()) < 0) _exit(1);
      fdatasync(fd);
      std::this_thread::sleep_for(50ms);
    }
  });
}

// Python's http.server serving the download's versions from a folder.
struct HttpServer {
  int port = 0;
  std::unique_ptr<Child> process;
  explicit HttpServer(const fs::path& folder) {
    write_bytes(folder / "v1.bin", download_version(1));
    write_bytes(folder / "v2.bin", download_version(2));
    port = 20000 + static_cast<int>(getpid() % 20000);
    const std::string served = folder.string(), listen = std::to_string(port);
    process = std::make_unique<Child>([&] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", served.c_str(),
             listen.c_str(), nullptr);
    });
    for (auto give_up = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < give_up;) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(static_cast<uint16_t>(port));
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool up = connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      close(s);
      if (up) return;
      std::this_thread::sleep_for(20ms);
    }
    port = 0;
  }
};

// A program saving one kind in a folder: generations 1, 2, ... in a loop, or
// one save after which it says so on a pipe and sleeps (it never ends, so no
// end of its own waits for the save).
Child saving_child(const Saving& saving, const fs::path& folder, int port, bool loop, int* said) {
  int done[2];
  if (pipe(done) != 0) return Child([] {});
  Child child([&] {
    close(done[0]);
    fs::current_path(folder);
    for (int g = 1;; ++g) {
      saving.save(g, port);
      if (loop) continue;
      if (write(done[1], "s", 1) != 1) _exit(1);
      for (;;) pause();
    }
  });
  close(done[1]);
  *said = done[0];
  return child;
}

// --- the order, seen by strace -----------------------------------------------

class SaveOrder : public ::testing::TestWithParam<int> {};

TEST_P(SaveOrder, EachFileIsFlushedBeforeItTakesItsNameAndTheFolderAfter) {
  if (!runs("strace -V")) GTEST_SKIP() << "needs strace (package strace), which is not installed";
  const Saving& saving = savings()[GetParam()];
  const fs::path folder = fs::temp_directory_path() / ("torvane-order-" + std::to_string(getpid()));
  fs::create_directories(folder);
  write_first_versions(folder);
  HttpServer server(folder);
  ASSERT_NE(server.port, 0) << "the HTTP server did not start";
  const fs::path trace = folder / "trace";
  // The child saves twice and ends, its end waiting for the saves.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  pid_t traced = fork();
  if (traced == 0) {
    const std::string out = trace.string();
    const std::string driver = "--power-cut-driver=" + std::to_string(GetParam()) + ":" + std::to_string(server.port) +
                               ":" + folder.string();
    // A leak check cannot run under a tracer: a sanitized build would fail for it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    execlp("strace", "strace", "-f", "-qq", "-y", "-o", out.c_str(), "-e", "trace=fdatasync,fsync,rename,renameat2",
           self.c_str(), driver.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(traced, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the traced saver failed: " << status;
  EXPECT_EQ(saving.generation(read_bytes(folder / saving.file)), 2) << "the last save did not land";

  // Each rename of a file made beside the target: a flush of that file before
  // it and since the last rename, and a flush of the folder after it.
  std::ifstream lines(trace);
  // strace pads a short call with spaces to a column before its result.
  const std::regex flush_file("(fdatasync|fsync)\\(\\d+<([^>]*\\.part)>\\) += 0");
  const std::regex flush_folder("fsync\\(\\d+<" + folder.string() + ">\\) += 0");
  const std::regex named("rename(at2)?\\(.*\"([^\"]*\\.part)\".*\"(" + folder.string() + "/)?" + saving.file + "\".*= 0");
  std::string flushed, line;
  int renames = 0;
  bool folder_owed = false;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, flush_file)) flushed = m[2];
    if (std::regex_search(line, flush_folder)) folder_owed = false;
    if (std::regex_search(line, m, named)) {
      EXPECT_FALSE(folder_owed) << "the folder was not flushed after the last rename";
      EXPECT_EQ(fs::path(flushed).filename(), fs::path(m[2].str()).filename()) << "renamed before its flush: " << line;
      flushed.clear();
      folder_owed = true;
      ++renames;
    }
  }
  EXPECT_FALSE(folder_owed) << "the folder was not flushed after the last rename";
  EXPECT_GE(renames, 1) << "no save was seen to take its name";
  if (!HasFailure()) fs::remove_all(folder);
}

std::string kind_name(int saving) { return saving == 0 ? "Ini" : saving == 1 ? "LineFile" : "Download"; }

INSTANTIATE_TEST_SUITE_P(Saves, SaveOrder, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return kind_name(info.param); });

// A fatal error right after saves, with another process writing the disk: the
// process's end waits for the saves handed to the saver thread.
TEST_P(SaveOrder, AFatalErrorRightAfterASaveKeepsIt) {
  const Saving& saving = savings()[GetParam()];
  const fs::path folder = fs::temp_directory_path() / ("torvane-fatal-" + std::to_string(getpid()));
  fs::create_directories(folder);
  write_first_versions(folder);
  HttpServer server(folder);
  ASSERT_NE(server.port, 0) << "the HTTP server did not start";
  Child writer = other_writer(folder);
  pid_t child = fork();
  if (child == 0) {
    fs::current_path(folder);
    saving.save(1, server.port);
    rt_raise_fatal(ERR_ASSERTION);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  writer.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "not the fatal error's end: " << status;
  EXPECT_EQ(saving.generation(read_bytes(folder / saving.file)), 1) << saving.what << " lost at the fatal error";
  fs::remove_all(folder);
}

// --- the power cut ---------------------------------------------------------------

// Why power cuts cannot be made here, or "" when they can.
std::string why_no_power_cut() {
  if (geteuid() != 0) return "needs root (a loop device and mounts)";
  if (!runs("command -v xfs_io")) return "needs xfs_io (package xfsprogs)";
  if (!runs("command -v mkfs.ext4") || !runs("command -v losetup")) return "needs mkfs.ext4 and losetup";
  if (!fs::is_directory("/dev/shm")) return "needs /dev/shm for the file system's image";
  return "";
}

// A fresh ext4 on a loop device, mounted with commit=1 and the options given,
// in this process's own mount namespace.
class LoopFileSystem {
 public:
  explicit LoopFileSystem(const std::string& options) : options_("commit=1" + options) {
    image_ = "/dev/shm/torvane-cut-" + std::to_string(getpid()) + ".img";
    folder_ = fs::temp_directory_path() / ("torvane-cut-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    if (!runs("truncate -s 96M " + image_.string()) || !runs("mkfs.ext4 -q -F " + image_.string())) return;
    FILE* found = popen(("losetup -f --show " + image_.string() + " 2>/dev/null").c_str(), "r");
    char name[64] = {};
    if (found && fgets(name, sizeof name, found)) device_ = std::string(name, strcspn(name, "\n"));
    if (found) pclose(found);
    mounted_ = !device_.empty() && mount_it();
  }
  ~LoopFileSystem() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (!device_.empty()) runs("losetup -d " + device_);
    fs::remove(image_);
    fs::remove_all(folder_);
  }
  bool mounted() const { return mounted_; }
  const fs::path& folder() const { return folder_; }

  // Cuts the power: nothing is written after it.
  bool cut() { return runs("xfs_io -x -c shutdown " + folder_.string()); }
  // Mounts the file system again, its journal replayed, once nothing uses it.
  bool mount_again() {
    mounted_ = umount(folder_.c_str()) == 0 && mount_it();
    return mounted_;
  }

 private:
  bool mount_it() { return runs("mount -t ext4 -o " + options_ + " " + device_ + " " + folder_.string()); }

  std::string options_;
  fs::path image_, folder_;
  std::string device_;
  bool mounted_ = false;
};

struct Cut {
  int saving;
  const char* options;
  bool loop;  // cut while saving in a loop, else 3 s after one save
};

class PowerCut : public ::testing::TestWithParam<Cut> {
 protected:
  void SetUp() override {
    const std::string why = why_no_power_cut();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(PowerCut, LeavesOneWholeVersionAndTheNewestSecondsAfterASave) {
  const Cut cut = GetParam();
  const Saving& saving = savings()[cut.saving];
  LoopFileSystem disk(cut.options);
  if (!disk.mounted()) GTEST_SKIP() << "no loop device free, or the ext4 on it cannot be mounted";
  const fs::path served = disk.folder().string() + "-served";
  fs::create_directories(served);
  HttpServer server(served);
  ASSERT_NE(server.port, 0) << "the HTTP server did not start";
  write_first_versions(disk.folder());
  sync();
  {
    Child writer = other_writer(disk.folder());
    int said = -1;
    std::this_thread::sleep_for(300ms);
    Child saver = saving_child(saving, disk.folder(), server.port, cut.loop, &said);
    if (cut.loop) {
      std::this_thread::sleep_for(1500ms);
    } else {
      char c;
      ASSERT_EQ(read(said, &c, 1), 1) << "the save did not return";
      std::this_thread::sleep_for(3s);
    }
    close(said);
    kill(saver.pid, SIGSTOP);  // nothing more from it after the cut
    ASSERT_TRUE(disk.cut()) << "the cut failed";
  }
  ASSERT_TRUE(disk.mount_again()) << "the file system cannot be mounted again after the cut";
  fs::remove_all(served);
  const std::string after = read_bytes(disk.folder() / saving.file);
  const int generation = saving.generation(after);
  if (cut.loop) {
    EXPECT_GE(generation, 0) << saving.what << " is not one whole version after the cut (" << after.size() << " bytes)";
  } else {
    EXPECT_EQ(generation, 1) << saving.what << " is not the version saved 3 s before the cut (" << after.size()
                             << " bytes)";
  }
}

std::vector<Cut> cuts() {
  std::vector<Cut> all;
  for (int saving = 0; saving < 3; ++saving) {
    for (const char* options : {"", ",noauto_da_alloc"}) {
      for (bool loop : {true, false}) all.push_back({saving, options, loop});
    }
  }
  return all;
}

std::string cut_name(const ::testing::TestParamInfo<Cut>& info) {
  return kind_name(info.param.saving) + (info.param.options[0] ? "NoAutoDaAlloc" : "Defaults") +
         (info.param.loop ? "WhileSaving" : "SecondsAfterASave");
}

INSTANTIATE_TEST_SUITE_P(Ext4, PowerCut, ::testing::ValuesIn(cuts()), cut_name);

}  // namespace

// Runs as the traced saver when asked (before the tests), and enters a mount
// namespace of its own as root, so that the loop file systems stay the test's.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    int kind = 0, port = 0;
    char folder[4096] = {};
    if (std::sscanf(argv[i], "--power-cut-driver=%d:%d:%4095s", &kind, &port, folder) == 3) {
      fs::current_path(folder);
      savings()[kind].save(1, port);
      savings()[kind].save(2, port);
      return 0;
    }
  }
  if (geteuid() == 0 && unshare(CLONE_NEWNS) == 0) mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
