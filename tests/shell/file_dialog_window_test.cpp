// The file dialog with the real zenity under X, driven by xdotool as a user
// would: our arguments are accepted, a typed name with blanks and quotes comes
// back unharmed, and Escape cancels. Skipped where zenity or xdotool is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "owned_text.h"
#include "shell/file_dialog.h"

namespace {

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits for zenity's window, focuses it and sends the keys; a dialog that is
// still open a few seconds later is closed, so that a lost key cannot hang
// the test (the answer is then "NO_FILE").
void drive_dialog(const std::string& keys) {
  std::string command =
      "w=$(timeout 20 xdotool search --sync --onlyvisible --class zenity | head -1); "
      "[ -n \"$w\" ] && xdotool windowfocus --sync \"$w\"; sleep 0.5; " + keys +
      "; for i in $(seq 30); do xdotool search --onlyvisible --class zenity || exit 0; sleep 0.1; done; "
      "[ -n \"$w\" ] && xdotool windowkill \"$w\"";
  command = "(" + command + ") >/dev/null 2>&1";
  std::system(command.c_str());
}

std::string run_dialog(const std::string& keys) {
  std::thread user(drive_dialog, keys);
  Text filter(" Torvane Object *.mox|*.mox|All Files *.*|*.*");
  Text result;
  result.s = app_file_dialog(1, filter.s);
  user.join();
  return result.str();
}

}  // namespace

class RealZenityTest : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    if (!on_path("zenity") || !on_path("xdotool")) GTEST_SKIP() << "needs zenity and xdotool";
    char pattern[] = "/tmp/torvane-zenity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

TEST_F(RealZenityTest, TypedNameWithBlanksAndQuotesComesBack) {
  std::string name = dir + "/my \"odd\" object's file.mox";
  std::ofstream(name) << "x";
  std::string keys = "xdotool key ctrl+l && sleep 0.3 && xdotool type --delay 10 '" +
                     std::string("") + dir + "/my \"odd\" object'\\''s file.mox' && sleep 0.3 && xdotool key Return";
  EXPECT_EQ(run_dialog(keys), name);
}

TEST_F(RealZenityTest, EscapeCancels) { EXPECT_EQ(run_dialog("xdotool key Escape"), "NO_FILE"); }
