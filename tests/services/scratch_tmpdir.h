// A scratch $TMPDIR for one test: a fresh folder under /tmp, set as TMPDIR while the test runs
// and removed with everything in it afterwards, so tests never touch the user's real folder.
// The environment the test found is put back when the fixture is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "saved_environment.h"

class ScratchTmpdir : public ::testing::Test {
 protected:
  std::string base;  // what TMPDIR points at
  std::string folder;  // the private folder the runtime makes in it, with a trailing '/'

  void SetUp() override {
    char pattern[] = "/tmp/torvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base = pattern;
    setenv("TMPDIR", base.c_str(), 1);
    folder = base + "/torvane-" + std::to_string(geteuid()) + "/";
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }

 private:
  SavedEnvironment environment;
};
