// The process environment as a test found it, put back when the holder is destroyed, so a test
// that points TMPDIR, HOME or the locale elsewhere leaves the next test in the same process the
// environment it started with.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) saved_.emplace_back(*entry);
  }
  ~SavedEnvironment() {
    clearenv();
    for (const std::string& entry : saved_) {
      size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::vector<std::string> saved_;
};
