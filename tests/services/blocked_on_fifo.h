// Helpers for tests of opens that meet a FIFO: a guard for opens that must not
// wait on one (a regression shows as a failed check, not as a test run that
// hangs), and a writer that waits on one for its reader.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Runs an open of a FIFO; when it has not come back after a generous wait, the
// FIFO's other end is opened so that a blocked open returns. True when it had to.
inline bool blocked_on_fifo(const std::string& fifo, const std::function<void()>& open_it) {
  std::mutex m;
  std::condition_variable returned;
  bool done = false, released = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(m);
    if (returned.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
    released = true;
    int other_end = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    returned.wait(lock, [&] { return done; });
    if (other_end >= 0) close(other_end);
  });
  open_it();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  returned.notify_all();
  guard.join();
  return released;
}

// A child process that opens the FIFO for writing, which waits until a reader
// opens the FIFO, then writes its bytes and ends. A process, not a thread: a
// write without a reader raises SIGPIPE.
class FifoWriter {
 public:
  FifoWriter(const std::string& fifo, const std::string& bytes) : fifo_(fifo) {
    pid_ = fork();
    if (pid_ != 0) return;
    int fd = open(fifo.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Whether the writer is held in its open, waiting for a reader.
  bool waiting() const {
    std::ifstream wchan("/proc/" + std::to_string(pid_) + "/wchan");
    std::string where;
    return std::getline(wchan, where) && where == "wait_for_partner";
  }
  // Waits a generous while for the writer to reach its open.
  bool reaches_its_open() const {
    for (int i = 0; i < 10000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return waiting();
  }
  // Opens a reader, takes everything written until the writer ends, and says
  // how the writer ended.
  std::string read_all(std::string& ended) {
    std::string got;
    int fd = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETFL, O_RDONLY) == 0) {
      char buffer[256];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    ended = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit " + std::to_string(WEXITSTATUS(status));
    return got;
  }

 private:
  std::string fifo_;
  pid_t pid_;
};
