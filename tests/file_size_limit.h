// Limits the size of the files the process writes for a test, so that a write
// past it comes back short (SIGXFSZ ignored meanwhile), and puts the old limit
// back.
#pragma once

#include <signal.h>
#include <sys/resource.h>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : handler_(signal(SIGXFSZ, SIG_IGN)) {
    rlimit small{};
    set_ = getrlimit(RLIMIT_FSIZE, &old_) == 0;
    small = old_;
    small.rlim_cur = bytes;
    set_ = set_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (set_) setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }

 private:
  sighandler_t handler_;
  rlimit old_{};
  bool set_ = false;
};
