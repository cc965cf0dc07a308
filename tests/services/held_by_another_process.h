// A second process that holds a file open as the runtime's exclusive opens do
// (flock), for tests of files shared with other processes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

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
