// A program that crashes right after two INI saves and a line file's write-back,
// by SIGSEGV or SIGABRT, at once or 16 ms after, while another process writes
// to the disk: both files hold what it saved, in every run, and the process
// died of the signal. The program is this executable run again as the probe.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "owned_text.h"
#include "sanitized.h"
#include "scratch_folder.h"
#include "services/ini.h"
#include "services/line_data.h"

extern char** environ;

namespace {

constexpr int RUNS = 10;
constexpr const char* PROBE = "TORVANE_CRASH_PROBE";

std::string settings(const char* level) { return std::string("[Player]\r\nlevel=") + level + "\r\n"; }

void crash_by(int signal_number) {
  if (signal_number == SIGSEGV) {
    // A page that may not be touched: a fault the compiler cannot see coming.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  std::abort();
}

TEST(CrashAfterSaveProbe, SavesThenCrashes) {
  const char* how = std::getenv(PROBE);
  if (!how) GTEST_SKIP() << "runs in a process of its own, started by CrashAfterSaveTest";
  int delay_ms = 0, signal_number = 0;
  ASSERT_EQ(std::sscanf(how, "%d:%d", &delay_ms, &signal_number), 2) << how;
  // Saved twice: the first save may still be on its way into place when the
  // crash places the second, which it must not then put over.
  for (const char* level : {"2", "3"}) {
    ini_open(Text("game.ini").s);
    ini_set(Text("Player").s, Text("level").s, Text(level).s);
    ini_open(Text("").s);
  }
  fs_linefile_write_str(Text("game.dat").s, 0, Text("new").s);
  Text ignored;
  fs_linefile_read_line("other.dat", 0, ignored.s);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  crash_by(signal_number);
}

// Another process that keeps the disk busy: it writes a file of its own over
// and over, waiting for the disk after each megabyte.
class DiskWriter {
 public:
  DiskWriter() {
    std::vector<char> block(1 << 20, 'x');
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int fd = open("busy", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int n = 0;; n = (n + 1) % 32) {
      if (n == 0) lseek(fd, 0, SEEK_SET);
      if (write(fd, block.data(), block.size()) < 0) _exit(1);
      fdatasync(fd);
    }
  }
  ~DiskWriter() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

 private:
  pid_t pid_;
};

// Runs the probe in the current folder; its wait status, -1 when it did not start.
int run_probe(int delay_ms, int signal_number) {
  std::vector<std::string> texts;
  for (char** e = environ; *e; ++e) {
    const std::string text = *e;
    if (text.rfind("ASAN_OPTIONS=", 0) != 0 && text.rfind("TSAN_OPTIONS=", 0) != 0) texts.push_back(text);
  }
  texts.push_back(std::string(PROBE) + "=" + std::to_string(delay_ms) + ":" + std::to_string(signal_number));
#ifdef TORVANE_SANITIZED
  // The sanitizer's report of the fault would stand in for the signal's end.
  for (const char* options : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* given = std::getenv(options);
    texts.push_back(std::string(options) + "=" + (given ? given : "") + ":handle_segv=0");
  }
#endif
  std::vector<char*> environment;
  for (std::string& text : texts) environment.push_back(text.data());
  environment.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=CrashAfterSaveProbe.SavesThenCrashes";
  char* arguments[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) return -1;
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

class CrashAfterSaveTest : public ScratchFolder {};

TEST_F(CrashAfterSaveTest, BothSavesAreInPlaceAndTheProcessDiesOfTheSignal) {
  const DiskWriter writer;
  for (int signal_number : {SIGSEGV, SIGABRT}) {
    for (int delay_ms : {0, 16}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + ", " + std::to_string(delay_ms) + " ms after the saves");
      int old_ini = 0, old_lines = 0;
      for (int run = 0; run < RUNS; ++run) {
        write_file("game.ini", settings("1"));
        write_file("game.dat", "old\r\n");
        write_file("other.dat", "other\r\n");
        const int status = run_probe(delay_ms, signal_number);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
            << "run " << run << ": the probe ended with status " << status;
        old_ini += read_file("game.ini") != settings("3");
        old_lines += read_file("game.dat") != "new\r\n";
      }
      EXPECT_EQ(old_ini, 0) << "runs of " << RUNS << " that left the INI file without its save";
      EXPECT_EQ(old_lines, 0) << "runs of " << RUNS << " that left the line file without its save";
    }
  }
}

}  // namespace
