// POSIX backend of platform/process_guard.h.
// Implements: descriptors 0-2 opened on /dev/null where closed, the stop
// signals' flag and their second-signal end, SIGPIPE ignored, spawn
// attributes with default signal actions and an empty mask; all set up by an
// initialiser that runs before the runtime's own (constructor priority 101),
// in every program: the build names this file's anchor to the linker.
// Cannot: guard against what a shared library opens in its own initialisers,
// which run before these.
#include "platform/process_guard.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// Named to the linker as undefined for every program linked with the runtime
// (CMakeLists.txt), which pulls this file, and its set-up at load, into each.
extern "C" const char torvane_process_guard_anchor = 0;

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

pthread_t g_main_thread;
// The stop request waiting to be taken, and every stop signal that came so far
// (one bit per signal number); lock-free, so the handler may touch them.
std::atomic<int> g_stop_request{0};
std::atomic<unsigned> g_stop_signals_seen{0};

void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  unsigned bit = 1u << signal_number;
  if (g_stop_signals_seen.fetch_or(bit) & bit) {
    // The first did not end the program: this one ends it as the default
    // would, once the handler returns and the signal is no longer blocked.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  } else {
    g_stop_request.store(signal_number);
  }
  errno = saved_errno;
}

__attribute__((constructor(101))) void guard_at_load() {
  g_main_thread = pthread_self();
  plat_guard_standard_descriptors();
  plat_install_stop_signals();
}

}  // namespace

void plat_guard_standard_descriptors() {
  // In order: once 0 is open, the lowest free number is the next closed one.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);
    if (null > fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

void plat_install_stop_signals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  for (int signal_number : STOP_SIGNALS) {
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    // Reads and writes that the signal interrupts go on where they were.
    stop.sa_flags = SA_RESTART;
    sigaction(signal_number, &stop, nullptr);
  }
}

int plat_take_stop_request() {
  if (!pthread_equal(pthread_self(), g_main_thread)) return 0;
  return g_stop_request.exchange(0);
}

bool plat_stop_requested() { return g_stop_request.load() != 0; }

bool plat_child_spawn_attributes(posix_spawnattr_t& attributes) {
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t every, none;
  sigfillset(&every);
  sigemptyset(&none);
  if (posix_spawnattr_setsigdefault(&attributes, &every) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0)
    return true;
  posix_spawnattr_destroy(&attributes);
  return false;
}
