// The file dialog against stand-in dialog programs on PATH: the answer, a
// cancel, the filter text as the program receives it, names with blanks and
// quotes, the fallback program, no program at all, and the window served
// while the dialog is open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "owned_text.h"
#include "platform/file_dialog.h"
#include "shell/file_dialog.h"
#include "stub_dialog.h"

namespace {

using Args = std::vector<std::string>;

// Read as description|pattern pairs. The leading blank belongs to the first description and must
// reach the dialog program unchanged.
const char* const VIEWER_FILTER = " Torvane Object *.mox|*.mox|All Files *.*|*.*";

// A nonzero open asks for an existing file, 0 for a name to save under; the answer is the chosen
// path or "NO_FILE".
std::string dialog(int32_t open, const std::string& filter) {
  Text f(filter);
  Text result;
  result.s = app_file_dialog(open, f.s);
  return result.str();
}

}  // namespace

class FileDialogTest : public ::testing::Test {
 protected:
  StubDialog stub;
  std::filesystem::path previous;
  std::string folder;

  // The dialog starts in the current folder: one whose name a shell would misread.
  void SetUp() override {
    ASSERT_FALSE(stub.dir.empty());
    previous = std::filesystem::current_path();
    // In a shell, the double quote would end a quoted argument, & would split the command, and
    // $(touch injected) would run even inside double quotes, leaving a file named injected in the
    // current folder.
    folder = stub.dir + "/my \"media\" & 'files' $(touch injected)";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
  }
  // Runs before the fixture's members are destroyed, so the process has left the folder under
  // stub.dir by the time stub goes.
  void TearDown() override { std::filesystem::current_path(previous); }
};

TEST_F(FileDialogTest, OpenDialogGetsFolderAndFiltersAndAnswersThePathUnharmed) {
  std::string path = folder + "/a \"quoted\" name's $(touch x) `y`.mox";
  stub.install("zenity", path + "\n", 0);
  EXPECT_EQ(dialog(1, VIEWER_FILTER), path);
  // Only the pattern *.* is turned into *, which also matches names without a dot; the description
  // keeps its *.* as text.
  EXPECT_EQ(stub.args(), (Args{"--file-selection", "--filename=" + folder + "/",
                               "--file-filter= Torvane Object *.mox | *.mox", "--file-filter=All Files *.* | *"}));
  EXPECT_EQ(std::filesystem::current_path(), folder);
  EXPECT_FALSE(std::filesystem::exists(folder + "/injected"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/x"));
}

TEST_F(FileDialogTest, SaveDialogAsksForSaving) {
  stub.install("zenity", folder + "/shot.png\n", 0);
  EXPECT_EQ(dialog(0, "PNG|*.png"), folder + "/shot.png");
  EXPECT_EQ(stub.args(), (Args{"--file-selection", "--save", "--filename=" + folder + "/", "--file-filter=PNG | *.png"}));
}

TEST_F(FileDialogTest, AnswersOtherThanAChoiceGiveNoFile) {
  struct Case {
    const char* what;
    std::string answer;
    int exit_code;
    std::string expected;
  } cases[] = {
      {"cancel", "", 1, "NO_FILE"},
      {"failed dialog with text", "/x/y.mox\n", 5, "NO_FILE"},
      {"empty choice", "\n", 0, "NO_FILE"},
      {"no answer at all", "", 0, "NO_FILE"},
      {"longer than the dialog's buffer", "/" + std::string(1023, 'n') + "\n", 0, "NO_FILE"},
      {"longest answer", "/" + std::string(1022, 'n') + "\n", 0, "/" + std::string(1022, 'n')},
      {"backslashes", "C:\\media\\objects\\cube.mox\n", 0, "C:/media/objects/cube.mox"},
      {"trailing blank kept", "/x/name \n", 0, "/x/name "},
  };
  // The exit code counts before the text: 5 with a path still gives no file. The length limit is
  // 1023 characters without the newline: "/" and 1022 n's pass, one more n gives "NO_FILE" rather
  // than a cut path. Only the newline is taken off the end, and backslashes become slashes.
  for (const Case& c : cases) {
    stub.install("zenity", c.answer, c.exit_code);
    EXPECT_EQ(dialog(1, VIEWER_FILTER), c.expected) << c.what;
  }
}

TEST_F(FileDialogTest, FilterTextIsReadAsDescriptionPatternPairs) {
  // Sized to meet the limit on the whole filter text: "D|" (2) + 1019 + "cut" (3) is 1024
  // characters, and 1023 are kept, so the t and the pair E after it are lost.
  std::string long_pattern(1019, 'p');
  struct Case {
    std::string filter;
    Args filters;
  } cases[] = {
      {"Text|*.txt", {"--file-filter=Text | *.txt"}},
      {"Images|*.png;*.bmp; *.jpg", {"--file-filter=Images | *.png *.bmp *.jpg"}},
      {"A|*.a|B without pattern", {"--file-filter=A | *.a"}},
      {"A||B|*.b", {}},
      {"", {}},
      {"Quote \"x\" $(y)|*.q", {"--file-filter=Quote \"x\" $(y) | *.q"}},
      {"D|" + long_pattern + "cut|E|*.e", {"--file-filter=D | " + long_pattern + "cu"}},
  };
  // An empty pattern ends the list, so "A||B|*.b" gives no filter at all, and a last description
  // without a pattern is dropped. The dialog still opens in each case.
  for (const Case& c : cases) {
    stub.install("zenity", "/f\n", 0);
    EXPECT_EQ(dialog(1, c.filter), "/f");
    Args expected = {"--file-selection", "--filename=" + folder + "/"};
    expected.insert(expected.end(), c.filters.begin(), c.filters.end());
    EXPECT_EQ(stub.args(), expected) << "filter \"" << c.filter << "\"";
  }
}

TEST_F(FileDialogTest, KdialogServesWhenZenityIsMissing) {
  stub.install("kdialog", folder + "/b.mox\n", 0, true);
  EXPECT_EQ(dialog(1, VIEWER_FILTER), folder + "/b.mox");
  // The reverse of zenity's order: pattern before description, with all pairs in one argument
  // separated by newlines.
  EXPECT_EQ(stub.args(), (Args{"--getopenfilename", folder + "/", "*.mox| Torvane Object *.mox\n*|All Files *.*"}));
  stub.install("kdialog", "", 1, true);
  EXPECT_EQ(dialog(0, "PNG|*.png"), "NO_FILE");
  EXPECT_EQ(stub.args(), (Args{"--getsavefilename", folder + "/", "*.png|PNG"}));
}

TEST_F(FileDialogTest, NoDialogProgramGivesNoFile) {
  // Replaces the whole search path, so a dialog program installed on the machine is not found
  // either.
  setenv("PATH", stub.dir.c_str(), 1);
  EXPECT_EQ(dialog(1, VIEWER_FILTER), "NO_FILE");
}

namespace {
int g_pumps = 0;
void count_pump() { ++g_pumps; }
}  // namespace

TEST_F(FileDialogTest, CallerIsPumpedWhileTheDialogIsOpen) {
  stub.install("zenity", "/slow.mox\n", 0, false, "0.3");
  g_pumps = 0;
  std::string chosen;
  // Calls the platform layer directly, with the filter already split into pairs, because
  // app_file_dialog has no parameter for a pump.
  EXPECT_TRUE(plat_file_dialog(true, {{"All", "*.*"}}, folder, count_pump, chosen));
  EXPECT_EQ(chosen, "/slow.mox");
  // About 30 calls fit into 300 ms; asking for 10 leaves room for a busy machine.
  EXPECT_GE(g_pumps, 10) << "a 300 ms dialog should see the pump about every 10 ms";
}
