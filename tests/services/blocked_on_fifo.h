// A guard for tests of opens that must not wait on a FIFO: a regression shows
// as a failed check, not as a test run that hangs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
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
