// A fresh folder per test under the system temporary folder, made the current
// folder for the test's run and removed afterwards, with small file helpers,
// which look at the disk once the saves handed to the saver thread are in place.
// The working folder and the environment the test found are put back when it
// ends, whatever the test changed (a test may point TMPDIR into its folder).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "saved_environment.h"
#include "saves_in_place.h"
#include "services/file_channel_turns.h"

class ScratchFolder : public ::testing::Test {
 protected:
  std::string root;
  std::filesystem::path previous = std::filesystem::current_path();
  SavedEnvironment environment;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    std::filesystem::current_path(root);
  }
  void TearDown() override {
    saves_in_place();
    std::filesystem::current_path(previous);
    std::error_code ec;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }

  std::string path(const std::string& name) const { return root + "/" + name; }

  static void write_file(const std::string& name, const std::string& bytes) {
    saves_in_place();
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string read_file(const std::string& name) {
    saves_in_place();
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool exists(const std::string& name) {
    saves_in_place();
    return std::filesystem::exists(name);
  }
};
