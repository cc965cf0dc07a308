// POSIX backend of platform/process_guard.h.
// Implements: descriptors 0-2 opened on /dev/null where closed, the stop
// signals' request and the repeat's end (held off for a second, and while
// the count of file writes under way is above 0), SIGPIPE ignored, spawn
// attributes with default signal actions and an empty mask, the fatal
// signals' placing of the pending saves (bounded by an alarm); all set up by an
// initialiser that runs before the runtime's own (constructor priority 101),
// in every program: the build names this file's anchor to the linker.
// Cannot: guard against what a shared library opens in its own initialisers,
// which run before these.
#include "platform/process_guard.h"

#include "platform/file_saver.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iterator>

// Named to the linker as undefined for every program linked with the runtime
// (CMakeLists.txt), which pulls this file, and its set-up at load, into each.
extern "C" const char torvane_process_guard_anchor = 0;

namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// However the disk holds the writes up, a crashed process dies this soon.
constexpr unsigned CRASH_BOUND_SECONDS = 5;

// A repeat this soon after the first of its kind is no request to end at once:
// a closed terminal's shell and then its kernel each send SIGHUP within
// milliseconds, and an impatient user presses Ctrl+C twice.
constexpr int64_t REPEAT_HELD_OFF_NS = 1'000'000'000;

pthread_t g_main_thread;
// The stop request waiting to be taken, whether any stop signal asked yet,
// when the first of each kind came (0: none yet), and the file writes under
// way; lock-free, so that the handler may touch them.
std::atomic<int> g_stop_request{0};
std::atomic<bool> g_stop_asked{false};
std::atomic<int64_t> g_first_of_kind_at[std::size(STOP_SIGNALS)];
std::atomic<int> g_file_writes{0};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

std::atomic<int64_t>& first_of_kind_at(int signal_number) {
  size_t kind = 0;
  while (STOP_SIGNALS[kind] != signal_number) ++kind;
  return g_first_of_kind_at[kind];
}

// Monotonic nanoseconds; clock_gettime may be called from a signal handler.
int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  const int64_t now = now_ns();
  int64_t first_at = 0;
  if (first_of_kind_at(signal_number).compare_exchange_strong(first_at, now)) {
    // Only the very first stop signal asks: one program end serves them all.
    if (!g_stop_asked.exchange(true)) g_stop_request.store(signal_number);
  } else if (now - first_at >= REPEAT_HELD_OFF_NS && g_file_writes.load() == 0) {
    // The first did not end the program: this one ends it as the default
    // would, once the handler returns and the signal is no longer blocked.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
  errno = saved_errno;
}

// The actions the fatal signals had before ours, and the signal the process
// dies of (0 until one came).
struct sigaction g_before_fatal[std::size(FATAL_SIGNALS)];
std::atomic<int> g_dying_of{0};
thread_local bool t_placing_for_a_crash = false;

// Ends the process by the signal's default action, from its handler (where it
// is blocked until the raise is taken) or from any other thread.
void die_of(int signal_number) {
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void on_crash_bound(int) { die_of(g_dying_of.load()); }

void on_fatal_signal(int signal_number, siginfo_t* info, void* context) {
  int first = 0;
  if (!g_dying_of.compare_exchange_strong(first, signal_number)) {
    // A fault while this thread places the saves ends the process by it.
    if (t_placing_for_a_crash) die_of(signal_number);
    // Another thread is placing the saves for the first: the process ends
    // with that one, within its bound.
    for (;;) pause();
  }
  t_placing_for_a_crash = true;
  // SIGALRM is blocked on this thread (the action's mask), so it reaches a
  // thread that is not stuck in a write of the disk that hangs.
  struct sigaction bound {};
  bound.sa_handler = on_crash_bound;
  sigemptyset(&bound.sa_mask);
  sigaction(SIGALRM, &bound, nullptr);
  alarm(CRASH_BOUND_SECONDS);
  plat_saver_place_at_crash();
  // The bound is the saves': a handler installed before (a sanitizer's
  // report) takes the time it takes, as it would without ours.
  alarm(0);
  size_t kind = 0;
  while (FATAL_SIGNALS[kind] != signal_number) ++kind;
  const struct sigaction& before = g_before_fatal[kind];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal_number);
  }
  die_of(signal_number);
}

__attribute__((constructor(101))) void guard_at_load() {
  g_main_thread = pthread_self();
  plat_guard_standard_descriptors();
  plat_install_stop_signals();
  plat_install_fatal_signals();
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

void plat_install_fatal_signals() {
  for (size_t kind = 0; kind < std::size(FATAL_SIGNALS); ++kind) {
    struct sigaction before {};
    if (sigaction(FATAL_SIGNALS[kind], nullptr, &before) != 0 || before.sa_sigaction == on_fatal_signal) continue;
    g_before_fatal[kind] = before;
    struct sigaction fatal {};
    fatal.sa_sigaction = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    sigaddset(&fatal.sa_mask, SIGALRM);
    fatal.sa_flags = SA_SIGINFO;
    sigaction(FATAL_SIGNALS[kind], &fatal, nullptr);
  }
}

int plat_take_stop_request() {
  if (!pthread_equal(pthread_self(), g_main_thread)) return 0;
  return g_stop_request.exchange(0);
}

bool plat_stop_requested() { return g_stop_request.load() != 0; }

void plat_guard_file_write_begin() { g_file_writes.fetch_add(1); }

void plat_guard_file_write_end() { g_file_writes.fetch_sub(1); }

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
