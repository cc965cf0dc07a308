// The process guard: closed standard descriptors opened on /dev/null, a stop
// signal that only asks the main thread to stop while a repeat of its kind
// later than a second, with no file write under way, ends the process and
// one of another kind never does, a signal ignored at start left ignored,
// writes to a pipe without reader failing rather than ending the process, and
// the signal state a started program gets; a fatal signal running the handler
// installed before it and ending the process by its default, bounded in time
// however long a save stays on its way into place. Cases that close
// descriptors or take signals run in a child process of their own (death
// tests), so the test process keeps its own; each child sets the signal up as
// a program's start would first, as the test process itself may have been
// started with some ignored.
#include "platform/process_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_saver.h"
#include "platform/spawn.h"

namespace {

std::string target_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[256];
  ssize_t n = readlink(link, target, sizeof target);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

// A repeat of a stop signal later than this ends the process.
void past_the_repeat_time() { std::this_thread::sleep_for(std::chrono::milliseconds(1050)); }

// A program's start with the stop signal at its default.
void start_with_default(int signal_number) {
  signal(signal_number, SIG_DFL);
  plat_install_stop_signals();
}

TEST(StandardDescriptorsTest, EachClosedOneNamesDevNullAndTheNextOpenGetsANumberAboveThem) {
  const std::vector<std::vector<int>> rows = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : rows) {
    std::string name;
    for (int fd : closed) name += std::to_string(fd);
    EXPECT_EXIT(
        {
          for (int fd : closed) close(fd);
          plat_guard_standard_descriptors();
          for (int fd : closed)
            if (target_of(fd) != "/dev/null") _exit(10 + fd);
          int next = open("/proc/self/status", O_RDONLY);
          _exit(next > 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "closed: " << name << " (10 + n: descriptor n names something else; 1: a later open took 0..2)";
  }
}

TEST(StopSignalsTest, TheFirstOnlyAsksTheMainThreadToStopAndARepeatEndsTheProcessOnlyLaterAndWithNoWrite) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          start_with_default(signal_number);
          raise(signal_number);
          if (!plat_stop_requested()) _exit(1);
          int taken_elsewhere = -1;
          std::thread([&] { taken_elsewhere = plat_take_stop_request(); }).join();
          if (taken_elsewhere != 0) _exit(2);
          if (plat_take_stop_request() != signal_number) _exit(3);
          if (plat_take_stop_request() != 0 || plat_stop_requested()) _exit(4);
          raise(signal_number);
          if (plat_stop_requested()) _exit(5);
          plat_guard_file_write_begin();
          plat_guard_file_write_begin();
          past_the_repeat_time();
          raise(signal_number);
          plat_guard_file_write_end();
          raise(signal_number);
          plat_guard_file_write_end();
          // Killed before this line: a repeat ended the process too soon.
          std::fputs("every repeat held off\n", stderr);
          raise(signal_number);
          _exit(6);
        },
        ::testing::KilledBySignal(signal_number), "every repeat held off")
        << strsignal(signal_number)
        << " (1: no request; 2: another thread took it; 3: the main thread did not; 4: taken twice;"
           " 5: the repeat asked again; 6: the repeat after a second with no write did not end the process)";
  }
}

TEST(StopSignalsTest, AnotherKindNeverEndsTheProcessNorAsksAgainAndEachKindHasItsOwnSecond) {
  EXPECT_EXIT(
      {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) start_with_default(signal_number);
        raise(SIGTERM);
        if (plat_take_stop_request() != SIGTERM) _exit(1);
        past_the_repeat_time();
        raise(SIGHUP);
        if (plat_stop_requested()) _exit(2);
        // SIGTERM's second is long past; SIGINT's begins here.
        raise(SIGINT);
        raise(SIGINT);
        if (plat_stop_requested()) _exit(2);
        past_the_repeat_time();
        raise(SIGINT);
        _exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "")
      << "killed by SIGHUP: a signal of another kind ended the process; 2: it asked again;"
         " 3: SIGINT's repeat after its second did not end the process";
}

TEST(StopSignalsTest, ASignalIgnoredAtStartStaysIgnoredAndAClosedPipeOnlyFailsTheWrite) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        plat_install_stop_signals();
        raise(SIGHUP);
        if (plat_stop_requested()) _exit(1);
        int ends[2];
        if (pipe(ends) != 0) _exit(2);
        close(ends[0]);
        if (write(ends[1], "x", 1) != -1 || errno != EPIPE) _exit(3);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "")
      << "1: the ignored SIGHUP asked to stop; 3: the write did not fail with EPIPE";
}

TEST(FatalSignalsTest, AHandlerInstalledBeforeRunsAndTheProcessDiesOfTheSignal) {
  EXPECT_EXIT(
      {
        struct sigaction before {};
        before.sa_handler = [](int) { std::fputs("the handler installed before ran\n", stderr); };
        sigemptyset(&before.sa_mask);
        sigaction(SIGFPE, &before, nullptr);
        plat_install_fatal_signals();
        raise(SIGFPE);
        _exit(1);
      },
      ::testing::KilledBySignal(SIGFPE), "the handler installed before ran");
}

TEST(FatalSignalsTest, ASaveStuckOnItsWayIntoPlaceHoldsACrashOnlyForItsBound) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        // A rename that never returns, as on a disk that hangs.
        std::thread([] {
          plat_saver_placing_begin();
          for (;;) pause();
        }).detach();
        // A crash that no bound ends fails the test rather than hanging it.
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(20));
          _exit(1);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 4.0) << "the crash did not wait for the save on its way";
  EXPECT_LT(seconds, 7.0) << "the crash outlived its bound";
}

TEST(ChildSignalsTest, AStartedProgramGetsEveryDefaultActionAndNoBlockedSignal) {
  // Besides the runtime's own ignored SIGPIPE: one more ignored and one
  // blocked, as a program of its own may have set them.
  struct sigaction ignore {}, usr2_before {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &usr2_before);
  sigset_t usr1, mask_before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &mask_before);
  std::string out = ::testing::TempDir() + "child_signals.txt";
  uint32_t code = 99;
  bool started = plat_spawn({"/bin/sh", "-c", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + out},
                            true, &code);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGUSR2, &usr2_before, nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(code, 0u);
  std::ifstream in(out);
  std::string blk, ign;
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  in >> blk >> std::hex >> blocked >> ign >> ignored;
  std::remove(out.c_str());
  ASSERT_EQ(blk + ign, "SigBlk:SigIgn:");
  // The C library keeps the signals from 32 to below SIGRTMIN for itself; a
  // program its posix_spawn starts gets them ignored.
  unsigned long long library_own = 0;
  for (int n = 32; n < SIGRTMIN; ++n) library_own |= 1ull << (n - 1);
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored & ~library_own, 0u) << std::hex << ignored;
}

}  // namespace
