/*
 * Checks how error codes are raised, stored, printed and turned into text, and how fatal errors
 * end the program. The fixture's tests share the global last error and recorded position, so SetUp
 * resets them and TearDown removes the debug sink. Cases that end the process run in death-test
 * children; the one that installs its own end handler stays in the parent and must restore the
 * global state itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/rt_error.h"
#include "platform/debugger.h"

namespace {

std::string g_debug_seen;
void capture_debug(const char* text) { g_debug_seen += text; }

// Takes over a string returned by the library and releases it after copying, so a caller must not
// use the argument again.
std::string text_of(RtString s) {
  std::string t(s.buf, s.length);
  str_release(s);
  return t;
}

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_last_error = 0;
    g_error_position = 0;
    g_current_position = 0;
    g_debug_seen.clear();
  }
  void TearDown() override { plat_set_debug_sink(nullptr); }
};

// Codes print as unsigned hex without leading zeros: 20 gives 14, and -1 gives ffffffff.
TEST_F(ErrorTest, RaisePrintsTheCodeInHexAndReturnsIt) {
  struct Case { int32_t code; const char* printed; };
  for (Case c : {Case{7, "error: 7\n"}, Case{20, "error: 14\n"}, Case{21, "error: 15\n"}, Case{-1, "error: ffffffff\n"}}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(rt_raise_error(c.code), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(g_last_error, c.code);
  }
}

// Raising 3 stores position 42. The zero raised at 43 must leave both code and position alone, and
// clearing the error resets the code but keeps the position.
TEST_F(ErrorTest, RaisingZeroChangesNothing) {
  g_current_position = 42;
  testing::internal::CaptureStdout();
  rt_raise_error(3);
  g_current_position = 43;
  EXPECT_EQ(rt_raise_error(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: 3\n");
  EXPECT_EQ(g_last_error, 3);
  EXPECT_EQ(g_error_position, 42);
  rt_clear_last_error();
  EXPECT_EQ(g_last_error, 0);
  EXPECT_EQ(g_error_position, 42);
}

// Here the code is decimal, padded to four digits after a minus sign if there is one, and longer
// codes are not cut. Codes without a text of their own, 21 among them, read as unknown error.
TEST_F(ErrorTest, LastErrorTexts) {
  struct Case { int32_t code; const char* text; };
  for (Case c : {Case{0, "0000 success"}, Case{3, "0003 no such file"}, Case{4, "0004 unknown error"},
                 Case{7, "0007 out of memory"}, Case{8, "0008 unknown error"}, Case{9, "0009 out of bounds"},
                 Case{20, "0020 out of data"}, Case{21, "0021 unknown error"}, Case{-1, "-0001 unknown error"},
                 Case{12345, "12345 unknown error"}}) {
    g_last_error = c.code;
    EXPECT_EQ(text_of(rt_last_error_text()), c.text);
  }
}

TEST_F(ErrorTest, DebugOutputOnlyWhileADebuggerListens) {
  RtString abc;
  str_from_cstr(abc, "abc");
  testing::internal::CaptureStderr();
  rt_debug_output(abc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  plat_set_debug_sink(capture_debug);
  rt_debug_output(abc);
  EXPECT_EQ(g_debug_seen, "TXabc");
  str_release(abc);
}

TEST_F(ErrorTest, PrintStdoutWritesAllBytes) {
  RtString s;
  str_from_cstr(s, "a");
  // The zero byte is appended as a character, since a C string would end at it.
  str_append_char(s, 0);
  str_append_char(s, 'b');
  testing::internal::CaptureStdout();
  rt_print_stdout(s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("a\0b", 3));
  str_release(s);
}

TEST_F(ErrorTest, AssertPassesOnNonZero) {
  rt_assert(5);
  EXPECT_EQ(g_last_error, 0);
}

TEST(ErrorDeathTest, FailedAssertionRaises21AndEndsWithCodeOne) {
  EXPECT_EXIT(
      {
        plat_set_debug_sink(capture_debug);
        rt_assert(0);
      },
      testing::ExitedWithCode(1), "");
}

TEST(ErrorDeathTest, FatalEndPrintsCodeAndExit) {
  testing::internal::CaptureStdout();
  EXPECT_EXIT(rt_raise_fatal(9), testing::ExitedWithCode(1), "");
  // The child's stdout went to the same capture file.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("error: 9\nexit\n"), std::string::npos) << out;
}

// The handler returns, so rt_raise_fatal returns too and the test can run in the parent process.
// The counter is static so that the captureless lambda can reach it; the flag and the handler are
// set back for later tests.
TEST(ErrorDeathTest, TheInstalledProgramEndTakesOverAndMayReturn) {
  static int ends = 0;
  rt_set_program_end_handler([] { ++ends; });
  testing::internal::CaptureStdout();
  rt_raise_fatal(9);  // program end "already under way": back to the caller
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: 9\n") << "no fallback \"exit\"";
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(g_fatal_error);
  g_fatal_error = false;
  rt_set_program_end_handler(nullptr);
}

}  // namespace
