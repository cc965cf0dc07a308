// Starting other programs: the command line is split into an argument vector
// by the quoting rules (never given to a shell), the exit code is taken when
// waiting, a command line that names no program starts nothing, and a program
// started right after a save reads the saved file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "owned_text.h"
#include "platform/spawn.h"
#include "services/ini.h"
#include "services/scratch_folder.h"
#include "shell/other_programs.h"

TEST(CommandLineSplit, QuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"x;rm -rf /", {"x;rm", "-rf", "/"}},
      {"$(id) `id` |cat", {"$(id)", "`id`", "|cat"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat_split_command_line(c.line), c.args) << "command line: " << c.line;
}

namespace {

double run(const char* line, double wait, double* code) {
  RtString s;
  str_from_cstr(s, line);
  double started = sys_run_program(s, wait, 0, code);
  str_release(s);
  return started;
}

}  // namespace

TEST(RunProgram, WaitsForTheExitCode) {
  double code = -1;
  EXPECT_EQ(run("sh -c \"exit 7\"", 1, &code), 1.0);
  EXPECT_EQ(code, 7.0);
}

TEST(RunProgram, WithoutWaitingReturnsAtOnceAndLeavesTheCodeZero) {
  double code = -1;
  auto start = std::chrono::steady_clock::now();
  // The child lets go of the test's output at once, so nothing waits for it.
  EXPECT_EQ(run("sh -c \"exec >/dev/null 2>&1 </dev/null; sleep 2\"", 0, &code), 1.0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(code, 0.0);
}

TEST(RunProgram, ShellCharactersReachTheProgramAsText) {
  double code = -1;
  // A shell would run `false` and exit 1; as one argument "test" compares texts.
  EXPECT_EQ(run("test \"$(false)\" = \"$(false)\"", 1, &code), 1.0);
  EXPECT_EQ(code, 0.0);
}

TEST(RunProgram, NoProgramStartsNothing) {
  double code = -1;
  EXPECT_EQ(run("", 1, &code), 0.0);
  EXPECT_EQ(run("/no/such/program-here", 1, &code), 0.0);
  EXPECT_EQ(code, 0.0);
}

namespace {

class RunProgramAfterASave : public ScratchFolder {
 protected:
  // The folder lies in the build tree, on a disk: a memory file system's
  // flush takes no time, and the save would be in place before any program ran.
  void SetUp() override {
    const std::string tmpdir = std::filesystem::temp_directory_path().string();
    setenv("TMPDIR", TORVANE_BINARY_DIR, 1);
    ScratchFolder::SetUp();
    setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  void TearDown() override {
    ini_global_save_at_exit();
    ScratchFolder::TearDown();
  }
};

// 20,000 keys of 100 bytes: a save whose flush takes a while on a disk.
std::string settings(const std::string& last) {
  std::string text = "[Keys]\r\n";
  char line[32];
  for (int i = 0; i < 19999; ++i) {
    std::snprintf(line, sizeof line, "k%05d=", i);
    text += line + std::string(100, 'v') + "\r\n";
  }
  return text + "k19999=" + last + "\r\n";
}

}  // namespace

TEST_F(RunProgramAfterASave, TheProgramReadsTheFileSavedJustBefore) {
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string value = "N" + std::to_string(round);
    write_file("game.ini", settings("old"));
    ini_open(Text("game.ini").s);
    ini_set(Text("Keys").s, Text("k19999").s, Text(value).s);
    ini_open(Text("").s);
    double code = -1;
    EXPECT_EQ(run(("sh -c \"grep -q '^k19999=" + value + "' game.ini\"").c_str(), 1, &code), 1.0);
    EXPECT_EQ(code, 0.0) << "the program read the old file";
  }
}
