// Executable path and command line; the command line is checked in a child started with
// chosen arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_info.h"

namespace {

// Checks the path and the command line the platform layer reports for the running program. Quoting
// is tested directly on argument lists. The real command line needs a new process, so the last
// test starts this program again, and a static initialiser catches that child before main and
// writes the answer to a file.
TEST(ProcessInfo, ExecutablePathIsThisTestProgram) {
  std::string expected = std::filesystem::canonical(TORVANE_BINARY_DIR "/tests/tests_services").string();
  EXPECT_EQ(plat_executable_path(), expected);
}

TEST(ProcessInfo, ArgumentsAreQuotedAsWindowsReadsThemBack) {
  struct Case { std::vector<const char*> args; const char* line; };
  const Case cases[] = {
      {{"prog"}, "prog"},
      {{"prog", "a", "b"}, "prog a b"},
      {{"C:\\Program Files\\x.exe", "-v"}, "\"C:\\Program Files\\x.exe\" -v"},
      {{"p", ""}, "p \"\""},
      {{"p", "a b"}, "p \"a b\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "x\"y"}, "p \"x\\\"y\""},
      {{"p", "a\\b"}, "p a\\b"},
      {{"p", "a\\\\b"}, "p a\\\\b"},
      {{"p", "dir\\"}, "p dir\\"},
      {{"p", "my dir\\"}, "p \"my dir\\\\\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat_join_command_line(static_cast<int>(c.args.size()), c.args.data()), c.line);
  }
  EXPECT_EQ(plat_join_command_line(0, nullptr), "");
}

// Started again as a child with chosen arguments, this program writes its command line to the
// named file and ends before any test runs.
const bool g_is_command_line_child = [] {
  const char* out = std::getenv("TORVANE_COMMAND_LINE_OUT");
  if (!out) return false;
  std::ofstream(out, std::ios::binary) << plat_command_line();
  // The temporary stream was flushed at the end of its statement, which matters because _Exit runs
  // no destructors.
  std::_Exit(0);
}();

TEST(ProcessInfo, CommandLineComesFromTheArguments) {
  char pattern[] = "/tmp/torvane-cmdline-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string exe = plat_executable_path();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TORVANE_COMMAND_LINE_OUT", pattern, 1);
    // The first argument differs from the path, which shows that the line comes from the
    // arguments.
    execl(exe.c_str(), "veska", "--flag", "a b", "", "q\"", "end\\", static_cast<char*>(nullptr));
    // Reached only when execl fails.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::ifstream in(pattern, std::ios::binary);
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(pattern);
  EXPECT_EQ(line, "veska --flag \"a b\" \"\" \"q\\\"\" end\\");
}

}  // namespace
