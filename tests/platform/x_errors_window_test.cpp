// X errors meet the window layer's handler, not Xlib's, which ends the process:
// an error about no window of the program is logged and survived; a window
// that another X connection destroys is closed through the message queue
// once, and the errors its loss causes later are dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "test_window.h"

// Last: Xlib's macros (None, Bool) would rename what gtest declares.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

std::vector<std::string> g_logged;

void record(const char* line) { g_logged.emplace_back(line); }

class XErrorsTest : public ::testing::Test {
 protected:
  WinHandle window = 0;
  Display* display = nullptr;
  ::Window x_window = 0;

  void SetUp() override {
    TestWindow w = open_test_window("TORVANE X ERRORS");
    window = w.handle;
    ASSERT_NE(window, 0u) << plat_last_error();
    ASSERT_NE(w.sdl, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(w.sdl, &info)) << SDL_GetError();
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    display = info.info.x11.display;
    x_window = info.info.x11.window;
    g_logged.clear();
    plat_set_window_log(record);
  }
  void TearDown() override {
    plat_destroy_window(window);
    if (display) XSync(display, False);
    plat_set_window_log(nullptr);
  }

  // The messages waiting for the window, after every error of the requests
  // made so far has come back.
  std::vector<uint32_t> messages() {
    XSync(display, False);
    std::vector<uint32_t> found;
    WinMsg msg;
    while (plat_peek_message(msg, window, true)) found.push_back(msg.message);
    return found;
  }
};

TEST_F(XErrorsTest, AnErrorAboutNoWindowOfTheProgramIsLoggedAndTheWindowGoesOn) {
  // No client owns ids this high.
  const ::Window no_window = 0x1FFFFFFF;
  XMapWindow(display, no_window);
  ASSERT_TRUE(messages().empty());
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0], "window: X error BadWindow (invalid Window parameter) (request 8.0, resource 0x1fffffff)\n");
  plat_set_window_title(window, "STILL HERE");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(g_logged.size(), 1u);
  WinRect r = plat_window_rect(window);
  EXPECT_EQ(r.right - r.left, 64);
}

TEST_F(XErrorsTest, AWindowDestroyedByAnotherConnectionIsClosedOnceAndItsErrorsAreDropped) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, x_window);
  XCloseDisplay(other);
  // The program's next request about the window meets the loss.
  plat_set_window_title(window, "GONE");
  EXPECT_EQ(messages(), std::vector<uint32_t>{WM_CLOSE});
  EXPECT_EQ(g_logged, std::vector<std::string>{"window: another X client destroyed the window\n"});
  // From then on the window names no window to the X server.
  plat_set_window_title(window, "GONE AGAIN");
  WinRect r = plat_window_rect(window);
  EXPECT_EQ(r.right - r.left, 0);
  XMapWindow(display, x_window);
  EXPECT_TRUE(plat_destroy_window(window));
  window = 0;
  XSync(display, False);
  EXPECT_EQ(g_logged.size(), 1u);
}

}  // namespace
