// Starting other programs: the command line is split into an argument vector
// by the quoting rules (never given to a shell), the exit code is taken when
// waiting, and a command line that names no program starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/spawn.h"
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
