// The screenshot in the viewer's window: the view area written as a PNG file
// below ScreenShots/, read back with PIL; numbers that skip existing files,
// also one that appears while the picture is written,
// the folder made when missing, a file that cannot be written said so on the
// status line, and the current folder the one the save began in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gfx2d/image_fixtures.h"
#include "gfx2d/primitives.h"
#include "viewer_window_fixture.h"

namespace {

namespace fs = std::filesystem;

// Where another viewer's screenshot appears at the next flush of a file; "" for nowhere.
std::string appearing;

}  // namespace

// This executable's fdatasync stands in for the C library's: it lets another
// viewer's file appear under the name a screenshot is about to take, as the
// screenshot's data is flushed before it takes the name.
extern "C" int fdatasync(int fd) {
  if (!appearing.empty()) {
    std::ofstream(appearing) << "another viewer's";
    appearing.clear();
  }
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

class ScreenshotTest : public ViewerWindowTest {
 protected:
  void SetUp() override {
    ViewerWindowTest::SetUp();
    viewer_status_message(Text(">").s, 130, 744, 1);
    str_assign_cstr(v.status_message, "");
    start = fs::current_path();
  }
  // A red rectangle at (100, 50) of the view area over the background.
  void draw_view() {
    glClearColor(0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_rect(128 + 100, 50, 200, 100, 0x0000FF);
  }
  std::string status() const { return std::string(v.status_message.buf, v.status_message.length); }

  fs::path start;
};

TEST_F(ScreenshotTest, ViewAreaIsWrittenAsPngIntoTheMadeFolder) {
  ASSERT_FALSE(fs::exists("ScreenShots"));
  draw_view();
  viewer_save_screenshot();
  EXPECT_EQ(status(), "SYSTEM: 'Screenshots0.png' Saved To './ScreenShots/' ");
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_EQ(v.screenshot_counter, 1);
  const std::string path = (start / "ScreenShots" / "Screenshots0.png").string();
  const auto decoded = image_test::pil_decode({path});
  ASSERT_EQ(decoded.count(path), 1u) << "PIL reads " << path;
  const image_test::Decoded& d = decoded.at(path);
  ASSERT_EQ(d.width, 1024);
  ASSERT_EQ(d.height, 768);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = &d.rgba[4 * (y * d.width + x)];
    return p[0] | p[1] << 8 | p[2] << 16;
  };
  EXPECT_EQ(rgb(150, 100), 0x0000FF) << "the rectangle, as 0xBBGGRR";
  EXPECT_EQ(rgb(100, 50), 0x0000FF) << "its top-left corner";
  EXPECT_EQ(rgb(99, 100), BACKGROUND);
  EXPECT_EQ(rgb(150, 150), BACKGROUND) << "below it";
  EXPECT_EQ(rgb(1000, 700), BACKGROUND);
}

TEST_F(ScreenshotTest, NumbersSkipFilesThatExist) {
  fs::create_directory("ScreenShots");
  std::ofstream("ScreenShots/Screenshots0.png") << "kept";
  std::ofstream("ScreenShots/Screenshots1.png") << "kept";
  draw_view();
  viewer_save_screenshot();
  EXPECT_EQ(status(), "SYSTEM: 'Screenshots2.png' Saved To './ScreenShots/' ");
  EXPECT_EQ(v.screenshot_counter, 3);
  EXPECT_EQ(fs::file_size("ScreenShots/Screenshots0.png"), 4u) << "an existing file is kept";
  EXPECT_GT(fs::file_size("ScreenShots/Screenshots2.png"), 100u);
  viewer_save_screenshot();
  EXPECT_TRUE(fs::exists("ScreenShots/Screenshots3.png"));
}

TEST_F(ScreenshotTest, AFileThatAppearsUnderTheNameDuringTheSaveIsKept) {
  draw_view();
  appearing = (start / "ScreenShots" / "Screenshots0.png").string();
  viewer_save_screenshot();
  EXPECT_TRUE(appearing.empty()) << "the screenshot was never flushed";
  appearing.clear();
  EXPECT_EQ(status(), "SYSTEM: 'Screenshots1.png' Saved To './ScreenShots/' ");
  EXPECT_EQ(v.screenshot_counter, 2);
  EXPECT_EQ(fs::file_size("ScreenShots/Screenshots0.png"), 16u) << "the other viewer's file is kept";
  EXPECT_EQ(std::distance(fs::directory_iterator("ScreenShots"), fs::directory_iterator()), 2) << "nothing left beside";
  const std::string path = (start / "ScreenShots" / "Screenshots1.png").string();
  const auto decoded = image_test::pil_decode({path});
  ASSERT_EQ(decoded.count(path), 1u) << "PIL reads " << path;
  const image_test::Decoded& d = decoded.at(path);
  ASSERT_EQ(d.width, 1024);
  const uint8_t* p = &d.rgba[4 * (100 * d.width + 150)];
  EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16, 0x0000FF) << "the view saved";
}

TEST_F(ScreenshotTest, AScreenshotThatCannotBeWrittenSaysSo) {
  // ScreenShots a file: no folder to write into.
  std::ofstream("ScreenShots") << "not a folder";
  draw_view();
  viewer_save_screenshot();
  EXPECT_EQ(status(), "SYSTEM: Could not save: './ScreenShots/Screenshots0.png' ");
  EXPECT_EQ(fs::current_path(), start);
  EXPECT_FALSE(fs::exists("Screenshots0.png")) << "nothing written beside it";
  fs::remove("ScreenShots");
  // The folder there, but a folder that holds a file in the place of the file:
  // the name is taken, and the next one serves.
  fs::create_directories("ScreenShots/Screenshots1.png");
  std::ofstream("ScreenShots/Screenshots1.png/inside") << "kept";
  viewer_save_screenshot();
  EXPECT_EQ(status(), "SYSTEM: 'Screenshots2.png' Saved To './ScreenShots/' ");
  EXPECT_TRUE(fs::exists("ScreenShots/Screenshots1.png/inside"));
  EXPECT_EQ(fs::current_path(), start);
}

}  // namespace
