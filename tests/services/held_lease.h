// Helpers for tests of opens that meet a lease: a read lease that another
// process holds on a file and lets go a second after it is broken (with a change
// of the folder made while the open waits), and a run of an open in a child
// process whose /proc is an empty folder, as in a chroot or a container without it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"

class LeaseHeldElsewhere {
 public:
  explicit LeaseHeldElsewhere(const std::string& file) {
    sigset_t lease_break, previous;
    sigemptyset(&lease_break);
    sigaddset(&lease_break, SIGIO);
    // Blocked before the fork, so a break that comes at once waits for sigtimedwait.
    pthread_sigmask(SIG_BLOCK, &lease_break, &previous);
    int ready[2];
    if (pipe(ready) != 0) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return;
    }
    if (pipe(broken_) != 0) broken_[0] = broken_[1] = -1;
    holder_ = fork();
    if (holder_ == 0) {
      int fd = open(file.c_str(), O_RDONLY);
      char leased = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
      if (write(ready[1], &leased, 1) != 1 || !leased) _exit(2);
      const timespec bound{10, 0}, hold{1, 0};
      bool broken = sigtimedwait(&lease_break, nullptr, &bound) == SIGIO;
      if (broken) (void)!write(broken_[1], "b", 1);
      nanosleep(&hold, nullptr);
      fcntl(fd, F_SETLEASE, F_UNLCK);
      _exit(broken ? 0 : 3);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(ready[1]);
    if (broken_[1] >= 0) close(broken_[1]);
    char leased = 0;
    taken_ = holder_ > 0 && read(ready[0], &leased, 1) == 1 && leased;
    close(ready[0]);
  }
  LeaseHeldElsewhere(const LeaseHeldElsewhere&) = delete;
  LeaseHeldElsewhere& operator=(const LeaseHeldElsewhere&) = delete;
  ~LeaseHeldElsewhere() {
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    if (changer_.joinable()) changer_.join();
    if (broken_[0] >= 0) close(broken_[0]);
  }

  // Whether the holder has its lease.
  bool taken() const { return taken_; }
  // Runs change on a thread of its own 0.3 s after the holder saw its lease
  // broken, while the open that broke it still waits for the holder to let go.
  void change_during_the_wait(std::function<void()> change) {
    changer_ = std::thread([this, change] {
      char b;
      if (read(broken_[0], &b, 1) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      change();
      changed_ = true;
    });
  }
  // Waits for the holder to end: whether it saw its lease broken, and so let it
  // go a second later (and the change, if one was asked for, was made). The
  // status it ended with goes to status.
  bool broken_then_let_go(int& status) {
    status = -1;
    waitpid(holder_, &status, 0);
    holder_ = -1;
    if (changer_.joinable()) {
      changer_.join();
      if (!changed_) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t holder_ = -1;
  bool taken_ = false;
  int broken_[2] = {-1, -1};
  std::thread changer_;
  bool changed_ = false;
};

// What a run of an open told: whether it ran where it was asked to, and what
// failed ("" when nothing did), or why it could not run there.
struct OpenRun {
  bool ran;
  std::string failed;
};

namespace held_lease_detail {

inline bool write_text(const char* file, const std::string& text) {
  int fd = open(file, O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) close(fd);
  return ok;
}

// In the child: its own user namespace (the same user inside) and mount
// namespace, with an empty tmpfs on /proc. "" when made, else what was not.
inline std::string hide_proc() {
  const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
      !write_text("/proc/self/gid_map", gid + " " + gid + " 1\n"))
    return std::string("the user map: ") + std::strerror(errno);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return std::string("tmpfs on /proc: ") + std::strerror(errno);
  if (access("/proc/self", F_OK) == 0) return "/proc/self is still there";
  return "";
}

}  // namespace held_lease_detail

// Runs open_it (which returns what failed, "" when nothing did) in this process
// or, without_proc, in a child process whose /proc is an empty folder.
inline OpenRun run_open(bool without_proc, const std::function<std::string()>& open_it) {
  if (!without_proc) return {true, open_it()};
  // The first byte says whether the open ran.
  ChildProcess child([&] {
    const std::string hidden = held_lease_detail::hide_proc();
    return hidden.empty() ? "y" + open_it() : "n" + hidden;
  });
  const std::string said = child.result();
  if (said.empty() || !child.ended_well()) return {true, "the child without /proc ended after saying '" + said + "'"};
  return {said[0] == 'y', said.substr(1)};
}
