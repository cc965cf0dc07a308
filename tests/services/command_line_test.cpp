// The process-wide command-line and application-name strings.
#include <gtest/gtest.h>

#include <string>

#include "services/command_line.h"

namespace {

// Walks the shared strings through one sequence: empty at first, replaced by each set, copied,
// cleared by a null set, then the application name. The order matters, since later steps read
// state left by earlier ones. Copies go back through str_release; the references from
// sys_command_line are only read.
std::string text_of(const RtString& s) { return std::string(s.buf, s.length); }

// One test: the strings are process-wide, and the first case needs them untouched.
TEST(CommandLine, KeepsTheLastTextAndHandsOutCopies) {
  RtString before = sys_command_line_copy();
  EXPECT_EQ(text_of(before), "") << "before program entry sets it";
  str_release(before);

  sys_set_command_line("veska.exe first");
  sys_set_command_line("veska.exe \"second arg\"");
  EXPECT_EQ(text_of(sys_command_line()), "veska.exe \"second arg\"");
  EXPECT_EQ(&sys_command_line(), &sys_command_line());

  RtString copy = sys_command_line_copy();
  EXPECT_NE(copy.buf, sys_command_line().buf);
  // If copy and original shared a buffer, this write would show in the next check.
  copy.buf[0] = 'V';
  EXPECT_EQ(text_of(sys_command_line()), "veska.exe \"second arg\"");
  str_release(copy);

  sys_set_command_line(nullptr);
  EXPECT_EQ(text_of(sys_command_line()), "");

  EXPECT_EQ(text_of(sys_app_name()), "");
  str_assign_cstr(sys_app_name(), "VESKA");
  EXPECT_EQ(text_of(sys_app_name()), "VESKA");
}

}  // namespace
