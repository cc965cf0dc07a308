// Helpers for tests of files shared with other processes: a second process that
// holds a file open as the runtime's exclusive opens do (flock), and a test's
// body run in a child process of its own (another writer, or what would harm
// this process, such as using up its descriptors), which tells what failed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

class HeldByAnotherProcess {
 public:
  // The holder has the file from the moment this returns (see holding()) until
  // hold_ms have passed, let_go() or its destruction.
  HeldByAnotherProcess(const std::string& file, int hold_ms = 30000) {
    int ready[2];
    if (pipe(ready) != 0) return;
    if (pipe(release_) != 0) release_[0] = release_[1] = -1;
    holder_ = fork();
    if (holder_ == 0) {
      close(ready[0]);
      int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      char held = fd >= 0 && flock(fd, LOCK_EX) == 0;
      if (write(ready[1], &held, 1) != 1 || !held) _exit(1);
      pollfd told{release_[0], POLLIN, 0};
      poll(&told, 1, hold_ms);
      _exit(0);
    }
    close(ready[1]);
    char held = 0;
    holding_ = holder_ > 0 && read(ready[0], &held, 1) == 1 && held;
    close(ready[0]);
  }
  HeldByAnotherProcess(const HeldByAnotherProcess&) = delete;
  HeldByAnotherProcess& operator=(const HeldByAnotherProcess&) = delete;
  ~HeldByAnotherProcess() {
    let_go();
    for (int fd : release_) {
      if (fd >= 0) close(fd);
    }
  }

  bool holding() const { return holding_; }
  // Tells the holder to let go (a byte, not a close: later children share the pipe) and waits for its end.
  void let_go() {
    if (holder_ <= 0) return;
    (void)!write(release_[1], "x", 1);
    waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

 private:
  pid_t holder_ = -1;
  bool holding_ = false;
  int release_[2] = {-1, -1};
};

// A test's body run in a child process of its own, from its construction on.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<std::string()>& body) {
    if (pipe(told_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(told_[0]);
      const std::string failed = body();
      const bool said = write(told_[1], failed.data(), failed.size()) == static_cast<ssize_t>(failed.size());
      _exit(said ? 0 : 1);
    }
    close(told_[1]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { result(); }

  // Waits for the child's end: what the body answered ("" when nothing failed),
  // and how the child ended when that was not as it should.
  std::string result() {
    if (child_ <= 0) return child_ == 0 ? said_ : "no child";
    char buffer[256];
    for (ssize_t n; (n = read(told_[0], buffer, sizeof buffer)) > 0;) said_.append(buffer, static_cast<size_t>(n));
    close(told_[0]);
    int status = -1;
    waitpid(child_, &status, 0);
    child_ = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) said_ += " (the child ended with status " + std::to_string(status) + ")";
    return said_;
  }

 private:
  pid_t child_ = -1;
  int told_[2] = {-1, -1};
  std::string said_;
};
