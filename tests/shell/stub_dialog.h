// A stand-in for the dialog programs: a small script named zenity or kdialog
// in a fresh folder put first on PATH, which records its arguments (NUL
// separated), answers a prepared text and exits with a prepared code.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class StubDialog {
 public:
  std::string dir;

  StubDialog() {
    char pattern[] = "/tmp/torvane-dialog-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
  }
  ~StubDialog() {
    setenv("PATH", old_path_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  StubDialog(const StubDialog&) = delete;
  StubDialog& operator=(const StubDialog&) = delete;

  // Writes the program; with only_stubs the PATH holds nothing else, so no
  // real dialog program can be found.
  void install(const std::string& program, const std::string& answer, int exit_code,
               bool only_stubs = false, const std::string& delay = "0") {
    write(dir + "/answer", answer);
    std::string script = "#!/bin/sh\nd='" + dir + "'\n: > \"$d/args\"\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$d/args\"; done\n"
                         "/bin/sleep " + delay + "\n/bin/cat \"$d/answer\"\nexit " + std::to_string(exit_code) + "\n";
    std::string file = dir + "/" + program;
    write(file, script);
    chmod(file.c_str(), 0755);
    setenv("PATH", only_stubs ? dir.c_str() : (dir + ":" + old_path_).c_str(), 1);
  }

  // The arguments the program was started with, its name not included.
  std::vector<std::string> args() const {
    std::ifstream in(dir + "/args", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(all.substr(start, end - start));
    return out;
  }
  bool ran() const { return std::filesystem::exists(dir + "/args"); }

 private:
  std::string old_path_;

  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
};
