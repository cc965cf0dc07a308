// A scratch $TMPDIR for one test: a fresh folder under /tmp, set as TMPDIR while the test runs
// and removed with everything in it afterwards, so tests never touch the user's real folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class ScratchTmpdir : public ::testing::Test {
 protected:
  std::string base;  // what TMPDIR points at
  std::string folder;  // the private folder the runtime makes in it, with a trailing '/'

  void SetUp() override {
    char pattern[] = "/tmp/torvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    const char* old = std::getenv("TMPDIR");
    had_old = old != nullptr;
    if (old) old_value = old;
    setenv("TMPDIR", base.c_str(), 1);
    folder = base + "/torvane-" + std::to_string(geteuid()) + "/";
  }

  void TearDown() override {
    if (had_old) setenv("TMPDIR", old_value.c_str(), 1);
    else unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

 private:
  bool had_old = false;
  std::string old_value;
};
